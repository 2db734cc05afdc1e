// The page's texts in the user's language. One i18n instance per page, shared by components and
// plain modules alike: components read `t` in their templates, so a language change re-renders
// every open view at once; modules call `t` when they build a text, so a message built before
// the change stays in the language it was built in.

import { createI18n } from 'vue-i18n';
import en from './en';
import ru, { type Catalogue } from './ru';

export type Language = 'ru' | 'en';

/** The stored `language` setting's values; anything else reads as the default. */
export const LANGUAGES: readonly Language[] = ['ru', 'en'];
export const DEFAULT_LANGUAGE: Language = 'ru';

export const CATALOGUES: Record<Language, Catalogue> = { ru, en };

/**
 * Picks the catalogue's plural form by the language's own rules (Intl), the forms written in
 * the order of `categories`: Russian needs three (1, 2–4, 5–20 and their like), English two.
 */
function pluralRule(language: Language, categories: readonly Intl.LDMLPluralRule[]) {
  const rules = new Intl.PluralRules(language);
  return (choice: number, choicesLength: number): number => {
    const index = categories.indexOf(rules.select(Math.abs(choice)));
    const last = Math.min(choicesLength, categories.length) - 1;
    return index < 0 ? last : Math.min(index, last);
  };
}

export const i18n = createI18n({
  legacy: false,
  locale: DEFAULT_LANGUAGE,
  fallbackLocale: DEFAULT_LANGUAGE,
  messages: CATALOGUES,
  pluralRules: {
    ru: pluralRule('ru', ['one', 'few', 'many']),
    en: pluralRule('en', ['one', 'other']),
  },
  // A missing key is a fault the catalogue test catches; at run time the key itself shows.
  missingWarn: false,
  fallbackWarn: false,
});

export const { t } = i18n.global;

export function toLanguage(value: unknown): Language {
  return LANGUAGES.includes(value as Language) ? (value as Language) : DEFAULT_LANGUAGE;
}

export function currentLanguage(): Language {
  return toLanguage(i18n.global.locale.value);
}

/**
 * Switches the page to the stored `language` setting; an unknown value gives the default. The
 * document's `lang` follows, so the engine picks fonts and hyphenation for the language.
 */
export function setLanguage(value: unknown, root?: Element): Language {
  const language = toLanguage(value);
  i18n.global.locale.value = language;
  root?.setAttribute('lang', language);
  return language;
}

/** A number as the chosen language writes it ("1.5" / "1,5"), at most two decimals. */
export function formatNumber(value: number, language: Language = currentLanguage()): string {
  return new Intl.NumberFormat(language, { maximumFractionDigits: 2, useGrouping: false }).format(value);
}
