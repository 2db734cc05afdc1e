// The two themes checked where jsdom-style environments cannot: computed styles do not resolve
// the stylesheets' variables there, so the test reads the stylesheets themselves. It checks the
// theme's text/background pairs against WCAG's 4.5:1 in both themes, and that every themed
// stylesheet takes its colours from the theme instead of fixed light colours.

import { describe, expect, it } from 'vitest';

/** Every stylesheet and component by its path under src ("views/Login.vue"). */
const STYLESHEETS: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>(['../**/*.vue', '../**/*.css'], { query: '?raw', import: 'default', eager: true }),
  ).map(([path, text]) => [path.replace(/^\.\.\//, '').replace(/^\.\//, 'styles/'), text]),
);
const themeCss = STYLESHEETS['styles/theme.css'];

/** Views drawn dark in both themes on purpose (the capture editors and the selection overlay). */
const ALWAYS_DARK: readonly { pattern: RegExp; reason: string }[] = [
  { pattern: /^views\/ScreenshotEditor\.vue$/, reason: 'a dark stage makes any capture stand out' },
  { pattern: /^views\/VideoEditor\.vue$/, reason: 'a video player is dark so the picture stands out' },
  { pattern: /^views\/RegionSelectorView\.vue$/, reason: 'an overlay over the screen, the same on any desktop' },
  { pattern: /^editor\/OutputMessage\.vue$/, reason: 'a line in the screenshot editor\'s dark bar' },
];

type Theme = 'light' | 'dark';
type Palette = Map<string, string>;

function stripComments(css: string): string {
  return css.replace(/\/\*[\s\S]*?\*\//g, '');
}

/** The custom properties of the first rule whose selector is exactly `selector`. */
function variablesOf(css: string, selector: string): Palette {
  const rule = [...stripComments(css).matchAll(/([^{}]+)\{([^{}]*)\}/g)].find((m) => m[1].trim() === selector);
  if (!rule) throw new Error(`no rule for ${selector}`);
  return new Map([...rule[2].matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const PALETTES: Record<Theme, Palette> = {
  light: variablesOf(themeCss, ':root'),
  dark: variablesOf(themeCss, ':root.dark'),
};

/** The style sheet text of a source: a .vue file's style blocks, a .css file whole. */
function styleOf(path: string, text: string): string {
  if (!path.endsWith('.vue')) return text;
  return [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join('\n');
}

const THEMED = Object.entries(STYLESHEETS)
  .filter(([path]) => path !== 'styles/theme.css' && !ALWAYS_DARK.some(({ pattern }) => pattern.test(path)))
  .map(([path, text]) => ({ path, css: stripComments(styleOf(path, text)) }))
  .filter(({ css }) => css.trim() !== '');

interface Declaration {
  path: string;
  selector: string;
  property: string;
  value: string;
}

function declarations(path: string, css: string): Declaration[] {
  return [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap((rule) =>
    [...rule[2].matchAll(/([\w-]+)\s*:\s*([^;]+);?/g)].map((d) => ({
      path,
      selector: rule[1].trim().replace(/\s+/g, ' '),
      property: d[1].toLowerCase(),
      value: d[2].trim(),
    })),
  );
}

const THEMED_DECLARATIONS = THEMED.flatMap(({ path, css }) => declarations(path, css));

/** WCAG 2 relative luminance of an opaque "#rrggbb" colour. */
function luminance(hex: string): number {
  const channels = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255);
  const [r, g, b] = channels.map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const ONLY_VARIABLE = /^var\((--[\w-]+)\)$/;
const TEXT_PROPERTIES = new Set(['color']);
const BACKGROUND_PROPERTIES = new Set(['background', 'background-color']);

/**
 * Text on backgrounds it inherits (the rule sets no background of its own): a text colour on
 * the surface of the card, panel or page it sits in. Pairs set in one rule are found below.
 */
const INHERITED_PAIRS: readonly [text: string, background: string, where: string][] = [
  ['--text', '--page-bg', 'settings page, footer, sign-in page, profile page'],
  ['--text', '--surface', 'cards, main panel, settings header, recorder cards'],
  ['--text', '--surface-muted', 'main panel tiles'],
  ['--text', '--surface-hover', 'main panel tile under the pointer'],
  ['--text', '--tint-bg', 'profile figures'],
  ['--text', '--input-bg', 'inputs and selects'],
  ['--text-strong', '--surface', 'main panel brand name'],
  ['--text-muted', '--surface', 'hints, recorder hints and mode tabs, settings tabs'],
  ['--text-muted', '--page-bg', 'settings footer, sign-in subtitle, profile footer'],
  ['--text-muted', '--tint-bg', 'profile figure captions'],
  ['--accent-text', '--surface', 'links, selected tabs, recorder mode'],
  ['--accent-text', '--page-bg', 'sign-in links'],
  ['--accent-text', '--tint-bg', 'profile plan'],
  ['--danger-text', '--surface', 'form errors, "REC" label, remove links'],
  ['--on-accent', '--accent', 'primary buttons, avatars'],
  ['--on-accent', '--danger', 'danger buttons, start recording'],
  ['--on-accent', '--success', 'saved and install buttons'],
  ['--secondary-text', '--secondary-bg', 'secondary buttons'],
  ['--secondary-text', '--secondary-hover', 'secondary buttons under the pointer'],
];

/** Pairs a single rule sets: its text colour on its own background, both theme variables. */
function ruleLocalPairs(): [string, string, string][] {
  const byRule = new Map<string, { text?: string; background?: string }>();
  for (const d of THEMED_DECLARATIONS) {
    const variable = ONLY_VARIABLE.exec(d.value)?.[1];
    if (!variable) continue;
    const key = `${d.path} ${d.selector}`;
    const entry = byRule.get(key) ?? {};
    if (TEXT_PROPERTIES.has(d.property)) entry.text = variable;
    if (BACKGROUND_PROPERTIES.has(d.property)) entry.background = variable;
    byRule.set(key, entry);
  }
  return [...byRule]
    .filter(([, { text, background }]) => text && background)
    .map(([where, { text, background }]) => [text!, background!, where]);
}

describe('theme palettes', () => {
  it('name the same variables in both themes, each an opaque colour', () => {
    expect([...PALETTES.dark.keys()].sort()).toEqual([...PALETTES.light.keys()].sort());
    for (const palette of Object.values(PALETTES)) {
      for (const [name, value] of palette) expect(value, name).toMatch(/^#[0-9a-f]{6}$/i);
    }
  });

  it('the contrast function gives the known ratios', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#ffffff', '#ffffff')).toBeCloseTo(1, 5);
    // Order does not matter; a mid grey on white sits just above the threshold.
    expect(contrast('#ffffff', '#767676')).toBeCloseTo(contrast('#767676', '#ffffff'), 10);
    expect(contrast('#767676', '#ffffff')).toBeCloseTo(4.54, 2);
    expect(contrast('#777777', '#ffffff')).toBeLessThan(4.5);
  });
});

describe('text contrast', () => {
  const pairs = [...INHERITED_PAIRS, ...ruleLocalPairs()];

  it.each(['light', 'dark'] as const)('every text/background pair reads at 4.5:1 or more in the %s theme', (theme) => {
    const palette = PALETTES[theme];
    const failing = pairs
      .map(([text, background, where]) => {
        const [fg, bg] = [palette.get(text), palette.get(background)];
        if (!fg || !bg) return `${where}: ${text} on ${background} is not in the palette`;
        const ratio = contrast(fg, bg);
        return ratio < 4.5 ? `${where}: ${text} on ${background} is ${ratio.toFixed(2)}:1` : null;
      })
      .filter((problem) => problem !== null);
    expect(failing).toEqual([]);
  });

  it('every text colour the views use is in a checked pair', () => {
    const checked = new Set(pairs.map(([text]) => text));
    const used = new Set(
      THEMED_DECLARATIONS.filter((d) => TEXT_PROPERTIES.has(d.property))
        .map((d) => ONLY_VARIABLE.exec(d.value)?.[1])
        .filter((name): name is string => name !== undefined),
    );
    expect([...used].filter((name) => !checked.has(name))).toEqual([]);
  });
});

describe('themed stylesheets', () => {
  it('are found, the shared ones and the views', () => {
    const paths = THEMED.map(({ path }) => path);
    expect(paths).toEqual(
      expect.arrayContaining([
        'styles/shared.css',
        'settings/settings.css',
        'views/MainWindow.vue',
        'views/Settings.vue',
        'views/Profile.vue',
        'views/Login.vue',
        'views/VideoRecorder.vue',
        'App.vue',
      ]),
    );
  });

  // A fixed colour in a themed view stays light when the theme turns dark (or dark in the light
  // one). Translucent black or white is allowed for shadows and overlays, never for text.
  const COLOUR_LITERAL = /#[0-9a-f]{3,8}\b|\brgba?\([^)]*\)|\b(?:white|black)\b/gi;

  function isTranslucent(literal: string): boolean {
    const alpha = /^rgba\(\s*(?:0|255)\s*,\s*(?:0|255)\s*,\s*(?:0|255)\s*,\s*([\d.]+)\s*\)$/i.exec(literal)?.[1];
    return alpha !== undefined && Number(alpha) <= 0.5;
  }

  it('take their colours from the theme, not from fixed values', () => {
    const fixed = THEMED_DECLARATIONS.flatMap((d) =>
      (d.value.match(COLOUR_LITERAL) ?? [])
        .filter((literal) => !(isTranslucent(literal) && !TEXT_PROPERTIES.has(d.property)))
        .map((literal) => `${d.path} ${d.selector} { ${d.property}: ${literal} }`),
    );
    expect(fixed).toEqual([]);
  });

  it('follow the theme class, not the system scheme behind its back', () => {
    expect(THEMED.filter(({ css }) => /prefers-color-scheme/.test(css)).map(({ path }) => path)).toEqual([]);
  });

  it('use only variables the theme defines', () => {
    const unknown = THEMED_DECLARATIONS.flatMap((d) =>
      [...d.value.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]).filter((name) => !PALETTES.light.has(name)).map((name) => `${d.path}: ${name}`),
    );
    expect(unknown).toEqual([]);
  });
});

describe('views that are dark in both themes', () => {
  /** The value a rule of a file declares for the first of `properties` it has, if any. */
  function declared(path: string, selector: string, properties: readonly string[]): string | undefined {
    const rules = declarations(path, stripComments(styleOf(path, STYLESHEETS[path] ?? '')));
    for (const property of properties) {
      const found = rules.find((d) => d.selector === selector && d.property === property);
      if (found) return found.value;
    }
    return undefined;
  }

  const BACKGROUND = ['background-color', 'background'] as const;

  // Text on the bar or page it sits on, by the rules that colour each: the colours are read
  // from the stylesheets, so a change to either side is checked.
  const PAIRS: readonly [file: string, text: string, backgroundFile: string, background: string][] = [
    ['views/ScreenshotEditor.vue', '.editor', 'views/ScreenshotEditor.vue', '.editor'],
    ['views/ScreenshotEditor.vue', '.drag-handle', 'views/ScreenshotEditor.vue', '.bottom-bar'],
    ['views/ScreenshotEditor.vue', '.drag-handle.preparing', 'views/ScreenshotEditor.vue', '.bottom-bar'],
    ['views/ScreenshotEditor.vue', '.icon', 'views/ScreenshotEditor.vue', '.bottom-bar'],
    ['views/ScreenshotEditor.vue', '.action', 'views/ScreenshotEditor.vue', '.action'],
    ['views/ScreenshotEditor.vue', '.action', 'views/ScreenshotEditor.vue', '.action.upload'],
    ['views/ScreenshotEditor.vue', '.editor', 'views/ScreenshotEditor.vue', '.toolbar'],
    ['editor/OutputMessage.vue', '.error', 'views/ScreenshotEditor.vue', '.bottom-bar'],
    ['editor/OutputMessage.vue', '.done', 'views/ScreenshotEditor.vue', '.bottom-bar'],
    ['editor/OutputMessage.vue', '.link', 'views/ScreenshotEditor.vue', '.bottom-bar'],
    ['editor/OutputMessage.vue', '.sign-in', 'editor/OutputMessage.vue', '.sign-in'],
    ['views/VideoEditor.vue', '.video-editor', 'views/VideoEditor.vue', '.video-editor'],
    ['views/VideoEditor.vue', '.times', 'views/VideoEditor.vue', '.video-editor'],
    ['views/VideoEditor.vue', '.notice', 'views/VideoEditor.vue', '.video-editor'],
    ['views/VideoEditor.vue', '.error-text', 'views/VideoEditor.vue', '.video-editor'],
    ['views/VideoEditor.vue', '.ended-reason', 'views/VideoEditor.vue', '.ended-reason'],
    ['views/VideoEditor.vue', '.header-button', 'views/VideoEditor.vue', '.header-button'],
    ['views/VideoEditor.vue', '.round', 'views/VideoEditor.vue', '.round'],
  ];

  it.each(PAIRS)('%s %s on %s %s reads at 4.5:1 or more', (file, text, backgroundFile, background) => {
    const fg = declared(file, text, ['color']);
    const bg = declared(backgroundFile, background, BACKGROUND);
    expect(fg, `${file} ${text}`).toMatch(/^#[0-9a-f]{6}$/i);
    expect(bg, `${backgroundFile} ${background}`).toMatch(/^#[0-9a-f]{6}$/i);
    expect(contrast(fg!, bg!)).toBeGreaterThanOrEqual(4.5);
  });
});

