// The real program tried as a hostile page and as an impatient user: commands refuse file
// paths a page could not open itself, the file service and local-file URLs refuse FIFOs,
// oversized files and links, global shortcuts need a modifier, quick commands answer while
// uploads stall and a selection is open, and quitting ends the program at once with status 0.
//   node hardening.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, open, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { RavoApp, waitFor } from './lib/ravo.mjs';
import { scenarioArgs } from './lib/scenario.mjs';
import { clickAt, pressKeys, trayIcon, waitForPopupMenu, waitForTrayIcon } from './lib/desktop.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = path.join(sourceDir, 'tests', 'e2e', 'fixture-ui');
const realCaptureTool = existsSync(path.join(path.dirname(ravo), 'ravo-screencapture'));
const SECRET = 'secret-outside-the-capture-directory';
// The whole shutdown, from the choice to the process gone.
const QUIT_LIMIT_MS = 2000;

function assertError(reply, expected, what = '') {
  assert.equal(reply.ok, false, `${what}: expected an error, got ${reply.json}`);
  if (expected instanceof RegExp) assert.match(reply.value, expected, what);
  else assert.equal(reply.value, expected, what);
}

// A service that takes connections and never answers: every request to it stalls.
async function silentServer() {
  const sockets = [];
  const server = net.createServer((socket) => sockets.push(socket));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    connections: () => sockets.length,
    close: () => {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

// Started on a home whose config.json holds a token, with the service at `apiBase`.
async function startSignedIn(apiBase, options = {}) {
  const app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir,
    ...options,
    env: { RAVO_API_BASE: apiBase, RAVO_WEB_BASE: apiBase, ...(options.env ?? {}) },
  });
  const page = await app.connect(await app.waitForPage());
  await waitFor('the page to load with its bridge', () =>
    page.evaluate(`document.readyState === 'complete' && window.ravoBridge instanceof Promise`),
  );
  const settings = await page.invoke('get_settings');
  assert.equal(settings.ok, true, settings.json);
  assert.equal((await page.invoke('save_settings', { settings: settings.value })).ok, true);
  const config = JSON.parse(await readFile(app.configPath, 'utf8'));
  config.auth_token = 'e2e-token';
  await writeFile(app.configPath, JSON.stringify(config, null, 2));
  const captureDir = path.join(app.home, '.cache', 'ravo');
  await mkdir(captureDir, { recursive: true });
  return { app, page, captureDir };
}

async function stopRun(run) {
  await run?.page?.close().catch(() => {});
  if (!run?.app) return;
  if (process.exitCode) console.error(`--- ravo output ---\n${run.app.output}\n--- ravo.log ---\n${await run.app.log()}`);
  await run.app.stop();
}

// Starts `count` uploads of a file in the capture directory; none can finish.
async function startStalledUploads(page, captureDir, count) {
  const file = path.join(captureDir, 'stalled.png');
  await writeFile(file, Buffer.alloc(64 * 1024, 7));
  await page.evaluate(`(async () => {
    const bridge = await window.ravoBridge;
    for (let i = 0; i < ${count}; i++) bridge.invoke(900000 + i, 'upload_file', ${JSON.stringify(JSON.stringify({ filePath: file }))});
    return true;
  })()`);
}

// Milliseconds from sending a command to its answer, measured in the page.
async function answerTime(page, command, args = {}) {
  return page.evaluate(`(async () => {
    const bridge = await window.ravoBridge;
    const id = 800000 + Math.floor(Math.random() * 100000);
    const sent = performance.now();
    return await new Promise((resolve) => {
      const onReply = (callId, ok) => {
        if (callId !== id) return;
        bridge.replied.disconnect(onReply);
        resolve({ ok, ms: performance.now() - sent });
      };
      bridge.replied.connect(onReply);
      bridge.invoke(id, ${JSON.stringify(command)}, ${JSON.stringify(JSON.stringify(args))});
    });
  })()`);
}

function captureToolsRunningFor(captureDir) {
  try {
    return execFileSync('pgrep', ['-f', `ravo-screencapture -i -s ${captureDir}`], { encoding: 'utf8' }).trim();
  } catch {
    return '';  // pgrep exits 1 when nothing matches
  }
}

