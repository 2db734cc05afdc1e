// What every page does when its root is mounted, whichever window it is shown in, and what
// it undoes when the root goes away.

import { invoke } from './platform';
import { useSettingsStore } from './stores/settings';

/** Work to undo when the page's root is unmounted. */
export type Cleanup = () => void | Promise<void>;

function preventDefault(event: Event): void {
  event.preventDefault();
}

/**
 * Starts the page. The steps run strictly in order: the theme and the task-bar visibility
 * depend on the loaded settings, and so will everything added after them.
 *
 * @param root the element that carries the theme class (the document's root element)
 * @param cleanups receives what `stopPage` must undo
 */
export async function startPage(root: HTMLElement, cleanups: Cleanup[]): Promise<void> {
  // The web view's own context menu offers reload and inspect, which would break a window.
  const doc = root.ownerDocument;
  doc.addEventListener('contextmenu', preventDefault);
  cleanups.push(() => doc.removeEventListener('contextmenu', preventDefault));

  const settingsStore = useSettingsStore();
  await settingsStore.loadSettings();

  settingsStore.applyTheme(root);

  try {
    await invoke('set_skip_taskbar', { skip: !settingsStore.settings.show_in_taskbar });
  } catch (error) {
    // The page works without it; the remaining steps must still run.
    console.error('Failed to set task bar visibility:', error);
  }

  // Still to come, in this order and after the settings since the shortcuts are read from
  // them: the account check, the sign-in window for the main window, the listeners of the
  // core's events (their unlisten handles go into `cleanups`), and the global shortcuts.
}

/** Undoes what `startPage` set up, newest first; one failure does not stop the rest. */
export async function stopPage(cleanups: Cleanup[]): Promise<void> {
  for (const cleanup of cleanups.splice(0).reverse()) {
    try {
      await cleanup();
    } catch (error) {
      console.error('Page cleanup failed:', error);
    }
  }
}
