// What every page does when its root is mounted, whichever window it is shown in, and what
// it undoes when the root goes away.

import { setLanguage } from './i18n';
import { invoke, listen, windows } from './platform';
import { runAction } from './shell/actions';
import { registerHotkeys } from './shell/hotkeys';
import {
  EDITOR_PAINTED_EVENT,
  EDITOR_READY_EVENT,
  dropSpareEditor,
  editorPainted,
  keepSpareEditor,
  openEditorWindow,
  openVideoWindow,
  openLoginWindow,
  retitleOwnWindow,
  spareEditorReady,
} from './shell/windows';
import { useAccountStore } from './stores/account';
import { useSettingsStore } from './stores/settings';

/** Work to undo when the page's root is unmounted. */
export type Cleanup = () => void | Promise<void>;

/** The window whose page lives for the whole run and so owns the app-wide duties. */
export const MAIN_LABEL = 'main';

function preventDefault(event: Event): void {
  event.preventDefault();
}

// Lists already handed to `stopPage`: a start-up still running when the page goes away must
// undo what it sets up from then on at once, or it would outlive the page.
const stopped = new WeakSet<Cleanup[]>();

function keep(cleanups: Cleanup[], cleanup: Cleanup): void {
  if (stopped.has(cleanups)) void runCleanup(cleanup);
  else cleanups.push(cleanup);
}

async function runCleanup(cleanup: Cleanup): Promise<void> {
  try {
    await cleanup();
  } catch (error) {
    console.error('Page cleanup failed:', error);
  }
}

async function currentLabel(): Promise<string | null> {
  try {
    return await windows.currentLabel();
  } catch (error) {
    console.error('Failed to read the window label:', error);
    return null;
  }
}

function onOpenEditor(payload: unknown): void {
  if (typeof payload !== 'string' || payload === '') {
    console.error('Ignored "open-editor" without a file path:', payload);
    return;
  }
  void openEditorWindow(payload);
}

/** A recording stopped from the command line: its file opens in the video window. */
function onOpenVideo(payload: unknown): void {
  if (typeof payload !== 'string' || payload === '') {
    console.error('Ignored "open-video" without a file path:', payload);
    return;
  }
  void openVideoWindow(payload);
}

function isRecord(payload: unknown): payload is Record<string, unknown> {
  return typeof payload === 'object' && payload !== null && !Array.isArray(payload);
}

/**
 * A page other than the main one takes only the language of a save: every open window switches
 * at once, while the rest of the settings stays the main window's business.
 */
function onLanguageSaved(payload: unknown, root: HTMLElement): void {
  if (!isRecord(payload)) {
    console.error('Ignored "settings-saved" without a settings record:', payload);
    return;
  }
  setLanguage(payload.language, root);
  // The window manager's title is the host's; it follows the language too.
  void retitleOwnWindow();
}

function onTrayAction(payload: unknown): void {
  if (typeof payload !== 'string') {
    console.error('Ignored "tray-action" that is not an action name:', payload);
    return;
  }
  void runAction(payload);
}

/**
 * The core announced a settings save (from whichever window): take the saved record, then
 * bring the shortcuts and the theme in line with it.
 */
async function onSettingsSaved(payload: unknown, root: HTMLElement): Promise<void> {
  if (!isRecord(payload)) {
    console.error('Ignored "settings-saved" without a settings record:', payload);
    return;
  }
  const settingsStore = useSettingsStore();
  settingsStore.replaceSettings(payload);
  setLanguage(settingsStore.settings.language, root);
  settingsStore.applyTheme(root);
  await registerHotkeys(settingsStore.settings.hotkeys, runAction);
}

/**
 * The "system" theme is resolved into the root's class when applied; the class must follow the
 * desktop when it switches between light and dark while the window is open.
 */
function followSystemScheme(root: HTMLElement, cleanups: Cleanup[]): void {
  const view = root.ownerDocument.defaultView;
  const scheme = typeof view?.matchMedia === 'function' ? view.matchMedia('(prefers-color-scheme: dark)') : null;
  if (typeof scheme?.addEventListener !== 'function') return;
  const onChange = () => useSettingsStore().applyTheme(root);
  scheme.addEventListener('change', onChange);
  keep(cleanups, () => scheme.removeEventListener('change', onChange));
}

