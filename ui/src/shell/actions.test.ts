import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountStore } from '../stores/account';
import { runAction } from './actions';
import { answer, createdLabels, fake, resetFakePlatform } from './testing/fakePlatform';

vi.mock('../platform', async () => (await import('./testing/fakePlatform')).platform);

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  setActivePinia(createPinia());
  resetFakePlatform('main');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

const shot = { success: true, path: '/tmp/ravo/shot.png' };

describe('runAction', () => {
  it.each([
    {
      name: 'region shortcut: interactive selection, then an editor',
      action: 'screenshot_region',
      setup: () => answer('capture_region_interactive', shot),
      journal: ['invoke capture_region_interactive', 'create editor-*'],
      logged: '',
    },
    {
      name: 'region selection cancelled: nothing opens',
      action: 'screenshot_region',
      setup: () => answer('capture_region_interactive', { success: false, path: null, error: 'cancelled' }),
      journal: ['invoke capture_region_interactive'],
      logged: '',
    },
    {
      name: 'region capture failing',
      action: 'screenshot_region',
      setup: () => answer('capture_region_interactive', null, 'no capture tool'),
      journal: ['invoke capture_region_interactive'],
      logged: 'Capture region failed:',
    },
    {
      name: 'full screen: capture, then an editor',
      action: 'screenshot_fullscreen',
      setup: () => answer('capture_fullscreen', shot),
      journal: ['invoke capture_fullscreen', 'create editor-*'],
      logged: '',
    },
    {
      name: 'full screen with success but no path',
      action: 'screenshot_fullscreen',
      setup: () => answer('capture_fullscreen', { success: true, path: '' }),
      journal: ['invoke capture_fullscreen'],
      logged: '',
    },
    {
      name: 'full screen failing',
      action: 'screenshot_fullscreen',
      setup: () => answer('capture_fullscreen', null, 'X11 gone'),
      journal: ['invoke capture_fullscreen'],
      logged: 'Capture fullscreen failed:',
    },
    {
      name: 'window shortcut: the window picker, then an editor',
      action: 'screenshot_window',
      setup: () => answer('capture_window', shot),
      journal: ['invoke capture_window', 'create editor-*'],
      logged: '',
    },
    {
      name: 'window capture failing',
      action: 'screenshot_window',
      setup: () => answer('capture_window', null, 'no capture tool'),
      journal: ['invoke capture_window'],
      logged: 'Capture window failed:',
    },
    {
      name: 'video: a new recorder window',
      action: 'video_record',
      setup: () => {},
      journal: ['create video-recorder'],
      logged: '',
    },
    {
      name: 'video while the recorder is open: refused, the open one stays',
      action: 'video_record',
      setup: () => fake.windows.add('video-recorder'),
      journal: ['create video-recorder'],
      logged: 'Failed to open video-recorder window:',
    },
    {
      name: 'start hotkey: records at once, no window',
      action: 'video_start',
      setup: () => answer('start_video_recording', { success: true, path: '/c/r.mp4', error: null }),
      journal: ['invoke start_video_recording'],
      logged: '',
    },
    {
      name: 'start hotkey while recording: the recorder shows the running recording',
      action: 'video_start',
      setup: () => answer('start_video_recording', { success: false, path: null, error: 'Recording already in progress' }),
      journal: ['invoke start_video_recording', 'create video-recorder'],
      logged: 'Hotkey recording did not start:',
    },
    {
      name: 'start hotkey failing: the recorder opens to try again',
      action: 'video_start',
      setup: () => answer('start_video_recording', null, 'Failed to start ffmpeg'),
      journal: ['invoke start_video_recording', 'create video-recorder'],
      logged: 'Hotkey recording failed:',
    },
    {
      name: 'settings from the main window: main hides first',
      action: 'settings',
      setup: () => {},
      journal: ['hide main', 'create settings'],
      logged: '',
    },
    {
      name: 'settings while main cannot hide: the window opens all the same',
      action: 'settings',
      setup: () => fake.failing.add('hide'),
      journal: ['hide main', 'create settings'],
      logged: 'Failed to hide the main window:',
    },
    {
      name: 'history',
      action: 'history',
      setup: () => {},
      journal: ['invoke open_history'],
      logged: '',
    },
    {
      name: 'history failing while signed out: the sign-in window',
      action: 'history',
      setup: () => answer('open_history', null, 'Not logged in'),
      journal: ['invoke open_history', 'find login', 'create login'],
      logged: 'Open history failed:',
    },
    {
      name: 'history failing while signed in: nothing more',
      action: 'history',
      setup: () => {
        answer('open_history', null, 'no browser');
        useAccountStore().isAuthenticated = true;
      },
      journal: ['invoke open_history'],
      logged: 'Open history failed:',
    },
    {
      name: 'profile: the profile window',
      action: 'profile',
      setup: () => {},
      journal: ['find profile', 'create profile'],
      logged: '',
    },
    {
      name: 'profile already open: shown and focused',
      action: 'profile',
      setup: () => fake.windows.add('profile'),
      journal: ['find profile', 'show profile', 'focus profile'],
      logged: '',
    },
    { name: 'an unknown action', action: 'quit', setup: () => {}, journal: [], logged: '' },
    { name: 'a name from Object', action: 'toString', setup: () => {}, journal: [], logged: '' },
    { name: 'not a text', action: 42, setup: () => {}, journal: [], logged: '' },
  ])('$name', async ({ action, setup, journal, logged }) => {
    setup();
    await expect(runAction(action)).resolves.toBeUndefined();
    await flushPromises();
    expect(fake.journal.map((line) => line.replace(/^create editor-\d+$/, 'create editor-*'))).toEqual(journal);
    if (logged) expect(consoleError).toHaveBeenCalledWith(logged, expect.anything());
    else expect(consoleError).not.toHaveBeenCalled();
  });

  it('does not hide another window when settings are asked for from it', async () => {
    resetFakePlatform('editor-5');
    await runAction('settings');
    expect(fake.journal).toEqual(['create settings']);
  });

  it('opens the editor on the path the capture answered, in its own window', async () => {
    answer('capture_fullscreen', { success: true, path: '/tmp/ravo/Screenshot 1.png' });
    await runAction('screenshot_fullscreen');
    await runAction('screenshot_fullscreen');
    const labels = createdLabels();
    expect(labels).toHaveLength(2);
    expect(labels[0]).not.toBe(labels[1]);
    expect(fake.created.get(labels[1])).toMatchObject({ url: '/editor?path=%2Ftmp%2Fravo%2FScreenshot%201.png' });
  });
});
