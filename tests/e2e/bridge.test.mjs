// The desktop host end to end with a stand-in UI: the main window, its page's bridge to
// the core and to the shell services, the ravo:// scheme and the page's navigation limits.
//   node bridge.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cp, mkdir, mkdtemp, rm, stat, readFile, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { RavoApp, waitFor } from './lib/ravo.mjs';
import { scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();

const SECRET = 'secret-outside-the-ui-folder';
// A 2x2 RGBA PNG.
const TINY_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR42mP4z8AAQg0MMAYAPlkG+70LYWUAAAAASUVORK5CYII=';
const DEFAULT_SETTINGS_JSON =
  '{"auto_start":false,"show_notifications":true,"copy_link_to_clipboard":true,' +
  '"hotkey_screenshot":"CommandOrControl+Shift+1","hotkey_fullscreen":"CommandOrControl+Shift+2",' +
  '"hotkey_video":"CommandOrControl+Shift+3","image_quality":90,"storage_type":"ravo",' +
  '"theme":"system","language":"ru","show_in_taskbar":false}';

let scratch;
let app;
let page;

// The main window's X11 window: the 660-wide one among those named "Ravo" (Qt also keeps a
// 1x1 client-leader window of the same name).
function mainWindow() {
  const ids = app.x11('xdotool', ['search', '--name', '^Ravo$']).trim().split('\n');
  for (const id of ids) {
    const info = app.x11('xwininfo', ['-id', id]);
    if (/Width: 660\b/.test(info)) return { id, info, props: app.x11('xprop', ['-id', id]) };
  }
  throw new Error(`no 660 px wide window named Ravo among ${ids.join(', ')}`);
}

async function logLines(pattern) {
  return (await app.log()).split('\n').filter((line) => pattern.test(line));
}

before(async () => {
  // The UI folder is a copy of the fixture with a link pointing out of it, next to a file
  // the page must never read.
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-ui-'));
  const uiDir = path.join(scratch, 'ui');
  await cp(path.join(sourceDir, 'tests', 'e2e', 'fixture-ui'), uiDir, { recursive: true });
  await writeFile(path.join(scratch, 'outside.txt'), SECRET);
  await symlink(path.join(scratch, 'outside.txt'), path.join(uiDir, 'escape.txt'));
  // A stand-in browser opener that records what it is asked to open.
  const bin = path.join(scratch, 'bin');
  await mkdir(bin);
  await writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(scratch, 'opened.txt')}'\n`, {
    mode: 0o755,
  });

  app = await RavoApp.start({ ravo, sourceDir, uiDir, env: { PATH: `${bin}:${process.env.PATH}` } });
  const target = await app.waitForPage();
  page = await app.connect(target);
});

