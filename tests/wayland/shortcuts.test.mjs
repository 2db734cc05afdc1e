// Global shortcuts through the desktop portal, in the real desktop program with the built web
// UI under a headless Wayland session: a stand-in GlobalShortcuts backend (the machine has no
// real one for sway) binds the main page's hotkeys, and its press of the full-screen hotkey
// makes a capture through the Screenshot portal that opens in an editor window. Exits 77
// (skipped) when the UI has not been built.
//   node shortcuts.test.mjs <path of ravo> <source dir> <stand-in backend>
import assert from 'node:assert/strict';
import { readdir, readFile, writeFile } from 'node:fs/promises';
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
  await waitFor('the desktop to bind the three hotkeys', async () =>
    (await app.log()).includes('Global shortcuts bound through the desktop portal: 3'),
  );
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
