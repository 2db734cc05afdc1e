// The built web UI (ui/dist) in the real program: its bundles load over ravo://, the root view
// mounts in the hidden main window, and the page's start-up reaches the core through the
// bridge. Exits 77 (skipped) when the UI has not been built.
//   node real_ui.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { RavoApp, waitFor } from './lib/ravo.mjs';

const [ravo, sourceDir] = process.argv.slice(2);
if (!ravo || !sourceDir) {
  console.error('usage: node real_ui.test.mjs <path of ravo> <source dir>');
  process.exit(2);
}
const uiDir = path.join(sourceDir, 'ui', 'dist');
if (!existsSync(path.join(uiDir, 'index.html'))) {
  console.log(`SKIPPED: ${uiDir}/index.html does not exist; build the UI first (cd ui && npm run build)`);
  process.exit(77);
}

let app;
let page;

before(async () => {
  app = await RavoApp.start({ ravo, sourceDir, uiDir });
  page = await app.connect(await app.waitForPage((url) => url === 'ravo://app/'));
});

after(async () => {
  await page?.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
});

test('the main window\'s page mounts the UI and loads the settings through the bridge', async () => {
  await waitFor('the root view to mount', () =>
    page.evaluate(`document.querySelector('#app') !== null && document.querySelector('#app').childElementCount > 0`),
  );
  assert.equal(await page.evaluate(`document.querySelector('#app') !== null`), true);
  assert.equal(await page.evaluate('document.title'), 'Ravo');
  await waitFor('the page to load the settings', async () =>
    (await app.log()).includes('[INFO][ravo::commands::settings] Loading settings'),
  );
});
