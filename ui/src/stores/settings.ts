// The page's copy of the user's settings. Each window's page holds its own copy, loaded when
// the page starts; other pages see a change when they start again, and the main window's page
// also when the core announces a save ("settings-saved").

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { invoke } from '../platform';

export type Theme = 'system' | 'light' | 'dark';
export type StorageType = 'ravo' | 'dropbox' | 'ftp' | 'sftp' | 'custom';
export type VideoQuality = 'low' | 'medium' | 'high';

/** Accelerator texts such as "CommandOrControl+Shift+4"; an empty text means "no shortcut". */
export interface Hotkeys {
  screenshot_region: string;
  screenshot_fullscreen: string;
  video_start: string;
  video_stop: string;
  screenshot_window: string;
}

export type HotkeyName = keyof Hotkeys;

/**
 * The settings record the UI edits. It is sent whole with `save_settings` and the core keeps
 * every key of it; the core's own keys (`hotkey_screenshot`, `image_quality`, ...) come back
 * from `get_settings` as well and stay in the record, so saving it back keeps them.
 */
export interface UiSettings {
  storage_type: StorageType;
  ftp_host: string;
  ftp_port: number;
  ftp_username: string;
  ftp_password: string;
  ftp_path: string;
  /** The web address the uploaded files are reachable at; empty: the server's own address. */
  ftp_public_url: string;
  /** FTP only: refuse a server that does not offer TLS. */
  ftp_require_tls: boolean;
  ftp_use_sftp: boolean;
  /** The imported uploader that "custom" storage uses, by its name. */
  custom_uploader: string;
  dropbox_token: string | null;
  hotkeys: Hotkeys;
  auto_start: boolean;
  auto_copy_link: boolean;
  show_notifications: boolean;
  save_locally: boolean;
  local_save_path: string;
  default_tool: string;
  default_color: string;
  default_line_width: number;
  video_fps: number;
  video_quality: VideoQuality;
  include_cursor: boolean;
  include_audio: boolean;
  theme: Theme;
  language: string;
  show_in_taskbar: boolean;
  /** Whether the first sign-in has told the user where the program lives (the tray). */
  tray_hint_shown: boolean;
}

/** A fresh record of defaults; nothing is shared between two calls. */
export function defaultSettings(): UiSettings {
  return {
    storage_type: 'ravo',
    ftp_host: '',
    ftp_port: 21,
    ftp_username: '',
    ftp_password: '',
    ftp_path: '/',
    ftp_public_url: '',
    ftp_require_tls: false,
    ftp_use_sftp: false,
    custom_uploader: '',
    dropbox_token: null,
    hotkeys: {
      screenshot_region: 'CommandOrControl+Shift+4',
      screenshot_fullscreen: 'CommandOrControl+Shift+3',
      video_start: 'CommandOrControl+Shift+5',
      video_stop: 'CommandOrControl+Shift+6',
      screenshot_window: 'CommandOrControl+Shift+7',
    },
    auto_start: false,
    auto_copy_link: true,
    show_notifications: true,
    save_locally: false,
    local_save_path: '',
    default_tool: 'arrow',
    default_color: '#ff0000',
    default_line_width: 3,
    video_fps: 30,
    video_quality: 'high',
    include_cursor: true,
    include_audio: false,
    theme: 'system',
    language: 'ru',
    show_in_taskbar: false,
    tray_hint_shown: false,
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Lays a `get_settings` answer over the defaults: keys the answer lacks keep their defaults.
 * `hotkeys` is laid over key by key as well, so a partial hotkeys record cannot leave a
 * shortcut undefined.
 */
export function overDefaults(loaded: unknown): UiSettings {
  const defaults = defaultSettings();
  if (!isRecord(loaded)) return defaults;
  const hotkeys = isRecord(loaded.hotkeys) ? { ...defaults.hotkeys, ...loaded.hotkeys } : defaults.hotkeys;
  return { ...defaults, ...loaded, hotkeys } as UiSettings;
}

function systemPrefersDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)').matches
    : false;
}

export const useSettingsStore = defineStore('settings', () => {
  const settings = ref<UiSettings>(defaultSettings());
  const isLoading = ref(false);
  const isSaving = ref(false);

  async function loadSettings(): Promise<void> {
    isLoading.value = true;
    try {
      settings.value = overDefaults(await invoke('get_settings'));
    } catch (error) {
      console.error('Failed to load settings:', error);
    } finally {
      isLoading.value = false;
    }
  }

  async function saveSettings(): Promise<boolean> {
    isSaving.value = true;
    try {
      await invoke('save_settings', { settings: settings.value });
      return true;
    } catch (error) {
      console.error('Failed to save settings:', error);
      return false;
    } finally {
      isSaving.value = false;
    }
  }

  /**
   * Takes a record saved elsewhere (the payload of "settings-saved") as the page's own, laid
   * over the defaults like a loaded one.
   */
  function replaceSettings(record: unknown): void {
    settings.value = overDefaults(record);
  }

  /** Changes the page's record only; nothing reaches the core before `saveSettings`. */
  function updateSetting<K extends keyof UiSettings>(key: K, value: UiSettings[K]): void {
    settings.value[key] = value;
  }

  /** Changes the page's record only; nothing reaches the core before `saveSettings`. */
  function updateHotkey(name: HotkeyName, accelerator: string): void {
    settings.value.hotkeys[name] = accelerator;
  }

  /**
   * A function rather than a computed value: with the "system" theme the answer depends on the
   * system colour scheme at the moment of asking, which no reactive dependency tracks.
   */
  function isDarkMode(): boolean {
    switch (settings.value.theme) {
      case 'dark':
        return true;
      case 'system':
        return systemPrefersDark();
      default:
        return false;
    }
  }

  /** Switches the page's colours by the "dark" class on its root element. */
  function applyTheme(root: Element): void {
    root.classList.toggle('dark', isDarkMode());
  }

  return {
    settings,
    isLoading,
    isSaving,
    loadSettings,
    saveSettings,
    replaceSettings,
    updateSetting,
    updateHotkey,
    isDarkMode,
    applyTheme,
  };
});
