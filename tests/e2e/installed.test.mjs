// The installed package: /usr/bin/ravo (from `apt-get install ./build/ravo_*.deb`, which
// scripts/test does) run by an ordinary user under Xvfb with a tray host, its web UI found in
// /usr/share/ravo/ui (no RAVO_UI_DIR), the web engine's sandbox on where the machine allows
// it. Tray icon, main page, a capture through `ravo capture fullscreen` opening an editor, and
// autostart writing the installed path. Exits 77 (skipped) when the package from this build is
// not installed.
//   node installed.test.mjs <path of the built ravo> <source dir>
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { scenarioArgs, skip } from './lib/scenario.mjs';
import { waitForTrayIcon } from './lib/desktop.mjs';
import { waitForEditorPainted } from './lib/editor.mjs';

const { ravo: built, sourceDir } = scenarioArgs();
const INSTALLED = '/usr/bin/ravo';
const USER = 'ravo-e2e';

if (!existsSync(INSTALLED)) skip(`${INSTALLED} is not installed (apt-get install ./build/ravo_*.deb)`);
const version = (program) => execFileSync(program, ['--version'], { encoding: 'utf8' });
if (version(INSTALLED) !== version(built)) {
  skip(`${INSTALLED} is ${version(INSTALLED).trim()}, not this build's ${version(built).trim()}`);
}

// An ordinary user to run it: made here when the test runs as root and there is none.
function ordinaryUser() {
  if (process.getuid() !== 0) return null;
  if (spawnSync('id', ['-u', USER]).status !== 0) {
    execFileSync('useradd', ['--no-create-home', '--shell', '/usr/sbin/nologin', USER]);
  }
  const id = (flag) => Number(execFileSync('id', [flag, USER], { encoding: 'utf8' }));
  return { uid: id('-u'), gid: id('-g') };
}
const runAs = ordinaryUser();
const uid = runAs?.uid ?? process.getuid();

// The web engine's sandbox needs user namespaces; where the kernel or the container refuses
// them to this user, it is switched off, as it is for root.
const asUser = runAs ? ['setpriv', `--reuid=${runAs.uid}`, `--regid=${runAs.gid}`, '--clear-groups', '--'] : [];
const probe = spawnSync(asUser[0] ?? 'unshare', [...asUser.slice(1), ...(asUser.length ? ['unshare'] : []), '--user', '--map-root-user', 'true']);
const sandbox = probe.status === 0;
console.log(`# running ${INSTALLED} as uid ${uid}, web engine sandbox ${sandbox ? 'on' : 'off (no user namespaces here)'}`);

let app;
let main;

before(async () => {
  app = await RavoApp.start({
    ravo: INSTALLED,
    sourceDir,
    uiDir: undefined,
    tray: true,
    runAs: runAs ?? undefined,
    env: { RAVO_UI_DIR: undefined, QTWEBENGINE_DISABLE_SANDBOX: sandbox ? undefined : '1' },
  });
});

after(async () => {
  await main?.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
});

test('the tray icon docks and the main page loads the installed UI', async () => {
  await waitForTrayIcon(app);
  main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  await waitFor('the root view to mount', () =>
    main.evaluate(`document.querySelector('#app') !== null && document.querySelector('#app').childElementCount > 0`),
  );
  assert.equal(await main.evaluate('document.title'), 'Ravo');
  const log = await app.log();
  assert.doesNotMatch(log, /Web UI not found/);
  assert.equal(statSync(app.logPath).uid, uid, 'the program runs as the ordinary user');
});

test('ravo capture fullscreen hands over to the running program and opens an editor', async () => {
  const run = await app.runAgain(['capture', 'fullscreen']);
  assert.equal(run.code, 0, run.stderr);
  const file = run.stdout.trim();
  assert.equal(path.dirname(file), path.join(app.home, '.cache', 'ravo'));
  await waitForEditorPainted(app, file);
});

test('autostart starts the installed program', async () => {
  const settings = (await main.invoke('get_settings')).value;
  const saved = await main.invoke('save_settings', { settings: { ...settings, auto_start: true } });
  assert.equal(saved.ok, true, saved.json);
  const entry = await readFile(path.join(app.home, '.config', 'autostart', 'ravo.desktop'), 'utf8');
  assert.match(entry, /^Exec=\/usr\/bin\/ravo$/m);
});
