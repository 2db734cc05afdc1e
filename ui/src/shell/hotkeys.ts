// The system-wide shortcuts. Only the main window's page registers them: it lives for the whole
// run, so its handlers never go away under the user, and no other page unregisters them.

import { log, shortcuts, type ShortcutEvent } from '../platform';
import type { HotkeyName, Hotkeys } from '../stores/settings';

/** Which action each registered shortcut runs. `video_stop` is not a global shortcut. */
export const HOTKEY_ACTIONS: ReadonlyArray<[HotkeyName, string]> = [
  ['screenshot_region', 'screenshot_region'],
  ['screenshot_fullscreen', 'screenshot_fullscreen'],
  ['video_start', 'video_start'],
  ['screenshot_window', 'screenshot_window'],
];

export interface HotkeyOutcome {
  registered: HotkeyName[];
  failed: HotkeyName[];
}

/** The log line where the desktop gives programs no global shortcuts. */
export const NO_SHORTCUT_ROAD =
  'Global shortcuts: this desktop offers none to programs; bind `ravo capture region`, ' +
  '`ravo capture fullscreen` and `ravo record toggle` in its keyboard settings';

/** How shortcuts reach the program; a host that cannot say takes them itself. */
async function shortcutRoad(): Promise<string> {
  try {
    return await shortcuts.road();
  } catch {
    return 'x11';
  }
}

// Two saves in quick succession must not interleave their unregister and register steps, or
// the shortcuts of both would end up registered.
let queue: Promise<unknown> = Promise.resolve();

/**
 * Replaces every global shortcut by those of `hotkeys`. Each one is registered on its own, so a
 * combination the system refuses (taken by another program, unknown key) costs only that one
 * shortcut; the failure is logged with the setting's name and combination. Calls run one after
 * the other, in the order made. Never rejects.
 */
export function registerHotkeys(
  hotkeys: Partial<Hotkeys> | undefined,
  run: (action: string) => unknown,
): Promise<HotkeyOutcome> {
  const next = queue.then(() => replaceShortcuts(hotkeys, run));
  queue = next.catch(() => undefined);
  return next;
}

async function replaceShortcuts(
  hotkeys: Partial<Hotkeys> | undefined,
  run: (action: string) => unknown,
): Promise<HotkeyOutcome> {
  const outcome: HotkeyOutcome = { registered: [], failed: [] };
  if ((await shortcutRoad()) === 'none') {
    // Nothing is wrong: the desktop binds its keys to the command lines itself.
    void log.info(NO_SHORTCUT_ROAD);
    return outcome;
  }
  try {
    await shortcuts.unregisterAll();
  } catch (error) {
    // The old shortcuts may still be there; registering the new ones is still worth a try.
    console.error('Failed to unregister hotkeys:', error);
  }
  for (const [key, action] of HOTKEY_ACTIONS) {
    const accelerator = hotkeys?.[key];
    if (typeof accelerator !== 'string' || accelerator === '') continue;
    try {
      await shortcuts.register([accelerator], (event: ShortcutEvent) => {
        // A key held down or let go is not a second request.
        if (event.state !== 'Pressed') return;
        console.log(`Hotkey: ${key}`);
        void run(action);
      });
      outcome.registered.push(key);
    } catch (error) {
      outcome.failed.push(key);
      const text = `Failed to register hotkeys: ${key} (${accelerator}): ${String(error)}`;
      console.error(text);
      void log.error(text);
    }
  }
  if (outcome.failed.length === 0) console.log('Global hotkeys registered successfully');
  return outcome;
}
