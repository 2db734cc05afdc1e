// The choices of the settings window's drop-downs: stored value and the text shown.

import { KIND_LIST } from '../editor/kinds';
import { LANGUAGES, t } from '../i18n';

export interface Choice<T extends string | number = string> {
  value: T;
  label: string;
}

/** A choice whose text is read from the catalogue when shown, so it follows the language. */
function translated<T extends string | number>(value: T, key: string): Choice<T> {
  return {
    value,
    get label() {
      return t(key);
    },
  };
}

export const THEME_CHOICES: readonly Choice[] = (['system', 'light', 'dark'] as const).map((theme) =>
  translated(theme, `settings.themes.${theme}`),
);

export const LANGUAGE_CHOICES: readonly Choice[] = LANGUAGES.map((language) =>
  translated(language, `settings.languages.${language}`),
);

/** The editor's default tool: every annotation kind, by its toolbar name. */
export const TOOL_CHOICES: readonly Choice[] = KIND_LIST.map((kind) => ({
  value: kind.type,
  get label() {
    return kind.label;
  },
}));

export const STORAGE_CHOICES: readonly Choice[] = [
  { value: 'ravo', label: 'Ravo Cloud' },
  { value: 'dropbox', label: 'Dropbox' },
  { value: 'ftp', label: 'FTP' },
  { value: 'sftp', label: 'SFTP' },
  translated('custom', 'settings.general.customUploader'),
];

export const FPS_CHOICES: readonly Choice<number>[] = [
  { value: 15, label: '15 FPS' },
  { value: 24, label: '24 FPS' },
  { value: 30, label: '30 FPS' },
  { value: 60, label: '60 FPS' },
];

export const QUALITY_CHOICES: readonly Choice[] = (['low', 'medium', 'high'] as const).map((quality) =>
  translated(quality, `settings.qualities.${quality}`),
);

export type TabId = 'account' | 'general' | 'hotkeys' | 'video' | 'permissions';

export const TABS: readonly { id: TabId; label: string }[] = (
  ['account', 'general', 'hotkeys', 'video', 'permissions'] as const
).map((id) => ({
  id,
  get label() {
    return t(`settings.tabs.${id}`);
  },
}));
