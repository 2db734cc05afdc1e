import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../platform';
import { useSettingsStore } from '../stores/settings';
import { SAVE_BUTTON_LABELS, SAVED_SHOWN_MS, saveButtonState, useSaveSettings } from './save';

vi.mock('../platform', async () => ({ invoke: vi.fn(), errorText: (await import('../platform/errors')).errorText }));

const invokeMock = vi.mocked(invoke);

/** Answers commands by name; a command without an answer fails the test. */
function core(answers: Record<string, () => Promise<unknown>>) {
  invokeMock.mockImplementation((command: string) => {
    const answer = answers[command];
    if (!answer) throw new Error(`unexpected command ${command}`);
    return answer() as never;
  });
}

const refusal = "invalid args `settings` for command `save_settings`: missing field `copy_link_to_clipboard`";

let root: HTMLElement;

beforeEach(() => {
  setActivePinia(createPinia());
  invokeMock.mockReset();
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  root = document.createElement('div');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('saveButtonState', () => {
  it.each([
    [false, false, 'idle', 'Сохранить'],
    [true, false, 'saving', 'Сохранение...'],
    [false, true, 'saved', 'Сохранено!'],
    [true, true, 'saving', 'Сохранение...'],
  ] as const)('saving=%s saved=%s is %s', (saving, saved, state, label) => {
    expect(saveButtonState(saving, saved)).toBe(state);
    expect(SAVE_BUTTON_LABELS[state]).toBe(label);
  });
});

describe('useSaveSettings', () => {
  it('goes idle, saving, saved for two seconds, idle; applies the theme and the task-bar choice', async () => {
    let finishSave!: () => void;
    core({
      save_settings: () => new Promise((resolve) => (finishSave = () => resolve(true))),
      set_skip_taskbar: async () => null,
    });
    const store = useSettingsStore();
    store.updateSetting('theme', 'dark');
    store.updateSetting('show_in_taskbar', true);
    const save = useSaveSettings(() => root);
    expect(save.state.value).toBe('idle');

    const done = save.save();
    expect(save.state.value).toBe('saving');
    // The theme shows only once the core has taken the record.
    expect(root.classList.contains('dark')).toBe(false);

    finishSave();
    expect(await done).toBe(true);
    expect(save.state.value).toBe('saved');
    expect(root.classList.contains('dark')).toBe(true);
    expect(invokeMock).toHaveBeenCalledWith('save_settings', { settings: store.settings });
    expect(invokeMock).toHaveBeenCalledWith('set_skip_taskbar', { skip: false });

    vi.advanceTimersByTime(SAVED_SHOWN_MS - 1);
    expect(save.state.value).toBe('saved');
    vi.advanceTimersByTime(1);
    expect(save.state.value).toBe('idle');
  });

  it('a refused save shows nothing, keeps the edits and applies nothing', async () => {
    core({ save_settings: () => Promise.reject(refusal) });
    const store = useSettingsStore();
    store.updateSetting('theme', 'dark');
    store.updateHotkey('screenshot_fullscreen', 'Alt+F');
    const save = useSaveSettings(() => root);

    expect(await save.save()).toBe(false);

    expect(save.state.value).toBe('idle');
    expect(console.error).toHaveBeenCalledWith('Failed to save settings:', refusal);
    expect(store.settings.theme).toBe('dark');
    expect(store.settings.hotkeys.screenshot_fullscreen).toBe('Alt+F');
    expect(root.classList.contains('dark')).toBe(false);
    expect(invokeMock).not.toHaveBeenCalledWith('set_skip_taskbar', expect.anything());
  });

  it('a failing task-bar call still counts as saved', async () => {
    core({ save_settings: async () => true, set_skip_taskbar: () => Promise.reject('no window') });
    const save = useSaveSettings(() => root);

    expect(await save.save()).toBe(true);

    expect(save.state.value).toBe('saved');
    expect(console.error).toHaveBeenCalledWith('Failed to set task bar visibility:', 'no window');
  });

  it('a second save within two seconds shows "saved" for its own full two seconds', async () => {
    core({ save_settings: async () => true, set_skip_taskbar: async () => null });
    const save = useSaveSettings(() => root);

    await save.save();
    vi.advanceTimersByTime(1500);
    await save.save();
    vi.advanceTimersByTime(1000);
    expect(save.state.value).toBe('saved');
    vi.advanceTimersByTime(1000);
    expect(save.state.value).toBe('idle');
  });

  it('a press while saving sends nothing more', async () => {
    let finishSave!: () => void;
    core({
      save_settings: () => new Promise((resolve) => (finishSave = () => resolve(true))),
      set_skip_taskbar: async () => null,
    });
    const save = useSaveSettings(() => root);

    const first = save.save();
    expect(await save.save()).toBe(false);
    finishSave();
    await first;

    expect(invokeMock.mock.calls.filter(([command]) => command === 'save_settings')).toHaveLength(1);
  });
});