describe('a page and an impatient user', () => {
  let silent;
  let run;
  let outside;

  before(async () => {
    silent = await silentServer();
    run = await startSignedIn(silent.base);
    outside = path.join(run.app.home, 'outside');
    await mkdir(path.join(outside, 'sub'), { recursive: true });
    await writeFile(path.join(outside, 'id_rsa'), SECRET);
    execFileSync('convert', ['-size', '20x10', 'xc:blue', path.join(outside, 'image.png')]);
    execFileSync('convert', ['-size', '20x10', 'xc:red', path.join(run.captureDir, 'shot.png')]);
    await symlink(outside, path.join(run.captureDir, 'L'));
    await symlink(path.join(outside, 'id_rsa'), path.join(run.captureDir, 'key-link'));
  });

  after(async () => {
    await stopRun(run);
    silent?.close();
  });

  test('commands from a page take no file path the page could not open itself', async () => {
    const { page, captureDir } = run;
    const denied = (p) => `Access denied: ${p} is outside the allowed folders`;
    const region = { x: 0, y: 0, width: 5, height: 5 };
    const cases = [
      ['upload_file', { filePath: path.join(outside, 'id_rsa') }],
      ['upload_file', { filePath: `${captureDir}/nosuch/../L/id_rsa` }],
      ['upload_file', { filePath: `${captureDir}/L/id_rsa` }],
      ['upload_file', { filePath: `${captureDir}/key-link` }],
      ['crop_screenshot', { sourcePath: path.join(outside, 'image.png'), region }],
      ['crop_screenshot', { sourcePath: `${captureDir}/L/image.png`, region }],
    ];
    for (const [command, args] of cases) {
      const target = args.filePath ?? args.sourcePath;
      assertError(await page.invoke(command, args), denied(target), `${command} ${target}`);
    }
    assert.equal(silent.connections(), 0, 'a refused upload reached the service');
    // Inside the capture directory the same command runs.
    const crop = await page.invoke('crop_screenshot', { sourcePath: path.join(captureDir, 'shot.png'), region });
    assert.equal(crop.ok, true, crop.json);
    assert.equal(crop.value.success, true, crop.json);
    assert.match(await run.app.log(), /\[WARN\]\[ravo::host::files\] Refused file access: Access denied: .*id_rsa is outside the allowed folders \(command upload_file\)/);
  });

  test('arguments nested too deeply are refused for that call alone', async () => {
    const { page } = run;
    const deep = `{"settings":${'['.repeat(100000)}${']'.repeat(100000)}}`;
    assertError(await page.invoke('save_settings', deep), 'arguments of command save_settings are nested deeper than 256 levels');
    assertError(await page.service('log', deep), 'arguments of service log are nested deeper than 256 levels');
    assert.equal((await page.invoke('get_settings')).ok, true);
  });

  test('the file service and local-file URLs refuse FIFOs, oversized files and links, and never block', async () => {
    const { page, captureDir } = run;
    const fifo = path.join(captureDir, 'pipe.png');
    execFileSync('mkfifo', [fifo]);
    const big = path.join(captureDir, 'big.bin');
    const handle = await open(big, 'w');
    await handle.truncate(65 * 1024 * 1024);
    await handle.close();

    assertError(await page.service('fs.readFile', { path: fifo }), `Cannot read ${fifo}: not a regular file`);
    assertError(await page.service('fs.writeFile', { path: fifo, data: '' }), /^Cannot write .*pipe\.png: /);
    assertError(await page.service('fs.readFile', { path: big }), `Cannot read ${big}: the file is larger than 64 MiB`);
    for (const target of [`${captureDir}/key-link`, `${captureDir}/L/id_rsa`, `${captureDir}/nosuch/../L/id_rsa`]) {
      assertError(await page.service('fs.readFile', { path: target }), `Access denied: ${target} is outside the allowed folders`);
      assertError(await page.service('fs.writeFile', { path: target, data: 'cGxhbnRlZA==' }),
        `Access denied: ${target} is outside the allowed folders`);
    }
    assert.equal(await readFile(path.join(outside, 'id_rsa'), 'utf8'), SECRET);

    const fetched = (p) => page.evaluate(`new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', ${JSON.stringify(`ravofile://local${encodeURI(p)}`)});
      xhr.onload = () => resolve({ status: xhr.status, length: xhr.responseText.length });
      xhr.onerror = () => resolve({ error: true });
      xhr.send();
    })`);
    assert.deepEqual(await fetched(`${captureDir}/key-link`), { error: true });
    assert.deepEqual(await fetched(`${captureDir}/L/id_rsa`), { error: true });
    assert.deepEqual(await fetched(fifo), { error: true });
    // The GUI thread is free: a window service still answers at once.
    assert.equal((await page.service('window.exists', { label: 'main' })).value, true);
  });

  test('a global shortcut needs Control, Alt or Super, or a function key or Print', async () => {
    const { page } = run;
    assert.equal((await page.service('shortcuts.unregisterAll')).ok, true);
    for (const bare of ['A', 'Shift+A', 'Space', 'Shift+7', 'Escape']) {
      assertError(await page.service('shortcuts.register', { accelerators: [bare] }),
        `Invalid accelerator \`${bare}\`: a global shortcut needs Control, Alt or Super, unless its key is a function key or Print`,
        bare);
    }
    const fine = await page.service('shortcuts.register', { accelerators: ['F9', 'PrintScreen', 'Shift+F8', 'Super+K'] });
    assert.equal(fine.ok, true, fine.json);
    assert.equal((await page.service('shortcuts.unregisterAll')).ok, true);
  });

  test('quick commands answer while eight uploads stall and a selection is open; quitting ends it all at once', async () => {
    const { app, page, captureDir } = run;
    await startStalledUploads(page, captureDir, 8);
    await waitFor('the uploads to reach the service', () => silent.connections() >= 8, { timeoutMs: 20000 });
    await page.evaluate(`(async () => {
      const bridge = await window.ravoBridge;
      bridge.invoke(700001, 'capture_region_interactive', '{}');
      return true;
    })()`);
    if (realCaptureTool) {
      await waitFor('the selection overlay', () => captureToolsRunningFor(captureDir) !== '', { timeoutMs: 20000 });
    }
    for (const [command, args] of [['get_settings', {}], ['get_temp_path', { extension: 'png' }], ['get_upload_history', {}]]) {
      const { ok, ms } = await answerTime(page, command, args);
      assert.equal(ok, true, command);
      console.log(`# ${command} answered in ${ms.toFixed(1)} ms with the uploads and the selection running`);
      assert.ok(ms < 1000, `${command} took ${ms} ms`);
    }

    const quitAt = Date.now();
    await page.service('process.exit', { code: 0 }).catch(() => {});
    const exited = await waitFor('ravo to exit', () => app.exited, { timeoutMs: 30000, intervalMs: 20 });
    const took = Date.now() - quitAt;
    console.log(`# quit took ${took} ms with eight stalled uploads and an open selection`);
    assert.deepEqual(exited, { code: 0, signal: null });
    assert.ok(took < QUIT_LIMIT_MS, `quitting took ${took} ms`);
    assert.equal(captureToolsRunningFor(captureDir), '', 'the selection outlived the program');
  });
});

