import { afterEach, describe, expect, it } from 'vitest';
import en from './en';
import { CATALOGUES, LANGUAGES, setLanguage, t, type Language } from './index';
import ru from './ru';

type Tree = { [key: string]: string | Tree };

/** Every text of a catalogue by its dotted key. */
function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const texts = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') texts.set(path, value);
    else for (const [k, v] of flatten(value, path)) texts.set(k, v);
  }
  return texts;
}

/** The named placeholders of a text ("{error}"), each form of a plural separately. */
function placeholders(text: string): string[][] {
  return text.split('|').map((form) => [...new Set([...form.matchAll(/\{\s*(\w+)\s*\}/g)].map((m) => m[1]))].sort());
}

const flat: Record<Language, Map<string, string>> = { ru: flatten(ru as Tree), en: flatten(en as Tree) };
const CYRILLIC = /[\u0400-\u04FF]/;

afterEach(() => {
  setLanguage('ru');
});

describe('catalogues', () => {
  it('hold the same keys in every language', () => {
    const keys = [...flat.ru.keys()].sort();
    expect(keys.length).toBeGreaterThan(100);
    for (const language of LANGUAGES) expect([...flat[language].keys()].sort()).toEqual(keys);
  });

  it('use the same placeholders for a key in every language and every plural form', () => {
    const mismatched: string[] = [];
    for (const [key, russian] of flat.ru) {
      const expected = placeholders(russian)[0];
      for (const language of LANGUAGES) {
        for (const form of placeholders(flat[language].get(key) ?? '')) {
          if (form.join() !== expected.join()) mismatched.push(`${language} ${key}: {${form}} instead of {${expected}}`);
        }
      }
    }
    expect(mismatched).toEqual([]);
  });

  it('keep every English text free of Cyrillic letters', () => {
    const cyrillic = [...flat.en].filter(([, text]) => CYRILLIC.test(text)).map(([key]) => key);
    expect(cyrillic).toEqual([]);
  });

  it('give every text through t, with no key left showing and no placeholder left unfilled', () => {
    for (const language of LANGUAGES) {
      setLanguage(language);
      for (const [key, raw] of flat[language]) {
        const named = Object.fromEntries(placeholders(raw)[0].map((name) => [name, `<${name}>`]));
        const text = t(key, named, 5);
        expect(text, `${language} ${key}`).not.toBe(key);
        expect(text, `${language} ${key}`).not.toMatch(/[{}]/);
      }
    }
  });
});

describe('plurals', () => {
  it.each([
    // count, Russian, English
    [1, 'Назад на 1 секунду', 'Back 1 second'],
    [2, 'Назад на 2 секунды', 'Back 2 seconds'],
    [4, 'Назад на 4 секунды', 'Back 4 seconds'],
    [5, 'Назад на 5 секунд', 'Back 5 seconds'],
    [11, 'Назад на 11 секунд', 'Back 11 seconds'],
    [21, 'Назад на 21 секунду', 'Back 21 seconds'],
    [22, 'Назад на 22 секунды', 'Back 22 seconds'],
    [0, 'Назад на 0 секунд', 'Back 0 seconds'],
  ])('%i reads "%s" and "%s"', (count, russian, english) => {
    expect(t('video.back', { n: count }, count)).toBe(russian);
    setLanguage('en');
    expect(t('video.back', { n: count }, count)).toBe(english);
  });
});

describe('setLanguage', () => {
  it.each([
    ['en', 'en'],
    ['ru', 'ru'],
    ['EN', 'ru'],
    ['', 'ru'],
    [null, 'ru'],
    [undefined, 'ru'],
  ])('takes the stored value %j as "%s" and marks the document', (stored, language) => {
    setLanguage('en');
    const root = document.createElement('html');
    expect(setLanguage(stored, root)).toBe(language);
    expect(root.getAttribute('lang')).toBe(language);
    expect(t('settings.general.language')).toBe(CATALOGUES[language as Language].settings.general.language);
  });
});
