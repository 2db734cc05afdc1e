// The tray icon, its menu and the window menu in the real program: the icon docks in a tray
// host, clicks toggle the main window under it, menu choices reach the pages as events, start
// a capture or end the program. Pointer and keyboard go through xdotool, pages through CDP.
//   node tray.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { RavoApp, waitFor } from './lib/ravo.mjs';
import { scenarioArgs } from './lib/scenario.mjs';
import {
  clickAt,
  mainWindow,
  popupMenu,
  pressKeys,
  trayIcon,
  TRAY_MENU_KEYS,
  waitForMainMapped,
  waitForPopupMenu,
  waitForTrayIcon,
} from './lib/desktop.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = path.join(sourceDir, 'tests', 'e2e', 'fixture-ui');
// The core looks for the capture tool next to itself first, then on PATH.
const realCaptureTool = existsSync(path.join(path.dirname(ravo), 'ravo-screencapture'));

// Menu positions as the keyboard reaches them; the window menu has no separators.
const TRAY = TRAY_MENU_KEYS;
const WINDOW_MENU = { settings: ['Down'], quit: ['Up'] };

async function startApp(options = {}) {
  const app = await RavoApp.start({ ravo, sourceDir, uiDir, ...options });
  let page;
  try {
    page = await app.connect(await app.waitForPage());
    // The target shows up before its document has its bridge; listeners set up earlier would
    // go with the document they were set up in.
    await waitFor('the page to load with its bridge', () =>
      page.evaluate(`document.readyState === 'complete' && window.ravoBridge instanceof Promise`),
    );
    // Every core event this page hears, in order, with its payload decoded.
    await page.evaluate(`(async () => {
      const bridge = await window.ravoBridge;
      window.seenEvents = [];
      bridge.event.connect((name, payload) => window.seenEvents.push([name, JSON.parse(payload)]));
      return true;
    })()`);
    return { app, page };
  } catch (error) {
    await stopApp({ app, page });
    throw error;
  }
}

async function stopApp({ app, page } = {}) {
  await page?.close().catch(() => {});
  if (!app) return;
  if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
  await app.stop();
}

const seenEvents = (page) => page.evaluate('window.seenEvents');

async function waitForEvent(page, from, accept, what) {
  return waitFor(what, async () => (await seenEvents(page)).slice(from).find(accept), { timeoutMs: 30000 });
}

// How Xlib reports a display that went away under a client: "X connection to :5 broken
// (explicit kill or server shutdown)." or "XIO:  fatal IO error 11 (...) on X server ":5"".
const DISPLAY_GONE = /X connection to \S+ broken|XIO:\s+fatal IO error/;

// Return picks the item. A choice that quits takes the display with it (the display lives
// as long as the program), so xdotool may lose its connection before releasing the key; only
// then is that loss expected, and the caller still checks how the program ended.
function confirmChoice(app, keys, { quits = false } = {}) {
  pressKeys(app, ...keys);
  try {
    pressKeys(app, 'Return');
  } catch (error) {
    if (!quits || !DISPLAY_GONE.test(`${error.message}\n${error.stderr ?? ''}`)) throw error;
  }
}

async function chooseFromTrayMenu(app, keys, options) {
  clickAt(app, trayIcon(app).centre, 3);
  await waitForPopupMenu(app);
  confirmChoice(app, keys, options);
}

async function chooseFromWindowMenu(page, app, keys, options) {
  const reply = await page.invoke('show_burger_menu');
  assert.deepEqual({ ok: reply.ok, json: reply.json }, { ok: true, json: 'null' });
  // The command answered while its menu is still waiting for a choice.
  await waitForPopupMenu(app);
  confirmChoice(app, keys, options);
}

async function waitForExit(app) {
  return waitFor('ravo to exit', () => app.exited, { timeoutMs: 30000 });
}

