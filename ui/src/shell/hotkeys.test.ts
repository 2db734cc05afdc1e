import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../stores/settings';
import { NO_SHORTCUT_ROAD, registerHotkeys } from './hotkeys';
import { fake, press, resetFakePlatform } from './testing/fakePlatform';

vi.mock('../platform', async () => (await import('./testing/fakePlatform')).platform);

let consoleError: ReturnType<typeof vi.spyOn>;
let consoleLog: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetFakePlatform('main');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  consoleLog = vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('registerHotkeys', () => {
  it('replaces all shortcuts and runs the matching action on a press only', async () => {
    const run = vi.fn();
    fake.shortcuts.set('Alt+Old', () => {});

    const outcome = await registerHotkeys(defaultSettings().hotkeys, run);

    expect(outcome).toEqual({
      registered: ['screenshot_region', 'screenshot_fullscreen', 'video_start', 'screenshot_window'],
      failed: [],
    });
    expect(press('Alt+Old')).toBe(false);
    // The stop-recording key is never a global shortcut.
    expect(press('CommandOrControl+Shift+6')).toBe(false);
    press('CommandOrControl+Shift+4', 'Released');
    expect(run).not.toHaveBeenCalled();
    press('CommandOrControl+Shift+4');
    press('CommandOrControl+Shift+3');
    press('CommandOrControl+Shift+5');
    press('CommandOrControl+Shift+7');
    expect(run.mock.calls).toEqual([
      ['screenshot_region'],
      ['screenshot_fullscreen'],
      ['video_start'],
      ['screenshot_window'],
    ]);
    expect(consoleLog).toHaveBeenCalledWith('Hotkey: video_start');
    expect(consoleLog).toHaveBeenCalledWith('Global hotkeys registered successfully');
  });

  it.each([
    ['one refused', ['Alt+2'], { registered: ['screenshot_region', 'video_start'], failed: ['screenshot_fullscreen'] }],
    ['the first refused', ['Alt+1'], { registered: ['screenshot_fullscreen', 'video_start'], failed: ['screenshot_region'] }],
    ['all refused', ['Alt+1', 'Alt+2', 'Alt+3'], { registered: [], failed: ['screenshot_region', 'screenshot_fullscreen', 'video_start'] }],
  ])('%s: the others stay registered and each failure is logged by name', async (_name, refused, outcome) => {
    refused.forEach((a) => fake.refusedShortcuts.add(a));
    const hotkeys = { screenshot_region: 'Alt+1', screenshot_fullscreen: 'Alt+2', video_start: 'Alt+3', video_stop: '', screenshot_window: '' };

    expect(await registerHotkeys(hotkeys, vi.fn())).toEqual(outcome);

    expect(fake.shortcuts.size).toBe(outcome.registered.length);
    expect(fake.logged).toHaveLength(outcome.failed.length);
    outcome.failed.forEach((key) =>
      expect(fake.logged).toContainEqual(expect.stringContaining(`Failed to register hotkeys: ${key} (`)),
    );
    expect(consoleLog).not.toHaveBeenCalledWith('Global hotkeys registered successfully');
  });

  it.each([
    ['x11', 4],
    ['portal', 4],
    ['none', 0],
  ])('on the %s road: %i registered, and nothing logged as an error', async (road, count) => {
    fake.road = road;
    const outcome = await registerHotkeys(defaultSettings().hotkeys, vi.fn());
    expect(outcome.failed).toEqual([]);
    expect(outcome.registered).toHaveLength(count);
    expect(fake.shortcuts.size).toBe(count);
    expect(fake.logged.filter((line) => line.startsWith('error'))).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
    if (road === 'none') {
      // What is used instead, at info: the command lines the desktop's own settings bind.
      expect(fake.logged).toEqual([`info ${NO_SHORTCUT_ROAD}`]);
      expect(fake.journal).not.toContain('unregisterAll');
    }
  });

  it('a host that cannot say how shortcuts arrive gets them registered', async () => {
    fake.failing.add('road');
    expect((await registerHotkeys(defaultSettings().hotkeys, vi.fn())).registered).toHaveLength(4);
  });

  it('registers the new shortcuts even when clearing the old ones fails', async () => {
    fake.failing.add('unregisterAll');
    const outcome = await registerHotkeys({ screenshot_region: 'Alt+1' }, vi.fn());
    expect(outcome.registered).toEqual(['screenshot_region']);
    expect(consoleError).toHaveBeenCalledWith('Failed to unregister hotkeys:', 'unregisterAll refused');
  });

  it.each([
    ['no hotkeys record', undefined],
    ['all empty', { screenshot_region: '', screenshot_fullscreen: '', video_start: '' }],
  ])('with %s it only clears', async (_name, hotkeys) => {
    await registerHotkeys(hotkeys, vi.fn());
    expect(fake.journal).toEqual(['unregisterAll']);
  });

  it('runs two replacements one after the other, so only the later set stays', async () => {
    const first = registerHotkeys({ screenshot_region: 'Alt+1', screenshot_fullscreen: 'Alt+2' }, vi.fn());
    const second = registerHotkeys({ screenshot_region: 'Alt+7' }, vi.fn());
    await Promise.all([first, second]);
    expect(fake.journal).toEqual(['unregisterAll', 'register Alt+1', 'register Alt+2', 'unregisterAll', 'register Alt+7']);
    expect([...fake.shortcuts.keys()]).toEqual(['Alt+7']);
  });
});
