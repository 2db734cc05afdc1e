// Global shortcuts through the desktop portal, in the real desktop program with the built web
// UI under a headless Wayland session: a stand-in GlobalShortcuts backend (the machine has no
// real one for sway) binds the main page's hotkeys, and its press of the full-screen hotkey
// makes a capture through the Screenshot portal that opens in an editor window. Exits 77
// (skipped) when the UI has not been built.
//   node shortcuts.test.mjs <path of ravo> <source dir> <stand-in backend>
import assert from 'node:assert/strict';
import { readdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { PAGE_ORIGIN, RavoApp, waitFor } from '../e2e/lib/ravo.mjs';
import { builtUi } from '../e2e/lib/scenario.mjs';

const [ravo, sourceDir, standIn] = process.argv.slice(2);
const uiDir = builtUi(sourceDir);
const here = path.dirname(new URL(import.meta.url).pathname);
const EDITOR_URL = `${PAGE_ORIGIN}editor?path=`;
const BUS_NAME = 'org.freedesktop.impl.portal.desktop.ravostandin';

let app;
let main;

before(async () => {
  app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir,
    wayland: [
      '--portal', path.join(here, 'stand-ins', 'global-shortcuts-stand-in.portal'),
      '--start', `${standIn} ${BUS_NAME} "$RAVO_SESSION_DIR/shortcut-press"`,
      '--start', path.join(here, 'stand-ins', 'tray-click'),
    ],
  });
  main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
});

after(async () => {
  await main?.close().catch(() => {});
  if (app) {
    if (process.exitCode) {
      console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
      // The session's own logs: the stand-in backend's and the portal's.
      const logs = path.join(app.session, 'logs');
      for (const name of await readdir(logs).catch(() => [])) {
        if (name.startsWith('start-') || name === 'portal.log') {
          console.error(`--- ${name} ---\n${(await readFile(path.join(logs, name), 'utf8')).slice(-4000)}`);
        }
      }
    }
    await app.stop();
  }
});

test('the hotkeys tab is not needed: the shortcuts go through the portal', async () => {
  assert.equal((await main.service('shortcuts.road')).value, 'portal');
  await waitFor('the desktop to bind the four hotkeys', async () =>
    (await app.log()).includes('Global shortcuts bound through the desktop portal: 4'),
  );
  // Which four: the stand-in backend logs each shortcut the program asked it to bind.
  const logs = path.join(app.session, 'logs');
  let standInLog = '';
  for (const name of await readdir(logs)) {
    if (name.startsWith('start-')) standInLog += await readFile(path.join(logs, name), 'utf8');
  }
  const bound = [...standInLog.matchAll(/^stand-in: bound (\S+) \(/gm)].map((m) => m[1]);
  assert.deepEqual([...new Set(bound)].sort(), [
    'CommandOrControl+Shift+3',
    'CommandOrControl+Shift+4',
    'CommandOrControl+Shift+5',
    'CommandOrControl+Shift+7',
  ]);
});

test('the desktop pressing the full-screen hotkey opens the capture in an editor', async () => {
  await writeFile(path.join(app.session, 'shortcut-press'), 'CommandOrControl+Shift+3\n');
  const editor = await waitFor(
    'an editor window with the capture',
    async () => (await app.pageTargets()).find((t) => t.url.startsWith(EDITOR_URL)),
    { timeoutMs: 30000 },
  );
  const file = decodeURIComponent(new URL(editor.url).searchParams.get('path'));
  assert.equal(path.dirname(file), path.join(app.home, '.cache', 'ravo'));
  const png = await readFile(file);
  // A PNG of the whole 1920x1080 output: the header's width and height.
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1920, 1080]);
  assert.match(await app.log(), /Global shortcut pressed: CommandOrControl\+Shift\+3/);
});

// The windows of the compositor's tree (sway's get_tree) that show something: views with a size.
function views(node, found = []) {
  if ((node.type === 'con' || node.type === 'floating_con') && node.pid) found.push(node);
  for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) views(child, found);
  return found;
}

// Clicks the tray icon (the tray-click stand-in) and answers the compositor's tree after it.
async function clickTray() {
  const tree = path.join(app.session, 'tray-click.tree');
  await rm(tree, { force: true });
  await writeFile(path.join(app.session, 'tray-click'), '');
  const text = await waitFor('the tray click to be made', async () => readFile(tree, 'utf8').catch(() => null), {
    timeoutMs: 15000,
  });
  return JSON.parse(text);
}

// Wayland gives a program no say over where its windows go: the main window opens where the
// compositor puts it, wholly on the output, and the tray's second click hides it again.
test('a tray click shows the main window where the compositor puts it; a second hides it', async () => {
  const mainWindow = (tree) => views(tree).filter((view) => view.name === 'Ravo' && view.visible);
  let shown = mainWindow(await clickTray());
  assert.equal(shown.length, 1, 'the main window is on screen');
  const { x, y, width, height } = shown[0].rect;
  assert.ok(width > 0 && height > 0 && x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080,
    JSON.stringify(shown[0].rect));
  assert.equal(await main.evaluate('document.visibilityState'), 'visible');
  // Its app_id names the installed menu entry, so the desktop finds its icon and name.
  assert.equal(shown[0].app_id, 'app.ravo.Ravo');

  shown = mainWindow(await clickTray());
  assert.deepEqual(shown, []);
  await waitFor('the main page to be hidden', async () => (await main.evaluate('document.visibilityState')) === 'hidden');
});
