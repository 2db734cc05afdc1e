// The command line against the real program with the built web UI: one program per session (a
// second `ravo` hands over and exits 0, the first shows its main window), `ravo capture
// fullscreen` opening the editor in the running program, wrong arguments, two starts at the same
// moment, a stale socket from a crash and a foreign file in the socket's place. Each program runs
// on its own home and runtime folder, so scenarios never find each other's program.
// Exits 77 (skipped) when the UI has not been built.
//   node cli.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';
import { geometry, trayIcon, waitForTrayIcon } from './lib/desktop.mjs';
import { waitForEditorPainted } from './lib/editor.mjs';
import { decodePng, pixelAt } from './lib/png.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = builtUi(sourceDir);
const USAGE = /^usage: ravo /m;

async function dump(app) {
  if (app && process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
}

// The main window by its title: with the real UI the sign-in window and the waiting editor are
// top-level windows of the program too. Exactly one: a second program would show a second.
function mainWindow(app) {
  const ids = app.x11('xdotool', ['search', '--name', '^Ravo$']).trim().split('\n').filter(Boolean);
  const windows = ids.map((id) => ({ id, ...geometry(app, id) })).filter((w) => !w.overrideRedirect && w.width >= 100);
  assert.equal(windows.length, 1, `one main window, found ${JSON.stringify(windows)}`);
  return windows[0];
}

async function waitForMainMapped(app) {
  return waitFor('the main window to be shown', () => mainWindow(app).mapped, { timeoutMs: 15000 });
}

function socketDir(home) {
  return path.join(home, 'runtime', 'ravo');
}

describe('with the program running', () => {
  let app;

  before(async () => {
    app = await RavoApp.start({ ravo, sourceDir, uiDir, tray: true });
    await app.waitForPage((url) => url === PAGE_ORIGIN);
    await waitForTrayIcon(app);
  });

  after(async () => {
    await dump(app);
    await app?.stop();
  });

  test('a second ravo exits 0 and the first shows its main window; no second icon', async () => {
    // Windows come and go while the page starts; xdotool may trip over one that just went.
    await waitFor('the main window, hidden', () => mainWindow(app).mapped === false);
    const second = await app.runAgain([]);
    assert.deepEqual({ code: second.code, stdout: second.stdout, stderr: second.stderr }, { code: 0, stdout: '', stderr: '' });
    await waitForMainMapped(app);
    assert.ok(trayIcon(app), 'one tray icon');
    assert.equal(app.exited, null);
    assert.match(await app.log(), /\[INFO\]\[ravo::cli\] Showing the main window for another start$/m);
  });

  test('ravo capture fullscreen opens the capture in an editor of the running program', async () => {
    const run = await app.runAgain(['capture', 'fullscreen']);
    assert.equal(run.code, 0, run.stderr);
    const file = run.stdout.trim();
    assert.equal(path.dirname(file), path.join(app.home, '.cache', 'ravo'));
    assert.match(path.basename(file), /^[0-9a-f-]{36}\.png$/);
    await waitForEditorPainted(app, file);
    assert.match(await app.log(), /\[INFO\]\[ravo::cli\] Command-line capture saved to: /);
  });

  test('ravo capture fullscreen never captures the program itself; its shown windows come back after', async () => {
    const pixelsOver = async (file, { x, y, width, height }) => {
      const image = decodePng(await readFile(file));
      const points = [];
      for (const [fx, fy] of [[0.25, 0.25], [0.5, 0.5], [0.75, 0.5], [0.5, 0.8]]) {
        points.push(pixelAt(image, Math.floor(x + fx * width), Math.floor(y + fy * height)));
      }
      return points;
    };
    // The main panel shown by a second start, then a capture while it is on the screen.
    await app.runAgain([]);
    await waitForMainMapped(app);
    const panel = mainWindow(app);
    const withPanel = await app.runAgain(['capture', 'fullscreen']);
    assert.equal(withPanel.code, 0, withPanel.stderr);
    await waitForMainMapped(app);
    assert.match(await app.log(), /Hid \d+ window\(s\) of Ravo for the capture/);
    // The same place with the panel gone: what lies beneath it.
    app.x11('xdotool', ['windowunmap', '--sync', panel.id]);
    const without = await app.runAgain(['capture', 'fullscreen']);
    assert.equal(without.code, 0, without.stderr);
    assert.deepEqual(await pixelsOver(withPanel.stdout.trim(), panel), await pixelsOver(without.stdout.trim(), panel));
  });

  test('every window names the installed menu entry in WM_CLASS, so docks find its icon', async () => {
    // The program's process by its main window; its other windows carry the same one.
    const pid = app.x11('xprop', ['-id', mainWindow(app).id, '_NET_WM_PID']).match(/= (\d+)/)[1];
    const ids = app.x11('xdotool', ['search', '--pid', pid]).trim().split('\n').filter(Boolean);
    // The main window and the editor the capture above opened, at least.
    const named = ids
      .map((id) => ({ id, title: app.x11('xdotool', ['getwindowname', id]).trim(), geometry: geometry(app, id) }))
      .filter((w) => !w.geometry.overrideRedirect && w.geometry.width >= 100);
    assert.ok(named.length >= 2, `the program's windows: ${JSON.stringify(named)}`);
    for (const window of named) {
      const wmClass = app.x11('xprop', ['-id', window.id, 'WM_CLASS']).trim();
      assert.equal(wmClass, 'WM_CLASS(STRING) = "app.ravo.Ravo", "Ravo"', window.title);
    }
  });

  test('a monitor that does not exist fails with the reason and status 1', async () => {
    const run = await app.runAgain(['capture', 'fullscreen', '--monitor', '7']);
    assert.equal(run.code, 1);
    assert.equal(run.stdout, '');
    assert.notEqual(run.stderr.trim(), '');
  });

  test('wrong arguments: a usage line and status 2, handed to nobody', async () => {
    // The usage line is the first line of the help; a wrong start prints the reason above it.
    const usage = (await app.runAgain(['--help'])).stdout.split('\n')[0];
    assert.match(usage, USAGE);
    const cases = [
      [['capture', 'windows'], "unknown capture kind 'windows'"],
      [['capture', 'window', '--monitor', '1'], '--monitor goes with capture fullscreen only'],
      [['capture', 'region', '--active'], '--active goes with capture window only'],
      [['capture', 'fullscreen', '--text'], '--text goes with capture region only'],
      [['capture', 'region', '--delay', '601'], '--delay is at most 600 seconds'],
      [['capture', 'window', '--delay'], '--delay needs a number'],
      [['pin'], 'pin needs one image file'],
      [['text'], 'text needs one picture file'],
      [['snap'], "unknown command 'snap'"],
      [['upload'], 'upload needs at least one file'],
      [['record'], 'record needs start, stop, toggle, pause or resume'],
      [['--monitor', '1'], "unknown option '--monitor'"],
    ];
    for (const [args, reason] of cases) {
      const run = await app.runAgain(args, { timeoutMs: 20000 });
      assert.deepEqual(
        { code: run.code, stdout: run.stdout, stderr: run.stderr },
        { code: 2, stdout: '', stderr: `ravo: ${reason}\n${usage}\n` },
        args.join(' '),
      );
    }
    assert.equal(app.exited, null, 'the running program goes on');
  });

  test('--version and --help answer without the running program', async () => {
    const version = await app.runAgain(['--version']);
    assert.equal(version.code, 0);
    assert.match(version.stdout, /^ravo \d+\.\d+\.\d+\n$/);
    const help = await app.runAgain(['--help']);
    assert.equal(help.code, 0);
    assert.match(help.stdout, USAGE);
    assert.match(help.stdout, /ravo capture fullscreen/);
    // The window capture, the countdown, pins and text recognition are commands too.
    const commands = ['ravo capture window [--active]', 'ravo capture ... --delay SECONDS', 'ravo pin FILE', 'ravo text FILE'];
    for (const command of commands) {
      assert.match(help.stdout, new RegExp(`^  ${command.replace(/[.[\]]/g, '\\$&')}( |$)`, 'm'), command);
    }
  });
});

describe('two starts at the same moment', () => {
  let app;
  let scratch;

  before(async () => {
    // Both starts run inside the one display; each reports its status when it ends.
    scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-twice-'));
    const twice = path.join(scratch, 'twice.sh');
    await writeFile(twice, `#!/bin/sh\n( "${ravo}"; echo "E2E_EXIT=$?" >&2 ) &\n( "${ravo}"; echo "E2E_EXIT=$?" >&2 ) &\nwait\n`);
    await chmod(twice, 0o755);
    app = await RavoApp.start({ ravo: twice, sourceDir, uiDir, tray: true });
  });

  after(async () => {
    await dump(app);
    await app?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('one becomes the program, the other hands over and exits 0', async () => {
    await waitFor('one start to hand over and end', () => /E2E_EXIT=0/.test(app.output), { timeoutMs: 60000 });
    await waitForTrayIcon(app);
    // The start that handed over asked for the main window; a second program would show a
    // second main window and a second icon.
    await waitForMainMapped(app);
    assert.equal((app.output.match(/E2E_EXIT=/g) ?? []).length, 1, 'the other one still runs');
    await waitFor('exactly one main window, shown', () => mainWindow(app).mapped);
  });
});

describe('what a crash or another user leaves at the socket', () => {
  test('a stale socket from a crash is removed and the program starts', async () => {
    const home = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-'));
    await mkdir(socketDir(home), { recursive: true, mode: 0o700 });
    // A socket file nobody listens on, as a killed program leaves it.
    const socket = path.join(socketDir(home), 'ravo.sock');
    execFileSync('python3', ['-c', 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', socket]);
    const app = await RavoApp.start({ ravo, sourceDir, uiDir, home });
    try {
      await waitFor('the stale socket to be replaced', async () =>
        (await app.log()).includes('Listening for other starts at '),
      );
      assert.match(await app.log(), new RegExp(`Removed a stale instance socket ${socket.replace(/[.]/g, '\\.')}$`, 'm'));
      const second = await app.runAgain([]);
      assert.equal(second.code, 0, second.stderr);
      await waitForMainMapped(app);
    } finally {
      await dump(app);
      await app.stop();
    }
  });

  test('a file that is not a socket is refused, logged and left alone; later starts say so', async () => {
    const home = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-'));
    await mkdir(socketDir(home), { recursive: true, mode: 0o700 });
    const socket = path.join(socketDir(home), 'ravo.sock');
    await writeFile(socket, 'not a socket');
    const app = await RavoApp.start({ ravo, sourceDir, uiDir, home });
    try {
      await app.waitForPage((url) => url === PAGE_ORIGIN);
      await waitFor('the refusal in the log', async () =>
        (await app.log()).includes(`Instance socket ${socket} refused: not a socket`),
      );
      const second = await app.runAgain([], { timeoutMs: 20000 });
      assert.equal(second.code, 1);
      assert.match(second.stderr, /refused: not a socket/);
      assert.equal(await readFile(socket, 'utf8'), 'not a socket');
      assert.equal(app.exited, null, 'the program itself runs on');
    } finally {
      await dump(app);
      await app.stop();
    }
  });
});
