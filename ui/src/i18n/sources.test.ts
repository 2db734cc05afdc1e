// Guards over the page's sources: every user-facing text comes from the catalogues, and every
// key the sources name exists in them.

import { describe, expect, it } from 'vitest';
import ru from './ru';

const SOURCES = import.meta.glob<string>(['../**/*.ts', '../**/*.vue'], { query: '?raw', import: 'default', eager: true });

/** Files allowed to hold Cyrillic letters, each with the reason. */
// Paths as the glob gives them: this folder's own files start with "./".
const ALLOWED: readonly { pattern: RegExp; reason: string }[] = [
  { pattern: /^\.\/ru\.ts$/, reason: 'the Russian catalogue' },
  { pattern: /\.test\.ts$/, reason: 'tests assert the Russian output of the default language, and Russian user data' },
];

const CYRILLIC = /[\u0400-\u04FF]/;

function hasKey(key: string): boolean {
  let node: unknown = ru;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !(part in node)) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string';
}

describe('sources', () => {
  const files = Object.entries(SOURCES);

  it('are all read', () => {
    expect(files.map(([path]) => path)).toEqual(expect.arrayContaining(['../views/MainWindow.vue', '../startup.ts', './ru.ts']));
  });

  it('hold no Cyrillic text outside the catalogues and the allowed files', () => {
    const offending = files
      .filter(([path]) => !ALLOWED.some(({ pattern }) => pattern.test(path)))
      .flatMap(([path, text]) =>
        text
          .split('\n')
          .map((line, index) => [index + 1, line] as const)
          .filter(([, line]) => CYRILLIC.test(line))
          .map(([number, line]) => `${path}:${number}: ${line.trim()}`),
      );
    expect(offending).toEqual([]);
  });

  // Keys are named in `t('…')` calls and in tables of keys (`labelKey: 'settings.tabs.video'`):
  // any quoted dotted name that starts with one of the catalogue's areas counts.
  const AREAS = Object.keys(ru).join('|');
  const KEY = new RegExp(`'((?:${AREAS})(?:\\.\\w+)+)'`, 'g');

  it('name only keys the catalogues hold', () => {
    const named = files
      .filter(([path]) => !path.endsWith('.test.ts') && !path.startsWith('./'))
      .flatMap(([path, text]) => [...text.matchAll(KEY)].map((m) => [path, m[1]] as const));
    expect(named.length).toBeGreaterThan(100);
    expect(named.filter(([, key]) => !hasKey(key)).map(([path, key]) => `${path}: ${key}`)).toEqual([]);
  });
});
