// The choices of the settings window's drop-downs: stored value and the text shown.

import { KIND_LIST } from '../editor/kinds';

export interface Choice<T extends string | number = string> {
  value: T;
  label: string;
}

export const THEME_CHOICES: readonly Choice[] = [
  { value: 'system', label: 'Системная' },
  { value: 'light', label: 'Светлая' },
  { value: 'dark', label: 'Тёмная' },
];

export const LANGUAGE_CHOICES: readonly Choice[] = [
  { value: 'ru', label: 'Русский' },
  { value: 'en', label: 'English' },
];

/** The editor's default tool: every annotation kind, by its toolbar name. */
export const TOOL_CHOICES: readonly Choice[] = KIND_LIST.map(({ type, label }) => ({ value: type, label }));

export const STORAGE_CHOICES: readonly Choice[] = [
  { value: 'ravo', label: 'Ravo Cloud' },
  { value: 'dropbox', label: 'Dropbox' },
  { value: 'ftp', label: 'FTP' },
  { value: 'sftp', label: 'SFTP' },
];

export const FPS_CHOICES: readonly Choice<number>[] = [
  { value: 15, label: '15 FPS' },
  { value: 24, label: '24 FPS' },
  { value: 30, label: '30 FPS' },
  { value: 60, label: '60 FPS' },
];

export const QUALITY_CHOICES: readonly Choice[] = [
  { value: 'low', label: 'Низкое (меньше размер)' },
  { value: 'medium', label: 'Среднее' },
  { value: 'high', label: 'Высокое (лучше качество)' },
];

export type TabId = 'account' | 'general' | 'hotkeys' | 'video' | 'permissions';

export const TABS: readonly { id: TabId; label: string }[] = [
  { id: 'account', label: 'Аккаунт' },
  { id: 'general', label: 'Общие' },
  { id: 'hotkeys', label: 'Клавиши' },
  { id: 'video', label: 'Видео' },
  { id: 'permissions', label: 'Разрешения' },
];
