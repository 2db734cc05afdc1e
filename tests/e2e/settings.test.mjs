// The settings window in the real program with the built web UI: it opens from the tray, a
// saved dark theme shows at once, a new fullscreen hotkey works as soon as it is saved while
// the old one no longer does, the settings outlive a restart, and the update buttons walk
// from "available" to "downloaded" to installing against the development service. Exits 77
// (skipped) when the UI or the development service has not been built.
//   node settings.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  clickAt,
  geometry,
  pressKeys,
  trayIcon,
  TRAY_MENU_KEYS,
  waitForPopupMenu,
  waitForTrayIcon,
} from './lib/desktop.mjs';
import { Devserver, devserverProgram } from './lib/devserver.mjs';
import { RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = builtUi(sourceDir);
const devserverPath = devserverProgram(ravo);

const NEW_FULLSCREEN = 'CommandOrControl+Alt+F';
const OFFERED_VERSION = '5.0.2';
// The file the offered archive holds: an AppImage, which installation opens on Linux.
const OFFERED_PAYLOAD = 'Ravo-5.0.2.AppImage';

// Scratch folders: the development service's data and a stand-in for the desktop's opener
// that writes down what it was asked to open.
let scratch;
let devserver;
let devserverBase;
const openerDir = () => path.join(scratch, 'opener');
const openedFile = () => path.join(scratch, 'opened');

async function startDevserver() {
  // It offers no update until a test asks for one, so the background check at start-up finds
  // nothing and the window's own buttons do the work.
  devserver = new Devserver(devserverPath, path.join(scratch, 'devserver'));
  devserverBase = await devserver.listening();
}

async function offerUpdate(offer) {
  const response = await fetch(`${devserverBase}/dev/update-offer`, { method: 'POST', body: JSON.stringify(offer) });
  assert.equal(response.status, 200, await response.text());
}

let app;
let main;
let settings;
let home;
let mainConsole = [];

async function startApp() {
  app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir,
    tray: true,
    home,
    env: { ...(await devserver.updateEnv()), PATH: `${openerDir()}:${process.env.PATH}` },
  });
  home = app.home;
  main = await app.connect(await app.waitForPage((url) => url === 'ravo://app/'));
  // What the main page writes to its console, to know when it has registered the hotkeys.
  mainConsole = [];
  main.client.Runtime.consoleAPICalled(({ args }) => {
    mainConsole.push(args.map((arg) => arg.value ?? arg.description ?? '').join(' '));
  });
  await main.client.Runtime.enable();
  await waitFor('the main view to mount', () => main.evaluate(`document.querySelector('#app')?.childElementCount > 0`));
  await waitForTrayIcon(app);
}

async function stopApp({ keepHome = false } = {}) {
  await settings?.close().catch(() => {});
  await main?.close().catch(() => {});
  settings = null;
  main = null;
  if (!app) return;
  if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
  await app.stop({ keepHome });
  app = null;
}

async function pageUrls() {
  return (await app.pageTargets()).map((target) => target.url);
}

async function openSettingsFromTray() {
  clickAt(app, trayIcon(app).centre, 3);
  await waitForPopupMenu(app);
  pressKeys(app, ...TRAY_MENU_KEYS.settings, 'Return');
  const target = await app.waitForPage((url) => url === 'ravo://app/settings', 20000);
  settings = await app.connect(target);
  // Edits made before the view has loaded the settings would be overwritten by the load.
  await waitFor('the settings view to load', () =>
    settings.evaluate(`document.querySelector('.settings-view')?.dataset.ready === 'true'`),
  );
}

// Clicks an element of the settings page, found by selector.
function click(selector) {
  return settings.evaluate(`(() => {
    const element = document.querySelector(${JSON.stringify(selector)});
    if (!element) throw new Error('no element ' + ${JSON.stringify(selector)});
    element.click();
    return true;
  })()`);
}

function text(selector) {
  return settings.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null`);
}

async function config() {
  return JSON.parse(await readFile(app.configPath, 'utf8'));
}

const isDark = (page) => page.evaluate(`document.documentElement.classList.contains('dark')`);

async function saveAndWait() {
  await click('.save-button');
  await waitFor('the save button to say "Сохранено!"', async () => (await text('.save-button')) === 'Сохранено!', {
    timeoutMs: 15000,
  });
}

// A key press as the keyboard sends it to the focused element: the modifiers go down first.
async function typeCombination(page, modifiers, key, code, keyCode) {
  const bits = { Alt: 1, Control: 2, Meta: 4, Shift: 8 };
  let held = 0;
  const send = (params) => page.client.Input.dispatchKeyEvent(params);
  for (const modifier of modifiers) {
    held |= bits[modifier];
    await send({ type: 'rawKeyDown', key: modifier, code: `${modifier}Left`, modifiers: held });
  }
  await send({ type: 'rawKeyDown', key, code, windowsVirtualKeyCode: keyCode, modifiers: held });
  await send({ type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode, modifiers: held });
  for (const modifier of [...modifiers].reverse()) {
    held &= ~bits[modifier];
    await send({ type: 'keyUp', key: modifier, code: `${modifier}Left`, modifiers: held });
  }
}

// Editor windows on a capture; the hidden one waiting for the next capture is not one of them.
const editorCount = async () => (await pageUrls()).filter((url) => url.startsWith('ravo://app/editor?path=')).length;

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-settings-'));
  await mkdir(openerDir());
  await writeFile(path.join(openerDir(), 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openedFile()}'\n`);
  await chmod(path.join(openerDir(), 'xdg-open'), 0o755);
  await startDevserver();
  await startApp();
});

