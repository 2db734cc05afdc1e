// The app's windows as the page opens them: labels, routes, titles, sizes, options, and whether
// an existing window is reused or a new one is asked for. Every helper here logs its failure and
// never rejects, so a click or an event handler can call it without a catch of its own.

import { t } from '../i18n';
import { windows, type WindowOptions } from '../platform';

export const EDITOR_PREFIX = 'editor-';

/** Where a window opens: what the window service takes, less the label and URL. */
type WindowLook = Omit<WindowOptions, 'url'>;

const DIALOG: WindowLook = { center: true, decorations: true, visible: true, focus: true };

/**
 * Each named window's look; the editor and region selector depend on their arguments. Titles
 * are read when a window opens, in the page's language of that moment.
 */
export const WINDOW_LOOKS = {
  editor: { ...DIALOG, get title() { return t('windows.editor'); }, width: 1000, height: 700, minWidth: 600, minHeight: 400, resizable: true },
  'video-recorder': { ...DIALOG, get title() { return t('windows.videoRecorder'); }, width: 400, height: 360, resizable: false },
  settings: { ...DIALOG, get title() { return t('windows.settings'); }, width: 600, height: 700, resizable: true },
  login: { ...DIALOG, get title() { return t('windows.login'); }, width: 450, height: 550, resizable: false },
  profile: { ...DIALOG, get title() { return t('windows.profile'); }, width: 450, height: 620, resizable: false },
} satisfies Record<string, WindowLook>;

export type SingleWindow = 'video-recorder' | 'settings' | 'login' | 'profile';

/**
 * The title of the window with this label in the page's language now; null for the windows
 * that have none of their own (the main panel, the region selector).
 */
export function titleFor(label: string): string | null {
  if (label.startsWith(EDITOR_PREFIX)) return WINDOW_LOOKS.editor.title;
  return Object.hasOwn(WINDOW_LOOKS, label) ? WINDOW_LOOKS[label as keyof typeof WINDOW_LOOKS].title : null;
}

/** Gives the page's own window its title in the language just chosen. */
export async function retitleOwnWindow(): Promise<void> {
  try {
    const title = titleFor(await windows.currentLabel());
    if (title !== null) await windows.setTitle(title);
  } catch (error) {
    console.error('Failed to retitle the window:', error);
  }
}

/** The route each single window opens on; its label is its name. */
const ROUTES: Record<SingleWindow, string> = {
  'video-recorder': '/video-recorder',
  settings: '/settings',
  login: '/login',
  profile: '/profile',
};

/** A box on the desktop in logical pixels. */
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

let lastEditorStamp = 0;

/**
 * "editor-" and the time in milliseconds. Two captures within one millisecond would ask for the
 * same label, which the window service refuses, so a stamp is never handed out twice.
 */
export function nextEditorLabel(now: number = Date.now()): string {
  lastEditorStamp = Math.max(now, lastEditorStamp + 1);
  return EDITOR_PREFIX + lastEditorStamp;
}

export function editorUrl(path: string): string {
  return `/editor?path=${encodeURIComponent(path)}`;
}

/** The route of an editor window loaded ahead of its capture. */
export const WAITING_EDITOR_URL = '/editor?waiting=1';
/** To a waiting editor: its capture's path. */
export const EDITOR_CAPTURE_EVENT = 'editor-capture';
/** From a waiting editor to the main window: its label, once it listens for its capture. */
export const EDITOR_READY_EVENT = 'editor-ready';
/** From an editor to the main window: its label, once the first frame with its capture is out. */
export const EDITOR_PAINTED_EVENT = 'editor-painted';
/** The window that keeps a waiting editor. */
export const SPARE_OWNER = 'main';
/** How long after the page starts the first waiting editor is loaded. */
export const SPARE_DELAY_MS = 2000;
/**
 * The next waiting editor loads as soon as the editor that took a capture has painted it (so
 * it does not slow that paint); this is how long after handing a capture out it loads anyway
 * when no paint is reported (a file that could not be shown).
 */
export const SPARE_FALLBACK_MS = 3000;
/**
 * How long a capture waits for a waiting editor that is still loading before a new window
 * opens. The loading one started earlier, so it is ready before a new one would be; the limit
 * only covers a window that never reports.
 */
export const SPARE_READY_WAIT_MS = 4000;

/**
 * A hidden editor window, already loaded, that the next capture is handed to: a new web page
 * takes about a second to load, a waiting one only needs the file. At most one waits; only the
 * page that keeps it (the main window's) uses it.
 */
const spare = {
  enabled: false,
  label: null as string | null,
  ready: false,
  timer: null as ReturnType<typeof setTimeout> | null,
  /** Captures waiting for the loading window to say it is ready. */
  waiters: [] as Array<() => void>,
};

/** Starts keeping a waiting editor, the first one after `delayMs`. */
export function keepSpareEditor(delayMs = SPARE_DELAY_MS): void {
  spare.enabled = true;
  scheduleSpareEditor(delayMs);
}

/** Stops keeping one; a window still waiting is closed. */
export async function dropSpareEditor(): Promise<void> {
  spare.enabled = false;
  if (spare.timer !== null) clearTimeout(spare.timer);
  spare.timer = null;
  const label = spare.label;
  spare.label = null;
  spare.ready = false;
  for (const wake of spare.waiters.splice(0)) wake();
  if (label) await windows.close(label).catch((error) => console.error('Failed to close the waiting editor:', error));
}

