import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../platform';
import { defaultSettings, useSettingsStore } from './settings';

vi.mock('../platform', async () => ({ invoke: vi.fn(), errorText: (await import('../platform/errors')).errorText }));

const invokeMock = vi.mocked(invoke);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Makes matchMedia report the given system colour scheme. */
function systemScheme(dark: boolean) {
  vi.stubGlobal(
    'matchMedia',
    vi.fn((query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && dark, media: query })),
  );
}

beforeEach(() => {
  setActivePinia(createPinia());
  invokeMock.mockReset();
});

describe('loadSettings', () => {
  it('lays the stored settings over the defaults, keeping defaults for keys the answer lacks', async () => {
    // What the core answers: its own record, which knows nothing of most UI keys.
    invokeMock.mockResolvedValueOnce({
      auto_start: true,
      show_notifications: false,
      copy_link_to_clipboard: true,
      hotkey_screenshot: 'CommandOrControl+Shift+1',
      image_quality: 90,
      storage_type: 'ftp',
      theme: 'dark',
      language: 'en',
      show_in_taskbar: true,
    });
    const store = useSettingsStore();

    await store.loadSettings();

    expect(invokeMock).toHaveBeenCalledWith('get_settings');
    expect(store.settings).toEqual({
      ...defaultSettings(),
      auto_start: true,
      show_notifications: false,
      storage_type: 'ftp',
      theme: 'dark',
      language: 'en',
      show_in_taskbar: true,
      // The core's stored-only keys stay in the record, so saving it back keeps them.
      copy_link_to_clipboard: true,
      hotkey_screenshot: 'CommandOrControl+Shift+1',
      image_quality: 90,
    });
    expect(store.settings.hotkeys).toEqual({
      screenshot_region: 'CommandOrControl+Shift+4',
      screenshot_fullscreen: 'CommandOrControl+Shift+3',
      video_start: 'CommandOrControl+Shift+5',
      video_stop: 'CommandOrControl+Shift+6',
      screenshot_window: 'CommandOrControl+Shift+7',
    });
  });

  it('keeps the default of every hotkey a partial hotkeys record lacks', async () => {
    invokeMock.mockResolvedValueOnce({ hotkeys: { screenshot_region: 'Alt+R', screenshot_fullscreen: '' } });
    const store = useSettingsStore();

    await store.loadSettings();

    expect(store.settings.hotkeys).toEqual({
      screenshot_region: 'Alt+R',
      screenshot_fullscreen: '',
      video_start: 'CommandOrControl+Shift+5',
      video_stop: 'CommandOrControl+Shift+6',
      screenshot_window: 'CommandOrControl+Shift+7',
    });
  });

  it.each([
    ['null', null],
    ['a list', [1, 2]],
    ['a text', 'settings'],
  ])('treats an answer that is %s as an empty record', async (_name, answer) => {
    invokeMock.mockResolvedValueOnce(answer);
    const store = useSettingsStore();
    await store.loadSettings();
    expect(store.settings).toEqual(defaultSettings());
  });

  it('keeps the defaults and logs when get_settings fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invokeMock.mockRejectedValueOnce('Ravo host bridge is not available');
    const store = useSettingsStore();

    await store.loadSettings();

    expect(store.settings).toEqual(defaultSettings());
    expect(store.isLoading).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to load settings:', 'Ravo host bridge is not available');
  });

  it('is loading exactly while get_settings is under way', async () => {
    const answer = deferred<unknown>();
    invokeMock.mockReturnValueOnce(answer.promise as Promise<never>);
    const store = useSettingsStore();
    expect(store.isLoading).toBe(false);

    const loading = store.loadSettings();
    expect(store.isLoading).toBe(true);
    answer.resolve({ theme: 'light' });
    await loading;

    expect(store.isLoading).toBe(false);
    expect(store.settings.theme).toBe('light');
  });

  it('does not share the defaults between pages', async () => {
    const first = useSettingsStore();
    first.updateHotkey('video_start', 'Alt+V');
    setActivePinia(createPinia());
    invokeMock.mockResolvedValueOnce({});
    const second = useSettingsStore();

    await second.loadSettings();

    expect(second.settings.hotkeys.video_start).toBe('CommandOrControl+Shift+5');
  });
});

describe('replaceSettings', () => {
  it('takes a record saved in another window over the defaults, nested and unknown keys kept', () => {
    const store = useSettingsStore();
    store.updateSetting('theme', 'dark');

    store.replaceSettings({ hotkeys: { video_start: 'Alt+V' }, image_quality: 80, show_in_taskbar: true });

    expect(store.settings).toEqual({
      ...defaultSettings(),
      hotkeys: { ...defaultSettings().hotkeys, video_start: 'Alt+V' },
      image_quality: 80,
      show_in_taskbar: true,
    });
  });
});

describe('saveSettings', () => {
  it('sends the whole record, changes included, and answers true', async () => {
    invokeMock.mockResolvedValueOnce(true);
    const store = useSettingsStore();
    store.updateSetting('theme', 'dark');
    store.updateHotkey('screenshot_region', 'Alt+Shift+R');
    expect(invokeMock).not.toHaveBeenCalled();

    const saving = store.saveSettings();
    expect(store.isSaving).toBe(true);

    expect(await saving).toBe(true);
    expect(store.isSaving).toBe(false);
    expect(invokeMock).toHaveBeenCalledWith('save_settings', {
      settings: {
        ...defaultSettings(),
        theme: 'dark',
        hotkeys: { ...defaultSettings().hotkeys, screenshot_region: 'Alt+Shift+R' },
      },
    });
  });

  it('answers false and logs when the core refuses', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invokeMock.mockRejectedValueOnce('Permission denied (os error 13)');
    const store = useSettingsStore();

    expect(await store.saveSettings()).toBe(false);
    expect(store.isSaving).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to save settings:', 'Permission denied (os error 13)');
  });
});

describe('theme', () => {
  it.each([
    ['dark', false, true],
    ['dark', true, true],
    ['light', false, false],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
  ] as const)('theme %s with a dark system scheme %s is dark: %s', (theme, systemDark, expected) => {
    systemScheme(systemDark);
    const store = useSettingsStore();
    store.updateSetting('theme', theme);
    expect(store.isDarkMode()).toBe(expected);
  });

  it('reads the system scheme at the moment of asking', () => {
    const store = useSettingsStore();
    systemScheme(false);
    expect(store.isDarkMode()).toBe(false);
    systemScheme(true);
    expect(store.isDarkMode()).toBe(true);
  });

  it('adds and removes the dark class on the given root, leaving other classes alone', () => {
    systemScheme(false);
    const root = document.createElement('html');
    root.classList.add('keep-me');
    const store = useSettingsStore();

    store.updateSetting('theme', 'dark');
    store.applyTheme(root);
    expect([...root.classList].sort()).toEqual(['dark', 'keep-me']);

    store.applyTheme(root);
    expect([...root.classList].sort()).toEqual(['dark', 'keep-me']);

    store.updateSetting('theme', 'system');
    store.applyTheme(root);
    expect([...root.classList]).toEqual(['keep-me']);
  });
});
