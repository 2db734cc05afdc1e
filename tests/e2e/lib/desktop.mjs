// The X11 side of a running ravo: its tray icon as docked by the tray host, its main window's
// geometry, its popup menus, and the pointer and keyboard through xdotool.
import { waitFor } from './ravo.mjs';

// "WxH+x+y  +absX+absY" as xwininfo prints it, the absolute corner last.
const GEOMETRY = /(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/;

// The program's WM_CLASS: the installed menu entry's name, then the application's.
const WM_CLASS = /"app\.ravo\.Ravo" "Ravo"/;

// The program's top-level windows: its WM_CLASS among the root window's children.
function topLevels(app) {
  return app
    .x11('xwininfo', ['-root', '-children'])
    .split('\n')
    .filter((line) => WM_CLASS.test(line))
    .map((line) => line.trim().split(/\s/)[0]);
}

export function geometry(app, id) {
  const info = app.x11('xwininfo', ['-id', id]);
  const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    // Menus bypass the window manager; the main window does not.
    overrideRedirect: /Override Redirect State: yes/.test(info),
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    mapped: /Map State: IsViewable/.test(info),
  };
}

// The icon's window inside the tray host's panel, or null while it is not docked.
export function trayIcon(app) {
  const tree = app.x11('xwininfo', ['-root', '-tree']).split('\n');
  const panel = tree.findIndex((l) => /"panel": \("panel" "trayer"\)/.test(l));
  if (panel < 0) return null;
  const indent = (l) => l.length - l.trimStart().length;
  const end = tree.findIndex((l, i) => i > panel && /^\s*0x/.test(l) && indent(l) <= indent(tree[panel]));
  const line = tree.slice(panel + 1, end < 0 ? undefined : end).find((l) => WM_CLASS.test(l));
  const match = line?.match(GEOMETRY);
  if (!match) return null;
  const [, width, height, , , x, y] = match.map(Number);
  const id = line.trim().split(/\s/)[0];
  return { id, x, y, width, height, centre: { x: x + Math.floor(width / 2), y: y + Math.floor(height / 2) } };
}

export async function waitForTrayIcon(app) {
  return waitFor('the tray icon in the tray host', () => trayIcon(app), { timeoutMs: 20000 });
}

// The main window: the program's one top-level that is managed by the window manager and
// is not Qt's 1x1 client leader.
export function mainWindow(app) {
  const candidates = topLevels(app)
    .map((id) => ({ id, ...geometry(app, id) }))
    .filter((w) => !w.overrideRedirect && w.width >= 100);
  if (candidates.length !== 1) throw new Error(`expected one main window, found ${JSON.stringify(candidates)}`);
  return candidates[0];
}

export async function waitForMainMapped(app, mapped) {
  return waitFor(`the main window to be ${mapped ? 'shown' : 'hidden'}`, () => {
    const main = mainWindow(app);
    return main.mapped === mapped && main;
  }, { timeoutMs: 15000 });
}

// A popup menu of the program on the screen, or null.
export function popupMenu(app) {
  for (const id of topLevels(app)) {
    const window = { id, ...geometry(app, id) };
    if (window.overrideRedirect && window.mapped) return window;
  }
  return null;
}

export async function waitForPopupMenu(app, open = true) {
  return waitFor(`a popup menu to ${open ? 'open' : 'close'}`, () => (open ? popupMenu(app) : !popupMenu(app)), {
    timeoutMs: 15000,
  });
}

// Qt takes a press of the same button as the last one, at the same spot and within its
// double-click time (400 ms on X11), for the second half of a double click, and its X11 tray
// icon opens no menu on a right double click. A click that follows one of the same button
// sooner than this waits out the rest, so that it stays a click of its own.
const SEPARATE_CLICKS_MS = 500;
const lastClicks = new WeakMap();

// `repeat` clicks 100 ms apart: two make a double click.
export function clickAt(app, { x, y }, button = 1, repeat = 1) {
  const last = lastClicks.get(app);
  const wait = last?.button === button ? last.at + SEPARATE_CLICKS_MS - Date.now() : 0;
  const pause = wait > 0 ? ['sleep', (wait / 1000).toFixed(3)] : [];
  const click = ['click', '--repeat', String(repeat), '--delay', '100', String(button)];
  try {
    app.x11('xdotool', [...pause, 'mousemove', String(x), String(y), ...click]);
  } finally {
    lastClicks.set(app, { button, at: Date.now() });
  }
}

// Keys to whichever window holds the keyboard (an open menu grabs it).
export function pressKeys(app, ...keys) {
  app.x11('xdotool', ['key', '--delay', '60', ...keys]);
}

// The tray menu's items as the keyboard reaches them from a freshly opened menu: Down skips the
// separators and passes over the delayed captures' submenu without opening it; Up from nothing
// selected lands on the last item. The menu reads: region, screen, video, window, "С задержкой",
// "Распознать текст", then "Открыть Ravo", "Настройки...", "История", and last "Выйти".
export const TRAY_MENU_KEYS = {
  fullscreen: ['Down', 'Down'],
  delayed: Array(5).fill('Down'),
  settings: Array(8).fill('Down'),
  quit: ['Up'],
};