/**
 * Starts the page. The steps start in order: the theme, the task-bar visibility and the
 * shortcuts depend on the loaded settings, the sign-in window on the account check. Only the
 * account check runs alongside the steps after it. Never rejects: a failing step is logged and
 * the next one runs.
 *
 * Only the main window's page opens the sign-in window, acts on the core's events and holds
 * the global shortcuts; the other pages follow a saved language and nothing more. Every other page would otherwise open a second editor for one capture,
 * and closing it would take the shortcuts with it.
 *
 * @param root the element that carries the theme class (the document's root element)
 * @param cleanups receives what `stopPage` must undo
 */
export async function startPage(root: HTMLElement, cleanups: Cleanup[]): Promise<void> {
  // 1. The web view's own context menu offers reload and inspect, which would break a window.
  const doc = root.ownerDocument;
  doc.addEventListener('contextmenu', preventDefault);
  keep(cleanups, () => doc.removeEventListener('contextmenu', preventDefault));

  // 2. Settings; on failure the defaults stay.
  const settingsStore = useSettingsStore();
  await settingsStore.loadSettings();

  // 3. Language and theme.
  setLanguage(settingsStore.settings.language, root);
  settingsStore.applyTheme(root);
  followSystemScheme(root, cleanups);

  // 4. Task bar.
  try {
    await invoke('set_skip_taskbar', { skip: !settingsStore.settings.show_in_taskbar });
  } catch (error) {
    console.error('Failed to set task bar visibility:', error);
  }

  // 5. Account. Asking the service for the account may take as long as its time limit when the
  // network is down; the core's events and the shortcuts must not wait for it, so only the
  // sign-in window, which depends on the answer, follows it.
  const account = useAccountStore();
  const accountChecked = account.checkAuth();

  const isMain = (await currentLabel()) === MAIN_LABEL;
  if (!isMain || stopped.has(cleanups)) {
    if (!stopped.has(cleanups)) {
      try {
        keep(cleanups, await listen('settings-saved', (payload) => onLanguageSaved(payload, root)));
      } catch (error) {
        console.error('Failed to listen to core events:', error);
      }
    }
    await accountChecked;
    return;
  }

  // 6. Sign-in window.
  const signIn = accountChecked.then(async () => {
    if (!stopped.has(cleanups) && !account.isAuthenticated) await openLoginWindow();
  });

  // A sign-in or sign-out happens in other windows; the main window, which lives on, catches up
  // whenever it is shown again.
  const onVisible = () => {
    if (doc.visibilityState === 'visible') void account.checkAuth();
  };
  doc.addEventListener('visibilitychange', onVisible);
  keep(cleanups, () => doc.removeEventListener('visibilitychange', onVisible));

  // 7. The core's events.
  try {
    keep(cleanups, await listen('tray-action', onTrayAction));
    keep(cleanups, await listen('open-editor', onOpenEditor));
    keep(cleanups, await listen('open-video', onOpenVideo));
    keep(cleanups, await listen('settings-saved', (payload) => void onSettingsSaved(payload, root)));
    keep(cleanups, await listen(EDITOR_READY_EVENT, spareEditorReady));
    keep(cleanups, await listen(EDITOR_PAINTED_EVENT, editorPainted));
  } catch (error) {
    console.error('Failed to listen to core events:', error);
  }

  // 8. Global shortcuts. They are not unregistered when this page goes away: it goes away only
  // when the program ends.
  if (!stopped.has(cleanups)) await registerHotkeys(settingsStore.settings.hotkeys, runAction);

  // 9. A hidden editor window loaded ahead of the next capture, which then shows at once.
  if (!stopped.has(cleanups)) {
    keepSpareEditor();
    keep(cleanups, dropSpareEditor);
  }

  await signIn;
}

/** Undoes what `startPage` set up, newest first; one failure does not stop the rest. */
export async function stopPage(cleanups: Cleanup[]): Promise<void> {
  stopped.add(cleanups);
  for (const cleanup of cleanups.splice(0).reverse()) await runCleanup(cleanup);
}
