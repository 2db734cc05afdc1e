// The built web UI (ui/dist) in the real program: its bundles load over ravo://, the root view
// mounts in the hidden main window, and the page's start-up reaches the core through the
// bridge. Exits 77 (skipped) when the UI has not been built.
//   node real_ui.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = builtUi(sourceDir);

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
