// What the page does for an action named by the core's "tray-action" event or by one of the
// page's global shortcuts.

import { invoke, windows } from '../platform';
import { useAccountStore } from '../stores/account';
import { useSettingsStore } from '../stores/settings';
import { openEditorWindow, openLoginWindow, openProfileWindow, requestWindow } from './windows';

import type { CaptureResult } from '../platform';

export type { CaptureResult } from '../platform';

/** Opens the editor on a capture that produced a file; anything else opens nothing. */
export async function openCapture(result: CaptureResult | null | undefined): Promise<void> {
  if (result?.success && typeof result.path === 'string' && result.path !== '') {
    await openEditorWindow(result.path);
  }
}

async function capture(
  command: 'capture_region_interactive' | 'capture_fullscreen' | 'capture_window',
  failure: string,
): Promise<void> {
  try {
    await openCapture(await invoke(command, {}));
  } catch (error) {
    console.error(failure, error);
  }
}

/**
 * The start hotkey records at once: the screen under the pointer, with sound as the settings
 * say. An open recorder follows the recording by itself; a start that is refused or fails
 * opens the recorder, where the user sees the running recording or can try again.
 */
async function startRecording(): Promise<void> {
  try {
    const result = await invoke('start_video_recording', {
      fullscreen: true,
      withAudio: useSettingsStore().settings.include_audio === true,
    });
    if (result.success) return;
    console.error('Hotkey recording did not start:', result.error);
  } catch (error) {
    console.error('Hotkey recording failed:', error);
  }
  await requestWindow('video-recorder');
}

async function openSettings(): Promise<void> {
  try {
    if ((await windows.currentLabel()) === 'main') await windows.hide();
  } catch (error) {
    // The settings window matters more than where the main window is.
    console.error('Failed to hide the main window:', error);
  }
  await requestWindow('settings');
}

async function openHistory(): Promise<void> {
  try {
    await invoke('open_history');
  } catch (error) {
    console.error('Open history failed:', error);
    if (!useAccountStore().isAuthenticated) await openLoginWindow();
  }
}

const ACTIONS: Record<string, () => Promise<unknown>> = {
  // The same interactive selection as the tray's region item, never a fixed box.
  screenshot_region: () => capture('capture_region_interactive', 'Capture region failed:'),
  screenshot_fullscreen: () => capture('capture_fullscreen', 'Capture fullscreen failed:'),
  video_record: () => requestWindow('video-recorder'),
  video_start: startRecording,
  screenshot_window: () => capture('capture_window', 'Capture window failed:'),
  settings: openSettings,
  history: openHistory,
  profile: openProfileWindow,
};

/**
 * Runs the named action. An unknown name, or a value that is not a text at all (an event
 * payload is whatever JSON the sender put in it), does nothing. Never rejects.
 */
export async function runAction(action: unknown): Promise<void> {
  if (typeof action !== 'string' || !Object.prototype.hasOwnProperty.call(ACTIONS, action)) return;
  try {
    await ACTIONS[action]();
  } catch (error) {
    console.error(`Action ${action} failed:`, error);
  }
}