// Width and height from a PNG's header.
async function pngSize(file) {
  const bytes = await readFile(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is a PNG`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('with a tray host running', () => {
  let run;
  let scratch;

  before(async () => {
    const env = {};
    if (!realCaptureTool) {
      // Stand-in for the capture tool until it is built: "-m -x FILE" writes a PNG to FILE.
      scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-tool-'));
      const tool = path.join(scratch, 'ravo-screencapture');
      const png = path.join(sourceDir, 'src', 'host', 'desktop', 'resources', 'tray-icon.png');
      await writeFile(tool, `#!/bin/sh\n[ "$1" = "-m" ] && exec cp "${png}" "$3"\nexit 2\n`);
      await chmod(tool, 0o755);
      env.PATH = `${scratch}:${process.env.PATH}`;
      console.log('# ravo-screencapture is not built next to ravo: a stand-in on PATH serves the capture');
    }
    run = await startApp({ tray: true, env });
  });

  after(async () => {
    await stopApp(run);
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('the icon docks in the tray host with the built-in glyph', async () => {
    const icon = await waitForTrayIcon(run.app);
    assert.ok(icon.width > 0 && icon.height > 0);
    const log = await run.app.log();
    assert.match(log, /\[INFO\]\[ravo::host::tray\] Tray icon loaded successfully from embedded bytes$/m);
    assert.doesNotMatch(log, /Failed to load embedded tray icon|No system tray is running/);
  });

  test('right and middle clicks leave the main window alone; only the right one opens the menu', async () => {
    const { app, page } = run;
    const before = (await seenEvents(page)).length;
    const icon = await waitForTrayIcon(app);
    clickAt(app, icon.centre, 2);
    await sleep(1000);
    assert.equal(popupMenu(app), null, 'no menu on the middle button');
    clickAt(app, icon.centre, 3);
    await waitForPopupMenu(app);
    pressKeys(app, 'Escape');
    await waitForPopupMenu(app, false);
    await sleep(500);
    assert.equal(mainWindow(app).mapped, false);
    assert.deepEqual((await seenEvents(page)).slice(before), []);
  });

  test('a left click shows main at 660 x 270 under the click point, inside the screen; the next one hides it', async () => {
    const { app } = run;
    const icon = await waitForTrayIcon(app);
    clickAt(app, icon.centre);
    const shown = await waitForMainMapped(app, true);
    assert.deepEqual(
      { x: shown.x, y: shown.y, width: shown.width, height: shown.height },
      // Centred under the icon, moved left so that it stays on the 1920-pixel screen.
      { x: Math.min(icon.centre.x - 330, 1920 - 660), y: icon.centre.y + 5, width: 660, height: 270 },
    );
    clickAt(app, icon.centre);
    await waitForMainMapped(app, false);
  });

  test('a double click is two clicks: main shows and hides again', async () => {
    const { app, page } = run;
    await page.evaluate(`window.visibilityStates = [];
      document.addEventListener('visibilitychange', () => window.visibilityStates.push(document.visibilityState));
      true`);
    clickAt(app, trayIcon(app).centre, 1, 2);
    await waitFor('the page to be shown and hidden', async () =>
      (await page.evaluate('window.visibilityStates')).length >= 2,
    );
    assert.deepEqual(await page.evaluate('window.visibilityStates'), ['visible', 'hidden']);
    assert.equal(mainWindow(app).mapped, false);
  });

  test('"Снимок экрана" writes a PNG in the capture folder, sends its path and shows main', async () => {
    const { app, page } = run;
    const before = (await seenEvents(page)).length;
    await chooseFromTrayMenu(app, TRAY.fullscreen);

    const [, file] = await waitForEvent(page, before, ([name]) => name === 'open-editor', 'open-editor');
    const captureDir = path.join(app.home, '.cache', 'ravo');
    assert.equal(path.dirname(file), captureDir);
    assert.match(path.basename(file), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png$/);
    assert.deepEqual(await readdir(captureDir), [path.basename(file)]);
    const size = await pngSize(file);
    if (realCaptureTool) assert.deepEqual(size, { width: 1920, height: 1080 }, 'the whole main display');
    await waitForMainMapped(app, true);
    assert.match(await app.log(), /\[INFO\]\[ravo::app::tray\] Fullscreen screenshot saved to: /);
  });

  test('"Настройки..." hides main and every page hears tray-action "settings"', async () => {
    const { app, page } = run;
    assert.equal(mainWindow(app).mapped, true, 'shown by the capture before');
    const before = (await seenEvents(page)).length;
    await chooseFromTrayMenu(app, TRAY.settings);
    await waitForEvent(page, before, ([name]) => name === 'tray-action', 'tray-action');
    assert.deepEqual((await seenEvents(page)).slice(before), [['tray-action', 'settings']]);
    await waitForMainMapped(app, false);
  });

  test('the window menu answers at once; nothing chosen sends nothing, "Настройки" keeps main shown', async () => {
    const { app, page } = run;
    clickAt(app, trayIcon(app).centre);
    await waitForMainMapped(app, true);
    const before = (await seenEvents(page)).length;

    const reply = await page.invoke('show_burger_menu');
    assert.deepEqual({ ok: reply.ok, json: reply.json }, { ok: true, json: 'null' });
    await waitForPopupMenu(app);
    pressKeys(app, 'Escape');
    await waitForPopupMenu(app, false);
    await sleep(500);
    assert.deepEqual((await seenEvents(page)).slice(before), []);

    await chooseFromWindowMenu(page, app, WINDOW_MENU.settings);
    await waitForEvent(page, before, ([name]) => name === 'tray-action', 'tray-action');
    assert.deepEqual((await seenEvents(page)).slice(before), [['tray-action', 'settings']]);
    await waitForPopupMenu(app, false);
    assert.equal(mainWindow(app).mapped, true);
    assert.match(await app.log(), /\[INFO\]\[ravo::commands::menu\] Burger menu popup shown at cursor$/m);
  });

  test('"Выйти" in the tray menu ends the program with status 0', async () => {
    const { app } = run;
    await chooseFromTrayMenu(app, TRAY.quit, { quits: true });
    assert.deepEqual(await waitForExit(app), { code: 0, signal: null });
    assert.match(await app.log(), /\[INFO\]\[ravo::app::menu\] Tray menu event: quit$/m);
  });
});