after(async () => {
  await page?.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

describe('start-up', () => {
  // No tray host runs here, so the main window is the one way to the program: it is shown.
  test('with no tray host the main window is shown and loads its page, with the bridge ready', async () => {
    assert.equal(await page.evaluate('location.href'), 'ravo://app/');
    assert.equal(await page.evaluate('window.ravoBridge.then((b) => b.windowLabel)'), 'main');
    assert.equal(await page.evaluate('window.bridgeBeforePageScripts'), true);
    // A module script with crossorigin, as Vite emits them, ran.
    assert.equal(await page.evaluate('window.fixtureModuleLoaded === true'), true);
    assert.equal(await page.evaluate('document.visibilityState'), 'visible');
    const log = await app.log();
    assert.match(log, /\[INFO\]\[ravo::app\] Ravo application starting\.\.\./);
    assert.match(log, /\[INFO\]\[ravo::app\] App data directory: ".*app\.ravo\.desktop"/);
    assert.match(log, /\[INFO\]\[ravo::app\] No tray host: showing the main window instead$/m);
  });

  test('the main window is shown, frameless, 660 x 270, fixed size, out of the task bar', () => {
    const { info, props } = mainWindow();
    assert.match(info, /Map State: IsViewable/);
    assert.match(info, /Height: 270\b/);
    assert.match(props, /^WM_NAME\(STRING\) = "Ravo"$/m);
    // Motif hints: flags 0x2 (decorations given), decorations 0.
    assert.match(props, /^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\w+, 0x0,/m);
    assert.match(props, /minimum size: 660 by 270/);
    assert.match(props, /maximum size: 660 by 270/);
    assert.match(props, /^_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/m);
  });
});

describe('a start-up that cannot log', () => {
  test('stops with a message on standard error and a non-zero status', async () => {
    // The data home is a file, so the log directory cannot be created.
    const blocker = path.join(scratch, 'not-a-directory');
    await writeFile(blocker, '');
    const run = spawnSync(ravo, [], {
      env: { PATH: process.env.PATH, HOME: scratch, XDG_DATA_HOME: blocker },
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /^ravo: cannot open the log file: .*ravo\.log/m);
    assert.equal(run.stdout, '');
  });
});

describe('closing the main window', () => {
  // Runs while the page's history is one entry long: only then may a page close its window.
  test('a close request hides main, every time, and its page lives on', async () => {
    for (const expected of [1, 2]) {
      await page.evaluate('window.close()');
      await waitFor(`close log line ${expected}`, async () => {
        const lines = await logLines(/\[INFO\]\[ravo::app\] Main window hidden \(close intercepted\)$/);
        return lines.length === expected;
      });
    }
    const current = await page.service('window.current');
    assert.deepEqual(current.value, { label: 'main' });
    assert.match(mainWindow().info, /Map State: IsUnMapped/);
  });
});

describe('core commands through the bridge', () => {
  test('get_settings answers the defaults in record order, exactly once', async () => {
    const reply = await page.invoke('get_settings', { extra: 'ignored' }, { settleMs: 500 });
    assert.equal(reply.ok, true);
    assert.equal(reply.json, DEFAULT_SETTINGS_JSON);
    assert.equal(reply.replies, 1);
  });

  test('refused invocations answer one error text', async () => {
    const cases = [
      { name: 'nope', args: {}, error: 'Command nope not found' },
      { name: 'Get_Settings', args: {}, error: 'Command Get_Settings not found' },
      { name: 'get_settings', args: '[1, 2]', error: /must be a JSON object/ },
      { name: 'get_settings', args: '{"unterminated', error: /must be a JSON object/ },
      { name: 'save_settings', args: {}, error: /^invalid args `settings` for command `save_settings`: / },
    ];
    for (const { name, args, error } of cases) {
      const reply = await page.invoke(name, args, { settleMs: 200 });
      assert.equal(reply.ok, false, `${name} ${JSON.stringify(args)}`);
      assert.equal(typeof reply.value, 'string', 'the error travels as a JSON string');
      if (error instanceof RegExp) assert.match(reply.value, error);
      else assert.equal(reply.value, error);
      assert.equal(reply.replies, 1);
    }
  });

  test('save_settings writes config.json for its owner only; get_settings reads it back', async () => {
    const settings = {
      ...JSON.parse(DEFAULT_SETTINGS_JSON),
      theme: 'dark',
      language: 'en',
      image_quality: 75,
      show_in_taskbar: true,
    };
    const saved = await page.invoke('save_settings', { settings });
    assert.deepEqual({ ok: saved.ok, json: saved.json }, { ok: true, json: 'true' });

    const mode = (await stat(app.configPath)).mode & 0o777;
    assert.equal(mode.toString(8), '600');
    const lines = (await readFile(app.configPath, 'utf8')).split('\n');
    assert.deepEqual(lines.slice(0, 5), [
      '{',
      '  "auth_token": null,',
      '  "settings": {',
      '    "auto_start": false,',
      '    "show_notifications": true,',
    ]);

    const read = await page.invoke('get_settings');
    assert.equal(read.json, JSON.stringify(settings));
  });

  test('a settings record over 256 KiB is refused and the saved one stays as it was', async () => {
    const before = await readFile(app.configPath, 'utf8');
    const settings = { ...JSON.parse(DEFAULT_SETTINGS_JSON), notes: 'n'.repeat(256 * 1024) };
    const size = Buffer.byteLength(JSON.stringify(settings));
    const reply = await page.invoke('save_settings', { settings });
    assert.equal(reply.ok, false);
    assert.equal(reply.value, `Settings not saved: the record is ${size} bytes, more than the 256 KiB allowed`);
    assert.equal(await readFile(app.configPath, 'utf8'), before);
  });

  test('compose_screenshot writes only where the page may: an allowed source does not carry its target out', async () => {
    const captureDir = path.join(app.home, '.cache', 'ravo');
    await mkdir(captureDir, { recursive: true });
    const source = path.join(captureDir, 'bridge-shot.png');
    await writeFile(source, Buffer.from(TINY_PNG, 'base64'));
    const outside = path.join(scratch, 'composed-outside.png');
    const refused = await page.invoke('compose_screenshot', { sourcePath: source, targetPath: outside });
    assert.equal(refused.ok, false);
    assert.equal(refused.value, `Access denied: ${outside} is outside the allowed folders`);
    await assert.rejects(stat(outside), { code: 'ENOENT' });

    const inside = path.join(captureDir, 'composed.png');
    const composed = await page.invoke('compose_screenshot', { sourcePath: source, targetPath: inside });
    assert.equal(composed.ok, true, composed.json);
    assert.deepEqual(await readFile(inside), await readFile(source));
  });

  test('a page\'s path reaches every log line escaped, whichever module logs it', async () => {
    const captureDir = path.join(app.home, '.cache', 'ravo');
    const stamp = Date.now();
    const forged = `${captureDir}/x${stamp}\n[2026-01-01][00:00:00][ERROR][ravo::app] forged ${stamp}.png`;
    const reply = await page.invoke('compose_screenshot', { sourcePath: forged, targetPath: path.join(captureDir, 'y.png') });
    assert.equal(reply.ok, true, reply.json);
    assert.equal(JSON.parse(reply.json).success, false);
    const log = await app.log();
    assert.ok(log.includes(`Composing screenshot: ${captureDir}/x${stamp}\\n[2026-01-01][00:00:00][ERROR][ravo::app] forged ${stamp}.png`),
      'the path is logged on one line, its break escaped');
    assert.ok(!log.includes(`\n[2026-01-01][00:00:00][ERROR][ravo::app] forged ${stamp}`), 'no forged record');
  });

  test('set_skip_taskbar moves the main window into the task bar and out again', async () => {
    for (const skip of [false, true]) {
      const reply = await page.invoke('set_skip_taskbar', { skip });
      assert.deepEqual({ ok: reply.ok, json: reply.json }, { ok: true, json: 'null' });
      const state = mainWindow().props.match(/^_NET_WM_STATE\(ATOM\) = (.*)$/m)?.[1] ?? '';
      assert.equal(state.includes('_NET_WM_STATE_SKIP_TASKBAR'), skip, `skip=${skip}: ${state}`);
    }
  });
});

describe('shell services through the bridge', () => {
  test('log writes into ravo.log at info and above, under a webview target', async () => {
    const stamp = Date.now();
    const calls = [
      { args: { level: 3, message: `info ${stamp}`, target: 'e2e' }, line: `[INFO][webview:e2e] info ${stamp}` },
      { args: { level: 5, message: `error ${stamp}` }, line: `[ERROR][webview] error ${stamp}` },
      { args: { level: 4, message: `odd ${stamp}`, target: 'a b\nc' }, line: `[WARN][webview:a_b_c] odd ${stamp}` },
      { args: { level: 2, message: `debug ${stamp}` }, line: null },
    ];
    for (const { args } of calls) {
      const reply = await page.service('log', args);
      assert.deepEqual({ ok: reply.ok, json: reply.json }, { ok: true, json: 'null' });
    }
    const log = await app.log();
    for (const { line } of calls.filter((c) => c.line)) assert.ok(log.includes(line), `missing: ${line}`);
    assert.ok(!log.includes(`debug ${stamp}`), 'debug records are below the lowest level');
  });

  test('bad service calls answer an error text', async () => {
    const cases = [
      { name: 'nope', args: {}, error: 'Unknown service: nope' },
      { name: 'log', args: { level: 0, message: 'x' }, error: 'log level must be 1 to 5, got 0' },
      { name: 'log', args: { level: 3 }, error: /^invalid args `message` for command `log`: / },
      { name: 'log', args: '"text"', error: /must be a JSON object/ },
      { name: 'window.hide', args: { label: 'nope' }, error: 'window `nope` not found' },
    ];
    for (const { name, args, error } of cases) {
      const reply = await page.service(name, args, { settleMs: 200 });
      assert.equal(reply.ok, false, `${name} ${JSON.stringify(args)}`);
      if (error instanceof RegExp) assert.match(reply.value, error);
      else assert.equal(reply.value, error);
      assert.equal(reply.replies, 1);
    }
  });

  test('window.send refuses the events only the program sends', async () => {
    for (const event of ['tray-action', 'shortcut', 'open-editor', 'settings-saved', 'upload-progress', 'recording-failed']) {
      const reply = await page.service('window.send', { label: 'main', event, payload: 'settings' }, { settleMs: 100 });
      assert.equal(reply.ok, false, event);
      assert.equal(reply.value, `event \`${event}\` is sent only by the program`);
      assert.equal(reply.replies, 1);
    }
    assert.match(await app.log(), /\[WARN\]\[ravo::host::windows\] Refused a page's event tray-action: only the program sends it/);
    const page_event = await page.service('window.send', { label: 'main', event: 'editor-ready', payload: 'x' });
    assert.deepEqual({ ok: page_event.ok, json: page_event.json }, { ok: true, json: 'null' });
  });

  test('window.current names the page\'s window and window.hide hides it', async () => {
    assert.deepEqual((await page.service('window.current')).value, { label: 'main' });
    // Shown first, so the hide below has something to do.
    assert.equal((await page.service('window.show', { label: 'main' })).ok, true);
    await waitFor('main mapped', async () => /Map State: IsViewable/.test(mainWindow().info));
    const hidden = await page.service('window.hide', {});
    assert.deepEqual({ ok: hidden.ok, json: hidden.json }, { ok: true, json: 'null' });
    assert.deepEqual((await page.service('window.hide', { label: 'main' })).ok, true);
    assert.match(mainWindow().info, /Map State: IsUnMapped/);
  });
});

describe('the ravo scheme and the page\'s limits', () => {
  // Navigates the main page and waits until the new document has loaded (a failed load
  // leaves an error page, which is not waited for).
  async function navigate(url) {
    const { Page, Network } = page.client;
    await Promise.all([Page.enable(), Network.enable()]);
    const responses = [];
    const onResponse = ({ response }) => responses.push(response);
    page.client.on('Network.responseReceived', onResponse);
    try {
      const result = await Page.navigate({ url });
      if (!result.errorText) {
        await waitFor(`${url} to load`, async () => (await page.evaluate('document.readyState')) === 'complete');
      }
      return { ...result, response: responses.find((r) => r.url === url) };
    } finally {
      page.client.removeListener('Network.responseReceived', onResponse);
    }
  }

  test('files are served with their type; other paths answer index.html for the router', async () => {
    const script = await navigate('ravo://app/assets/fixture.js');
    assert.equal(script.response?.mimeType, 'text/javascript');

    const route = await navigate('ravo://app/editor/deep?path=%2Ftmp%2Fa.png');
    assert.equal(route.errorText, undefined);
    assert.equal(route.response?.mimeType, 'text/html');
    assert.equal(await page.evaluate('document.title'), 'Ravo e2e fixture');
    assert.equal(await page.evaluate('location.pathname + location.search'), '/editor/deep?path=%2Ftmp%2Fa.png');
    // Each new document gets its bridge again, before its own scripts.
    assert.equal(await page.evaluate('window.bridgeBeforePageScripts'), true);
    assert.equal(await page.evaluate('window.ravoBridge.then((b) => b.windowLabel)'), 'main');
    assert.equal((await page.invoke('get_settings')).ok, true);
  });

  test('a link out of the UI folder is refused', async () => {
    const escaped = await navigate('ravo://app/escape.txt');
    assert.ok(escaped.errorText, 'the load fails');
    const body = await page.evaluate(`document.documentElement?.outerHTML ?? ''`);
    assert.ok(!body.includes(SECRET));
  });

  test('the page cannot navigate to another scheme or open windows', async () => {
    await navigate('ravo://app/');
    await page.evaluate(`location.href = 'http://127.0.0.1:9/elsewhere'`);
    await page.evaluate(`location.href = 'file:///etc/hostname'`);
    await sleep(1000);
    assert.equal(await page.evaluate('location.href'), 'ravo://app/');
    await page.evaluate(`void window.open('ravo://app/other')`);
    await sleep(500);
    assert.deepEqual((await app.pageTargets()).map((t) => t.url), ['ravo://app/']);
    assert.equal(await page.evaluate('window.fixtureModuleLoaded === true'), true);
    const log = await app.log();
    assert.match(log, /\[WARN\]\[ravo::host::page\] Refused navigation to http:\/\/127\.0\.0\.1:9\/elsewhere \(page\)/);
    assert.match(log, /Refused a window opened by the page/);
    // The web address went to the browser; the file address went nowhere.
    const opened = await waitFor('the browser opener to run', () =>
      readFile(path.join(scratch, 'opened.txt'), 'utf8').catch(() => null),
    );
    assert.equal(opened, 'http://127.0.0.1:9/elsewhere\n');
  });
});