describe('quitting from the tray during stalled uploads', () => {
  let silent;
  let run;

  before(async () => {
    silent = await silentServer();
    run = await startSignedIn(silent.base, { tray: true });
  });

  after(async () => {
    await stopRun(run);
    silent?.close();
  });

  test('"Выйти" ends the program within the limit with status 0', async () => {
    const { app, page, captureDir } = run;
    await waitForTrayIcon(app);
    await startStalledUploads(page, captureDir, 3);
    await waitFor('the uploads to reach the service', () => silent.connections() >= 3, { timeoutMs: 20000 });
    clickAt(app, trayIcon(app).centre, 3);
    await waitForPopupMenu(app);
    pressKeys(app, 'Up');
    const quitAt = Date.now();
    try {
      pressKeys(app, 'Return');
    } catch (error) {
      // The display goes with the program, sometimes before xdotool lets go of the key.
      if (!String(error.message).includes('X connection')) throw error;
    }
    const exited = await waitFor('ravo to exit', () => app.exited, { timeoutMs: 30000, intervalMs: 20 });
    const took = Date.now() - quitAt;
    console.log(`# quit from the tray took ${took} ms with three stalled uploads`);
    assert.deepEqual(exited, { code: 0, signal: null });
    assert.ok(took < QUIT_LIMIT_MS, `quitting took ${took} ms`);
    assert.match(await app.log(), /\[INFO\]\[ravo::app::menu\] Tray menu event: quit$/m);
  });
});