/** A waiting editor said it listens for its capture. */
export function spareEditorReady(label: unknown): void {
  if (typeof label !== 'string' || label !== spare.label) return;
  spare.ready = true;
  for (const wake of spare.waiters.splice(0)) wake();
}

/** An editor has painted its capture: the next waiting editor may load now. */
export function editorPainted(label: unknown): void {
  if (typeof label !== 'string' || !spare.enabled || spare.label !== null) return;
  if (spare.timer !== null) clearTimeout(spare.timer);
  spare.timer = null;
  void prepareSpareEditor();
}

/** Resolves once the loading window is ready, or after `ms`. */
function spareReadyWithin(ms: number): Promise<void> {
  if (spare.ready || spare.label === null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(done, ms);
    function done(): void {
      clearTimeout(timer);
      spare.waiters = spare.waiters.filter((w) => w !== done);
      resolve();
    }
    spare.waiters.push(done);
  });
}

function scheduleSpareEditor(delayMs: number): void {
  if (!spare.enabled) return;
  if (spare.timer !== null) clearTimeout(spare.timer);
  spare.timer = setTimeout(() => {
    spare.timer = null;
    void prepareSpareEditor();
  }, delayMs);
}

/** Loads a hidden editor window, out of the task bar, unless one is waiting already. */
export async function prepareSpareEditor(): Promise<void> {
  if (!spare.enabled || spare.label !== null) return;
  const label = nextEditorLabel();
  spare.label = label;
  spare.ready = false;
  try {
    await windows.create(label, { ...WINDOW_LOOKS.editor, url: WAITING_EDITOR_URL, visible: false, focus: false, skipTaskbar: true });
  } catch (error) {
    console.error('Failed to prepare an editor window:', error);
    if (spare.label === label) spare.label = null;
  }
}

/**
 * Hands the capture to the waiting editor, which shows itself once it has drawn it (see the
 * editor view); null when none could take it.
 */
async function handToSpare(path: string): Promise<string | null> {
  // A window still loading is nearer to showing the capture than a new one.
  if (spare.label !== null && !spare.ready) await spareReadyWithin(SPARE_READY_WAIT_MS);
  const label = spare.label;
  if (!label || !spare.ready) return null;
  spare.label = null;
  spare.ready = false;
  try {
    await windows.send(label, EDITOR_CAPTURE_EVENT, path);
    return label;
  } catch (error) {
    // Gone or unreachable: a new window takes the capture.
    console.error('Failed to hand the capture to the waiting editor:', error);
    await windows.close(label).catch(() => {});
    return null;
  }
}

/**
 * Opens an editor on a PNG file; every capture gets its own window, the waiting one when it is
 * ready, else a new one. Answers the label.
 */
export async function openEditorWindow(path: string): Promise<string | null> {
  try {
    const waiting = await handToSpare(path);
    if (waiting) return waiting;
    const label = nextEditorLabel();
    try {
      await windows.create(label, { ...WINDOW_LOOKS.editor, url: editorUrl(path) });
      return label;
    } catch (error) {
      console.error('Failed to open editor window:', error);
      return null;
    }
  } finally {
    scheduleSpareEditor(SPARE_FALLBACK_MS);
  }
}

/**
 * Asks for a new window. When one with that label exists the window service refuses and
 * nothing changes: the existing window is left where it is.
 */
export async function requestWindow(name: SingleWindow): Promise<boolean> {
  try {
    await windows.create(name, { ...WINDOW_LOOKS[name], url: ROUTES[name] });
    return true;
  } catch (error) {
    console.error(`Failed to open ${name} window:`, error);
    return false;
  }
}

/** Shows and focuses the window when it exists, else opens it. */
export async function showOrOpenWindow(name: SingleWindow): Promise<boolean> {
  try {
    const existing = await windows.find(name);
    if (existing) {
      await existing.show();
      await existing.focus();
      return true;
    }
  } catch (error) {
    console.error(`Failed to show ${name} window:`, error);
    return false;
  }
  return requestWindow(name);
}

/**
 * The video window on a finished recording, as after the recorder's own stop. A video window
 * already open (on the recorder, or on an earlier video) is replaced, so it cannot keep
 * showing a recording that has ended.
 */
export async function openVideoWindow(path: string): Promise<boolean> {
  try {
    const existing = await windows.find('video-recorder');
    if (existing) await existing.close();
  } catch (error) {
    console.error('Failed to close the video window:', error);
  }
  try {
    await windows.create('video-recorder', {
      ...WINDOW_LOOKS['video-recorder'],
      url: `/video-editor?path=${encodeURIComponent(path)}`,
    });
    return true;
  } catch (error) {
    console.error('Failed to open video-recorder window:', error);
    return false;
  }
}

/** The sign-in window; an open one is brought forward instead of a second. */
export const openLoginWindow = () => showOrOpenWindow('login');

/** The account profile window; an open one is brought forward instead of a second. */
export const openProfileWindow = () => showOrOpenWindow('profile');

/**
 * The full-screen region selector over `box` (all monitors), drawing on the capture at `bg`.
 * It is created hidden and shows itself once its background has loaded.
 */
export async function openRegionSelectorWindow(bg: string, box: Box): Promise<boolean> {
  try {
    await windows.create('region-selector', {
      url: `/region-selector?bg=${encodeURIComponent(bg)}`,
      title: '',
      x: box.x,
      y: box.y,
      width: box.width,
      height: box.height,
      resizable: false,
      decorations: false,
      alwaysOnTop: true,
      skipTaskbar: true,
      visible: false,
      focus: true,
    });
    return true;
  } catch (error) {
    console.error('Failed to open region selector window:', error);
    return false;
  }
}