describe('at a scale factor of 2, with the tray host starting after the program', () => {
  let run;
  let trayHost;

  before(async () => {
    run = await startApp({ env: { QT_SCALE_FACTOR: '2' } });
  });

  after(async () => {
    trayHost?.kill();
    await stopApp(run);
  });

  test('the program runs without a tray host and docks its icon once one starts', async () => {
    const { app } = run;
    await waitFor('the missing tray warning', async () =>
      (await app.log()).includes('[WARN][ravo::host::tray] No system tray is running; the tray icon appears once one starts'),
    );
    assert.equal(trayIcon(app), null);
    // With nothing in a tray to lead to it, the program shows its main window and says so.
    await waitForMainMapped(app, true);
    assert.match(await app.log(), /\[INFO\]\[ravo::app\] No tray host: showing the main window instead$/m);
    trayHost = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], {
      env: { ...process.env, DISPLAY: app.display },
      stdio: 'ignore',
    });
    await waitForTrayIcon(app);
    assert.equal(app.exited, null);
  });

  test('a left click places main in physical pixels: 660 x 270 under the click point', async () => {
    const { app } = run;
    const icon = await waitForTrayIcon(app);
    // Created at 660 x 270 logical pixels, that is twice that on the screen.
    assert.deepEqual([mainWindow(app).width, mainWindow(app).height], [1320, 540]);
    // The window shown for want of a tray: the first click hides it, the next shows it again.
    clickAt(app, icon.centre);
    await waitForMainMapped(app, false);
    clickAt(app, icon.centre);
    const shown = await waitForMainMapped(app, true);
    assert.deepEqual([shown.width, shown.height], [660, 270]);
    // Logical pixels in between round each coordinate by at most one physical pixel per step.
    const x = Math.min(icon.centre.x - 330, 1920 - 660);
    assert.ok(Math.abs(shown.x - x) <= 2, `x ${shown.x} for a click at ${icon.centre.x}`);
    assert.ok(Math.abs(shown.y - (icon.centre.y + 5)) <= 2, `y ${shown.y} for a click at ${icon.centre.y}`);
  });

  test('"Выйти" in the window menu ends the program with status 0', async () => {
    const { app, page } = run;
    await chooseFromWindowMenu(page, app, WINDOW_MENU.quit, { quits: true });
    assert.deepEqual(await waitForExit(app), { code: 0, signal: null });
    assert.match(await app.log(), /\[INFO\]\[ravo::app::menu\] Quitting from burger menu$/m);
  });
});