after(async () => {
  await stopApp();
  devserver?.stop();
  if (process.exitCode) console.error(`--- development service ---\n${devserver?.output}`);
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('the tray menu opens the settings window on its account tab', async () => {
  await openSettingsFromTray();
  const windows = app.x11('xdotool', ['search', '--name', '^Ravo - Настройки$']).trim().split('\n');
  assert.equal(windows.length, 1, 'one window titled "Ravo - Настройки"');
  const { width, height, mapped } = geometry(app, windows[0]);
  assert.deepEqual({ width, height, mapped }, { width: 600, height: 700, mapped: true });
  assert.equal(await text('[data-tab="account"].settings-tab--selected'), 'Аккаунт');
  assert.match(await text('.build-line'), /^Ravo \d+\.\d+\.\d+ \(Build #\d+\) \| /);
  const tabs = await settings.evaluate(`[...document.querySelectorAll('.settings-tab')].map((t) => t.textContent.trim())`);
  assert.deepEqual(tabs, ['Аккаунт', 'Общие', 'Клавиши', 'Видео', 'Разрешения']);
});

test('a dark theme shows only once saved, and is stored', async () => {
  assert.equal(await isDark(settings), false);
  await click('[data-tab="general"]');
  await settings.evaluate(`(() => {
    const select = document.querySelector('select[data-key="theme"]');
    select.value = 'dark';
    select.dispatchEvent(new Event('change'));
    return true;
  })()`);
  await sleep(300);
  assert.equal(await isDark(settings), false, 'choosing a theme changes nothing before saving');

  await saveAndWait();
  assert.equal(await isDark(settings), true);
  assert.equal((await config()).settings.theme, 'dark');
  await waitFor('the button to read "Сохранить" again', async () => (await text('.save-button')) === 'Сохранить', {
    timeoutMs: 5000,
  });
});

test('a new fullscreen hotkey works as soon as it is saved, and the old one no longer does', async () => {
  await click('[data-tab="hotkeys"]');
  const field = '[data-hotkey="screenshot_fullscreen"] input';
  await settings.evaluate(`document.querySelector(${JSON.stringify(field)}).focus()`);
  await typeCombination(settings, ['Control', 'Alt'], 'f', 'KeyF', 70);
  // Stored as the shortcut service takes it, shown as the tray writes it.
  assert.equal(await settings.evaluate(`document.querySelector(${JSON.stringify(field)}).dataset.accelerator`), NEW_FULLSCREEN);
  assert.equal(await settings.evaluate(`document.querySelector(${JSON.stringify(field)}).value`), 'Ctrl+Alt+F');

  const registrations = () => mainConsole.filter((line) => line.includes('Global hotkeys registered successfully')).length;
  const registeredBefore = registrations();
  await saveAndWait();
  assert.equal((await config()).settings.hotkeys.screenshot_fullscreen, NEW_FULLSCREEN);
  await waitFor('the main page to register the saved hotkeys', () => registrations() > registeredBefore, {
    timeoutMs: 15000,
  });

  const editorsBefore = await editorCount();
  app.x11('xdotool', ['key', 'ctrl+shift+3']);
  await sleep(3000);
  assert.equal(await editorCount(), editorsBefore, 'the old fullscreen hotkey opens nothing');

  app.x11('xdotool', ['key', 'ctrl+alt+f']);
  await waitFor('an editor window from the new hotkey', async () => (await editorCount()) === editorsBefore + 1, {
    timeoutMs: 20000,
  });
});

test('the settings outlive a restart of the program', async () => {
  await stopApp({ keepHome: true });
  await startApp();
  await waitFor('the main page to apply the saved dark theme', () => isDark(main), { timeoutMs: 15000 });
  const stored = await main.invoke('get_settings');
  assert.equal(stored.ok, true);
  assert.equal(stored.value.theme, 'dark');
  assert.equal(stored.value.hotkeys?.screenshot_fullscreen, NEW_FULLSCREEN);

  await openSettingsFromTray();
  await waitFor('the hotkey field to show the saved hotkey', async () =>
    (await settings.evaluate(`document.querySelector('[data-hotkey="screenshot_fullscreen"] input').dataset.accelerator`)) === NEW_FULLSCREEN,
  );
});

test('"Проверить обновления" offers the download, and "Скачать" turns it into "Установить"', async () => {
  await offerUpdate({ version: OFFERED_VERSION, payload: OFFERED_PAYLOAD });
  await click('[data-action="check-updates"]');
  await waitFor('the check to answer', async () => (await text('.update-message')) === 'Доступно обновление', {
    timeoutMs: 40000,
  });
  assert.equal(await text('[data-action="download-update"]'), `Скачать v${OFFERED_VERSION}`);

  await click('[data-action="download-update"]');
  await waitFor('the download to finish', async () => (await text('[data-action="install-update"]')) !== null, {
    timeoutMs: 40000,
  });
  assert.equal(await text('[data-action="install-update"]'), `Установить v${OFFERED_VERSION}`);
  assert.equal(await settings.evaluate(`document.querySelector('[data-action="download-update"]') === null`), true);
  const served = await fetch(`${devserverBase}/beta/update-${OFFERED_VERSION}.zip`);
  const downloaded = await readFile(path.join(home, '.config', 'ravo', 'update', 'update.zip'));
  assert.deepEqual(downloaded, Buffer.from(await served.arrayBuffer()));
});

test('"Установить" unpacks the signed update, opens its AppImage and ends the program with 0', async () => {
  await click('[data-action="install-update"]');
  const exited = await waitFor('the program to quit', () => app.exited, { timeoutMs: 30000 });
  assert.deepEqual(exited, { code: 0, signal: null });
  const opened = (await readFile(openedFile(), 'utf8')).trim().split('\n');
  assert.deepEqual(opened, [path.join(home, '.config', 'ravo', 'update', 'payload', OFFERED_PAYLOAD)]);
});
