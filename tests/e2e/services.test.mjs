// The shell services end to end, called through the pages' bridges of the real program with a
// stand-in UI: windows by label, global shortcuts pressed with xdotool, files only inside the
// allowed places, removing a recording and copying one to the save dialog's pick, the
// clipboard, local-file URLs with byte ranges, the opener, notifications, the page log,
// dragging a file from one window into another, and exit.
//   node services.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmod, lstat, mkdir, mkdtemp, readdir, readFile, rm, stat, symlink, truncate, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();

const SECRET = 'secret-outside-the-allowed-places';

let scratch;
let fakeBin;
let pickTarget;
let app;
let main;
let captureDir;
const sessions = [];

// Stand-ins for the desktop's programs: each records its arguments, NUL-separated, one run
// per line. notify-send fails like a missing notification service when the title is "fail".
const FAKE_PROGRAMS = {
  'xdg-open': `printf '%s\\0' "$@" >> "$RECORD_DIR/xdg-open.args"; printf '\\n' >> "$RECORD_DIR/xdg-open.args"`,
  'notify-send': [
    `printf '%s\\0' "$@" >> "$RECORD_DIR/notify-send.args"; printf '\\n' >> "$RECORD_DIR/notify-send.args"`,
    `if [ "$3" = fail ]; then echo 'no notification daemon' >&2; exit 1; fi`,
  ].join('\n'),
};

async function recordedRuns(program) {
  const text = await readFile(path.join(scratch, `${program}.args`), 'utf8').catch(() => '');
  return text
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => line.split('\0').slice(0, -1));
}

async function connect(accept) {
  const session = await app.connect(await app.waitForPage(accept));
  sessions.push(session);
  await waitFor('the page to load', () => session.evaluate(`document.readyState === 'complete'`));
  return session;
}

function pageUrls() {
  return app.pageTargets().then((targets) => targets.map((t) => t.url).sort());
}

// The X11 window with this exact title (Qt's 1x1 client-leader window is left out).
function x11Window(title) {
  const ids = app.x11('xdotool', ['search', '--name', `^${title}$`]).trim().split('\n').filter(Boolean);
  for (const id of ids) {
    const info = app.x11('xwininfo', ['-id', id]);
    const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    const window = {
      id,
      x: number('Absolute upper-left X'),
      y: number('Absolute upper-left Y'),
      width: number('Width'),
      height: number('Height'),
      mapped: /Map State: IsViewable/.test(info),
    };
    if (window.width === 1 && window.height === 1) continue;
    return { ...window, props: () => app.x11('xprop', ['-id', id]) };
  }
  throw new Error(`no window titled ${title} among ${ids.join(', ') || 'none'}`);
}

function geometry(title) {
  const { x, y, width, height, mapped } = x11Window(title);
  return { x, y, width, height, mapped };
}

async function waitForGeometry(title, expected) {
  await waitFor(`${title} at ${JSON.stringify(expected)}`, () => {
    const actual = geometry(title);
    return Object.entries(expected).every(([key, value]) => actual[key] === value);
  }, { timeoutMs: 10000 });
}

function assertOk(reply, value = null) {
  assert.equal(reply.ok, true, `expected success, got ${reply.json}`);
  assert.deepEqual(reply.value, value);
  assert.equal(reply.replies, 1);
}

function assertError(reply, expected, what = '') {
  assert.equal(reply.ok, false, `${what}: expected an error, got ${reply.json}`);
  assert.equal(typeof reply.value, 'string', `${what}: the error travels as a JSON string`);
  if (expected instanceof RegExp) assert.match(reply.value, expected, what);
  else assert.equal(reply.value, expected, what);
}

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-services-'));
  fakeBin = path.join(scratch, 'bin');
  await mkdir(fakeBin);
  for (const [name, body] of Object.entries(FAKE_PROGRAMS)) {
    const file = path.join(fakeBin, name);
    await writeFile(file, `#!/bin/sh\n${body}\n`);
    await chmod(file, 0o755);
  }
  await mkdir(path.join(scratch, 'picked'));
  pickTarget = path.join(scratch, 'picked', 'shot.png');
  await writeFile(path.join(scratch, 'picked', 'neighbour.txt'), SECRET);

  app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir: path.join(sourceDir, 'tests', 'e2e', 'fixture-ui'),
    env: {
      PATH: `${fakeBin}:${process.env.PATH}`,
      RECORD_DIR: scratch,
      RAVO_TEST_SAVE_DIALOG_ANSWER: pickTarget,
      RAVO_TEST_OPEN_DIALOG_ANSWER: path.join(scratch, 'picked', 'neighbour.txt'),
    },
  });
  main = await connect((url) => url === PAGE_ORIGIN);
  captureDir = path.join(app.home, '.cache', 'ravo');
  await mkdir(captureDir, { recursive: true });
  // Next to the capture directory, so that only a correct rule keeps it out.
  await writeFile(path.join(app.home, '.cache', 'outside.txt'), SECRET);
  await mkdir(path.join(app.home, '.cache', 'ravo-evil'));
  await writeFile(path.join(app.home, '.cache', 'ravo-evil', 'secret.txt'), SECRET);
  await symlink(path.join(app.home, '.cache', 'outside.txt'), path.join(captureDir, 'link-out.txt'));
  await symlink(scratch, path.join(captureDir, 'link-dir'));
  execFileSync('convert', ['-size', '40x30', 'xc:red', path.join(captureDir, 'shot.png')]);
});

after(async () => {
  for (const session of sessions) await session.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

describe('windows', () => {
  const EDITOR = {
    label: 'e2e-editor',
    url: '/editor?path=%2Ftmp%2Fa.png',
    title: 'E2E editor',
    width: 1000,
    height: 700,
    minWidth: 600,
    minHeight: 400,
    resizable: true,
    center: true,
    decorations: true,
    alwaysOnTop: false,
    skipTaskbar: false,
    visible: true,
    focus: true,
  };
  let editor;

  test('window.create opens a window with its options and a page with its own bridge', async () => {
    assertOk(await main.service('window.create', EDITOR));
    editor = await connect((url) => url === 'ravo://app/editor?path=%2Ftmp%2Fa.png');
    assert.equal(await editor.evaluate('window.ravoBridge.then((b) => b.windowLabel)'), 'e2e-editor');
    assertOk(await editor.service('window.current'), { label: 'e2e-editor' });

    // Centred on the 1920 x 1080 display, in logical pixels (scale 1 here).
    await waitForGeometry('E2E editor', { x: 460, y: 190, width: 1000, height: 700, mapped: true });
    const props = x11Window('E2E editor').props();
    assert.match(props, /program specified minimum size: 600 by 400/);
    assert.doesNotMatch(props, /_NET_WM_STATE_SKIP_TASKBAR/);
  });

  test('a second window with a label in use is refused and nothing changes', async () => {
    const before = await pageUrls();
    for (const label of ['e2e-editor', 'main']) {
      const reply = await main.service('window.create', { ...EDITOR, label, title: 'E2E other', width: 300 });
      assertError(reply, `a window with label \`${label}\` already exists`, label);
    }
    await sleep(300);
    assert.deepEqual(await pageUrls(), before);
    assert.deepEqual(geometry('E2E editor'), { x: 460, y: 190, width: 1000, height: 700, mapped: true });
  });

  test('windows are found, hidden, shown, focused, resized and centred by label', async () => {
    assertOk(await main.service('window.exists', { label: 'e2e-editor' }), true);
    assertOk(await main.service('window.exists', { label: 'e2e-nope' }), false);

    assertOk(await main.service('window.isVisible', { label: 'e2e-editor' }), true);
    assertOk(await main.service('window.hide', { label: 'e2e-editor' }));
    assertOk(await main.service('window.isVisible', { label: 'e2e-editor' }), false);
    await waitForGeometry('E2E editor', { mapped: false });
    assertOk(await main.service('window.show', { label: 'e2e-editor' }));
    assertOk(await editor.service('window.isVisible'), true);
    await waitForGeometry('E2E editor', { mapped: true });
    assertOk(await main.service('window.focus', { label: 'e2e-editor' }));

    assertOk(await main.service('window.setSize', { label: 'e2e-editor', width: 700, height: 600 }));
    await waitForGeometry('E2E editor', { width: 700, height: 600 });
    assertOk(await main.service('window.center', { label: 'e2e-editor' }));
    await waitForGeometry('E2E editor', { x: 610, y: 240 });
    // The minimum size still holds.
    assertOk(await main.service('window.setSize', { label: 'e2e-editor', width: 200, height: 100 }));
    await waitForGeometry('E2E editor', { width: 600, height: 400 });

    // Without a label each acts on the caller's own window.
    assertOk(await editor.service('window.setSize', { width: 640, height: 480 }));
    assertOk(await editor.service('window.center', {}));
    await waitForGeometry('E2E editor', { x: 640, y: 300, width: 640, height: 480 });
  });

  test('a fixed-size window still takes a new size; a frameless overlay is built hidden where asked', async () => {
    assertOk(
      await main.service('window.create', {
        label: 'e2e-fixed', url: '/video-recorder', title: 'E2E fixed', width: 400, height: 360,
        resizable: false, center: true, decorations: true, visible: true, focus: true,
      }),
    );
    await waitForGeometry('E2E fixed', { width: 400, height: 360, mapped: true });
    assert.match(x11Window('E2E fixed').props(), /program specified maximum size: 400 by 360/);
    assertOk(await main.service('window.setSize', { label: 'e2e-fixed', width: 500, height: 600 }));
    await waitForGeometry('E2E fixed', { width: 500, height: 600 });
    assert.match(x11Window('E2E fixed').props(), /program specified maximum size: 500 by 600/);

    assertOk(
      await main.service('window.create', {
        label: 'e2e-overlay', url: '/region-selector?bg=x', title: 'E2E overlay', x: 100, y: 50,
        width: 300, height: 200, resizable: false, decorations: false, alwaysOnTop: true,
        skipTaskbar: true, visible: false, focus: true,
      }),
    );
    await connect((url) => url === 'ravo://app/region-selector?bg=x');
    assert.equal(geometry('E2E overlay').mapped, false);
    assertOk(await main.service('window.isVisible', { label: 'e2e-overlay' }), false);
    assertOk(await main.service('window.show', { label: 'e2e-overlay' }));
    await waitForGeometry('E2E overlay', { x: 100, y: 50, width: 300, height: 200, mapped: true });
    const props = x11Window('E2E overlay').props();
    assert.match(props, /^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\w+, 0x0,/m);
    assert.match(props, /^_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/m);
    assert.match(props, /^_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/m);
  });

  test('closing takes a window and its page away; main only hides', async () => {
    for (const label of ['e2e-fixed', 'e2e-overlay']) {
      assertOk(await main.service('window.close', { label }));
      assertOk(await main.service('window.exists', { label }), false);
    }
    // A page closing its own window; its DevTools session may go before the answer does.
    await editor
      .evaluate(`window.ravoBridge.then((b) => { b.service(77001, 'window.close', '{}'); return true; })`)
      .catch(() => {});
    await waitFor('the editor window to go', async () => (await main.service('window.exists', { label: 'e2e-editor' })).value === false);
    await waitFor('the pages of closed windows to go', async () => (await pageUrls()).length === 1);

    assertOk(await main.service('window.show', { label: 'main' }));
    assertOk(await main.service('window.close', { label: 'main' }));
    assertOk(await main.service('window.exists', { label: 'main' }), true);
    assertOk(await main.service('window.isVisible', { label: 'main' }), false);
    assert.deepEqual(await pageUrls(), [PAGE_ORIGIN]);
  });

  test('requests for missing windows or with bad options answer an error and change nothing', async () => {
    for (const name of ['window.show', 'window.hide', 'window.focus', 'window.close', 'window.center', 'window.isVisible']) {
      assertError(await main.service(name, { label: 'e2e-nope' }), 'window `e2e-nope` not found', name);
    }
    assertError(await main.service('window.setSize', { label: 'e2e-nope', width: 10, height: 10 }), 'window `e2e-nope` not found');
    const cases = [
      { args: { label: 'bad label!' }, error: /^invalid window label `bad label!`/ },
      { args: { label: '' }, error: /^invalid window label ``/ },
      { args: { label: 'e2e-x', url: 'https://example.com/' }, error: /^invalid window url `https:\/\/example\.com\/`/ },
      { args: { label: 'e2e-x', url: '//example.com/' }, error: /^invalid window url/ },
      { args: { label: 'e2e-x', x: 5 }, error: /give both x and y/ },
      { args: { label: 'e2e-x', width: 0 }, error: /^invalid args `width` for command `window.create`/ },
      { args: { label: 'e2e-x', resizable: 'yes' }, error: /^invalid args `resizable` for command `window.create`/ },
    ];
    for (const { args, error } of cases) {
      assertError(await main.service('window.create', args), error, JSON.stringify(args));
    }
    assertOk(await main.service('window.exists', { label: 'e2e-x' }), false);
    assert.deepEqual(await pageUrls(), [PAGE_ORIGIN]);
  });
});

describe('global shortcuts', () => {
  let other;

  async function watch(session) {
    await session.evaluate(`(async () => {
      window.shortcutReports = [];
      const bridge = await window.ravoBridge;
      bridge.event.connect((name, payload) => {
        if (name === 'shortcut') window.shortcutReports.push(JSON.parse(payload));
      });
    })()`);
  }

  const reports = (session) => session.evaluate('window.shortcutReports.splice(0)');

  // Presses the keys, then a sentinel shortcut that `sentinelOwner` holds; X delivers in
  // order, so once the sentinel arrives every report the keys caused has arrived too.
  async function pressThenSentinel(keys, sentinelOwner) {
    for (const key of keys) app.x11('xdotool', ['key', key]);
    app.x11('xdotool', ['key', 'alt+F12']);
    await waitFor('the sentinel shortcut', async () =>
      sentinelOwner.evaluate(`window.shortcutReports.some((r) => r.shortcut === 'Alt+F12')`),
    { timeoutMs: 10000 });
    await sleep(200);
  }

  before(async () => {
    await watch(main);
    assertOk(await main.service('window.create', { label: 'e2e-other', url: '/other', title: 'E2E other', width: 300, height: 200 }));
    other = await connect((url) => url === 'ravo://app/other');
    await watch(other);
  });

  test('each kind of accelerator fires on its keys, reaching only the page that registered it', async () => {
    const cases = [
      ['CommandOrControl+Shift+4', 'ctrl+shift+4'],
      ['Alt+F1', 'alt+F1'],
      ['Shift+PrintScreen', 'shift+Print'],
      ['Super+Space', 'super+space'],
      ['CmdOrCtrl+Alt+KeyK', 'ctrl+alt+k'],
      ['Control+Slash', 'ctrl+slash'],
      ['ctrl+shift+F10', 'ctrl+shift+F10'],
    ];
    assertOk(await main.service('shortcuts.unregisterAll'));
    assertOk(await main.service('shortcuts.register', { accelerators: cases.map(([accelerator]) => accelerator) }));
    for (const [accelerator, keys] of cases) {
      app.x11('xdotool', ['key', keys]);
      const got = await waitFor(`${accelerator} to fire`, async () => {
        const seen = await main.evaluate('window.shortcutReports.length');
        return seen > 0 ? reports(main) : null;
      }, { timeoutMs: 10000 });
      assert.deepEqual(got, [{ shortcut: accelerator, state: 'Pressed' }], accelerator);
    }
    assert.deepEqual(await reports(other), []);
  });

  test('other modifiers do not fire a shortcut; Num Lock and Caps Lock do not stop it', async () => {
    assertOk(await main.service('shortcuts.register', { accelerators: ['Alt+F12'] }));
    await pressThenSentinel(['ctrl+4', 'shift+4', 'ctrl+alt+shift+4', '4'], main);
    assert.deepEqual(await reports(main), [{ shortcut: 'Alt+F12', state: 'Pressed' }]);

    for (const lock of ['Num_Lock', 'Caps_Lock']) {
      app.x11('xdotool', ['key', lock]);
      try {
        await pressThenSentinel(['ctrl+shift+4'], main);
      } finally {
        app.x11('xdotool', ['key', lock]);
      }
      assert.deepEqual((await reports(main)).map((r) => r.shortcut), ['CommandOrControl+Shift+4', 'Alt+F12'], lock);
    }
  });

  test('an accelerator the host cannot read fails the whole call, naming it, and registers nothing', async () => {
    assertOk(await main.service('shortcuts.unregisterAll'));
    const bad = [
      ['Ctrl+Foo', /^Invalid accelerator `Ctrl\+Foo`: unknown key `Foo`$/],
      ['Ctrl+Shift', /^Invalid accelerator `Ctrl\+Shift`: no key/],
      ['Ctrl++4', /^Invalid accelerator `Ctrl\+\+4`: an empty part/],
      ['A+B', /^Invalid accelerator `A\+B`: more than one key/],
      ['4+Ctrl', /^Invalid accelerator `4\+Ctrl`: the modifier `Ctrl` comes after the key/],
      ['Alt+F25', /^Invalid accelerator `Alt\+F25`: unknown key `F25`/],
      ['', /^Invalid accelerator ``/],
    ];
    for (const [accelerator, error] of bad) {
      const reply = await main.service('shortcuts.register', { accelerators: ['CommandOrControl+Shift+4', accelerator] });
      assertError(reply, error, accelerator);
    }
    assertError(await main.service('shortcuts.register', { accelerators: 'Alt+F1' }),
      /^invalid args `accelerators` for command `shortcuts.register`/);

    assertOk(await main.service('shortcuts.register', { accelerators: ['Alt+F12'] }));
    await pressThenSentinel(['ctrl+shift+4'], main);
    assert.deepEqual(await reports(main), [{ shortcut: 'Alt+F12', state: 'Pressed' }]);

    const twice = await main.service('shortcuts.register', { accelerators: ['alt+f12'] });
    assertError(twice, 'Shortcut `alt+f12` is already registered');
  });

  test('after unregisterAll another page takes a shortcut over, and a closing page lets go of its own', async () => {
    assertOk(await main.service('shortcuts.register', { accelerators: ['CommandOrControl+Shift+4'] }));
    assertOk(await other.service('shortcuts.unregisterAll'));
    assertOk(await other.service('shortcuts.register', { accelerators: ['CommandOrControl+Shift+4', 'Alt+F12'] }));
    await pressThenSentinel(['ctrl+shift+4'], other);
    assert.deepEqual((await reports(other)).map((r) => r.shortcut), ['CommandOrControl+Shift+4', 'Alt+F12']);
    assert.deepEqual(await reports(main), []);

    assertOk(await main.service('window.close', { label: 'e2e-other' }));
    await waitFor('the other window to go', async () => (await main.service('window.exists', { label: 'e2e-other' })).value === false);
    // Its keys are free again, so registering them is no conflict.
    assertOk(await main.service('shortcuts.register', { accelerators: ['CommandOrControl+Shift+4', 'Alt+F12'] }));
    await pressThenSentinel(['ctrl+shift+4'], main);
    assert.deepEqual((await reports(main)).map((r) => r.shortcut), ['CommandOrControl+Shift+4', 'Alt+F12']);
    assertOk(await main.service('shortcuts.unregisterAll'));
    assert.match(await app.log(), /\[INFO\]\[ravo::host::shortcuts\] Global shortcut pressed: CommandOrControl\+Shift\+4/);
  });
});

describe('files', () => {
  const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => (i * 7) % 256));

  test('bytes written inside the capture directory are read back unchanged', async () => {
    const file = path.join(captureDir, 'round-trip.bin');
    assertOk(await main.service('fs.writeFile', { path: file, data: bytes.toString('base64') }));
    assert.deepEqual(await readFile(file), bytes);
    const read = await main.service('fs.readFile', { path: file });
    assert.equal(read.ok, true);
    assert.deepEqual(Buffer.from(read.value, 'base64'), bytes);

    // An empty file, and one in a folder below.
    await mkdir(path.join(captureDir, 'recording'));
    const nested = path.join(captureDir, 'recording', 'empty.bin');
    assertOk(await main.service('fs.writeFile', { path: nested, data: '' }));
    assertOk(await main.service('fs.readFile', { path: nested }), '');
  });

  test('paths outside the allowed places are refused however they are spelled', async () => {
    const home = app.home;
    const denied = (p) => new RegExp(`^Access denied: ${p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} is outside the allowed folders$`);
    const cases = [
      { name: 'fs.readFile', path: '/etc/hostname' },
      { name: 'fs.readFile', path: `${captureDir}/../outside.txt` },
      { name: 'fs.readFile', path: `${captureDir}/recording/../../outside.txt` },
      { name: 'fs.readFile', path: `${captureDir}/link-out.txt` },
      { name: 'fs.readFile', path: `${captureDir}-evil/secret.txt` },
      { name: 'fs.readFile', path: `${captureDir}/link-dir/picked/neighbour.txt` },
      { name: 'fs.readFile', path: pickTarget },
      { name: 'fs.writeFile', path: `${home}/planted.txt` },
      { name: 'fs.writeFile', path: `${captureDir}/../planted.txt` },
      { name: 'fs.writeFile', path: `${captureDir}/link-dir/planted.txt` },
      { name: 'fs.writeFile', path: `${captureDir}/link-out.txt` },
      { name: 'fs.writeFile', path: pickTarget },
    ];
    for (const { name, path: target } of cases) {
      const reply = await main.service(name, { path: target, data: Buffer.from('planted').toString('base64') });
      assertError(reply, denied(target), `${name} ${target}`);
    }
    for (const [target, error] of [
      ['shot.png', /^Access denied: shot\.png is not an absolute path$/],
      [`${captureDir}/a\u0000b`, /^Access denied: /],
    ]) {
      assertError(await main.service('fs.readFile', { path: target }), error, JSON.stringify(target));
    }
    assert.equal(await readFile(path.join(app.home, '.cache', 'outside.txt'), 'utf8'), SECRET);
    for (const planted of [`${home}/planted.txt`, `${home}/.cache/planted.txt`, `${scratch}/planted.txt`, pickTarget]) {
      await assert.rejects(stat(planted), { code: 'ENOENT' }, planted);
    }
    assert.match(await app.log(), /\[WARN\]\[ravo::host::files\] Refused file access: Access denied: \/etc\/hostname/);
  });

  test('a write replaces its file whole, leaving nothing beside it; what is not a regular file is not written', async () => {
    const file = path.join(captureDir, 'replaced.bin');
    await writeFile(file, 'an older and longer file that the write replaces entirely');
    assertOk(await main.service('fs.writeFile', { path: file, data: Buffer.from('new').toString('base64') }));
    assert.equal(await readFile(file, 'utf8'), 'new');
    assert.deepEqual((await readdir(captureDir)).filter((name) => name.includes('replaced.bin')), ['replaced.bin']);

    const pipe = path.join(captureDir, 'pipe.bin');
    execFileSync('mkfifo', [pipe]);
    const folder = path.join(captureDir, 'folder.bin');
    await mkdir(folder);
    for (const target of [pipe, folder]) {
      assertError(await main.service('fs.writeFile', { path: target, data: bytes.toString('base64') }),
        `Cannot write ${target}: not a regular file`, target);
    }
    assert.equal((await lstat(pipe)).isFIFO(), true);
    assert.deepEqual(await readdir(folder), []);
  });

  test('data that is not Base64 writes nothing', async () => {
    const file = path.join(captureDir, 'not-written.bin');
    assertError(await main.service('fs.writeFile', { path: file, data: 'not base64!' }),
      'invalid args `data` for command `fs.writeFile`: not valid Base64');
    await assert.rejects(stat(file), { code: 'ENOENT' });
  });

  test('the save dialog answers the pick, which then becomes writable and readable, and nothing beside it', async () => {
    const reply = await main.service('dialog.save', {
      defaultPath: 'screenshot.png',
      filters: [{ name: 'PNG Image', extensions: ['png'] }],
    });
    assertOk(reply, pickTarget);
    assertOk(await main.service('fs.writeFile', { path: pickTarget, data: bytes.toString('base64') }));
    assert.deepEqual(await readFile(pickTarget), bytes);
    assert.deepEqual(Buffer.from((await main.service('fs.readFile', { path: pickTarget })).value, 'base64'), bytes);
    const neighbour = path.join(scratch, 'picked', 'neighbour.txt');
    assertError(await main.service('fs.readFile', { path: neighbour }), /^Access denied: .* is outside the allowed folders$/);
    assertError(await main.service('dialog.save', { filters: [{ name: 'PNG Image' }] }),
      /^invalid args `filters` for command `dialog.save`/);
  });

  test('the open dialog names the pick for a core command, and the pages still cannot read it', async () => {
    const neighbour = path.join(scratch, 'picked', 'neighbour.txt');
    assertOk(await main.service('dialog.open', { filters: [{ name: 'Uploader', extensions: ['sxcu'] }] }), neighbour);
    assertError(await main.service('fs.readFile', { path: neighbour }), /^Access denied: .* is outside the allowed folders$/);
    assertError(await main.service('dialog.open', { filters: [{ name: 'Uploader' }] }),
      /^invalid args `filters` for command `dialog.open`/);
  });
});

describe('removing and copying recordings', () => {
  const denied = (p) => `Access denied: ${p} is outside the allowed folders`;
  let recordingDir;

  before(async () => {
    recordingDir = path.join(captureDir, 'recording');
    await mkdir(recordingDir, { recursive: true });
  });

  test('a file inside the recording folder is removed; anything else is refused and kept', async () => {
    const clip = path.join(recordingDir, 'clip.mp4');
    await writeFile(clip, 'video');
    assertOk(await main.service('fs.removeFile', { path: clip }));
    await assert.rejects(stat(clip), { code: 'ENOENT' });

    await writeFile(path.join(recordingDir, 'kept.mp4'), 'video');
    await symlink(path.join(app.home, '.cache', 'outside.txt'), path.join(recordingDir, 'link.mp4'));
    await symlink(path.join(scratch, 'picked'), path.join(recordingDir, 'link-dir'));
    const refused = [
      '/etc/hostname',
      path.join(captureDir, 'shot.png'),
      `${recordingDir}/../shot.png`,
      `${recordingDir}/../recording/kept.mp4`,
      recordingDir,
      `${captureDir}/recording-evil/kept.mp4`,
      path.join(recordingDir, 'link.mp4'),
      path.join(recordingDir, 'link-dir', 'neighbour.txt'),
      path.join(captureDir, 'link-dir', 'picked', 'neighbour.txt'),
      'recording/kept.mp4',
    ];
    for (const target of refused) {
      assertError(await main.service('fs.removeFile', { path: target }), denied(target), target);
    }
    for (const kept of [path.join(captureDir, 'shot.png'), path.join(recordingDir, 'kept.mp4'),
      path.join(app.home, '.cache', 'outside.txt'), path.join(scratch, 'picked', 'neighbour.txt')]) {
      await stat(kept);
    }
    // The link itself stays too: it is refused, not removed.
    assert.equal((await lstat(path.join(recordingDir, 'link.mp4'))).isSymbolicLink(), true);

    await mkdir(path.join(recordingDir, 'folder'));
    assertError(await main.service('fs.removeFile', { path: path.join(recordingDir, 'folder') }),
      `Cannot remove ${path.join(recordingDir, 'folder')}: not a regular file`);
    assertError(await main.service('fs.removeFile', { path: path.join(recordingDir, 'gone.mp4') }),
      `Cannot remove ${path.join(recordingDir, 'gone.mp4')}: No such file or directory`);
 
    // A refused name is logged on one line, whatever it holds.
    const forged = '/etc/x\n[WARN][ravo::app] forged by a path';
    assertError(await main.service('fs.removeFile', { path: forged }), denied(forged));
    const log = await app.log();
    assert.match(log, /Refused file access: Access denied: \/etc\/x\\n\[WARN\]\[ravo::app\] forged by a path is outside/);
    assert.doesNotMatch(log, /^\[WARN\]\[ravo::app\] forged by a path/m);
  });

  test('a recording is copied over the save dialog\'s pick, and nowhere else', async () => {
    const video = Buffer.alloc(3 * 1024 * 1024 + 17);
    for (let i = 0; i < video.length; i += 1) video[i] = (i * 7 + (i >> 11)) & 0xff;
    const clip = path.join(recordingDir, 'copy-me.mp4');
    await writeFile(clip, video);
    await writeFile(pickTarget, 'an older and longer file that the copy replaces entirely'.repeat(100000));
    assertOk(await main.service('dialog.save', { defaultPath: 'video.mp4' }), pickTarget);
    assertOk(await main.service('fs.copyFile', { from: clip, to: pickTarget }));
    assert.deepEqual(await readFile(pickTarget), video);
    assert.deepEqual(await readFile(clip), video);

    const elsewhere = path.join(scratch, 'picked', 'elsewhere.mp4');
    for (const [from, to, error] of [
      [clip, elsewhere, denied(elsewhere)],
      [clip, `${app.home}/planted.mp4`, denied(`${app.home}/planted.mp4`)],
      ['/etc/hostname', pickTarget, denied('/etc/hostname')],
      [path.join(recordingDir, 'link.mp4'), pickTarget, denied(path.join(recordingDir, 'link.mp4'))],
      [path.join(scratch, 'picked', 'neighbour.txt'), pickTarget, denied(path.join(scratch, 'picked', 'neighbour.txt'))],
    ]) {
      assertError(await main.service('fs.copyFile', { from, to }), error, `${from} -> ${to}`);
    }
    for (const planted of [elsewhere, `${app.home}/planted.mp4`]) {
      await assert.rejects(stat(planted), { code: 'ENOENT' }, planted);
    }
    assert.deepEqual(await readFile(pickTarget), video);
  });
});

describe('clipboard', () => {
  test('text written by a page can be pasted by another program', async () => {
    const text = 'Ссылка: https://example.com/f/1?x=1&y=2';
    assertOk(await main.service('clipboard.writeText', { text }));
    const pasted = await waitFor('the clipboard text', () => {
      const value = app.x11('xclip', ['-o', '-selection', 'clipboard']);
      return value === text ? value : null;
    }, { timeoutMs: 5000 });
    assert.equal(pasted, text);
  });
});

describe('local file URLs', () => {
  const fileUrl = (p) => `ravofile://local${encodeURI(p)}`;

  // Runs `action` in the page and answers what the network answered for `url` meanwhile.
  async function responsesDuring(url, action) {
    const { Network } = main.client;
    await Network.enable();
    const responses = [];
    const onResponse = ({ response }) => {
      if (response.url === url) responses.push({ status: response.status, headers: response.headers });
    };
    main.client.on('Network.responseReceived', onResponse);
    try {
      return { result: await main.evaluate(action), responses };
    } finally {
      main.client.removeListener('Network.responseReceived', onResponse);
    }
  }

  function xhr(url, range) {
    return `new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open('GET', ${JSON.stringify(url)});
      request.responseType = 'arraybuffer';
      ${range ? `request.setRequestHeader('Range', ${JSON.stringify(range)});` : ''}
      request.onload = () => resolve({ status: request.status, type: request.getResponseHeader('content-type'),
        bytes: [...new Uint8Array(request.response)] });
      request.onerror = () => resolve({ error: true });
      request.send();
    })`;
  }

  test('a video in the capture directory plays and seeks, fetched in byte ranges', async () => {
    const video = path.join(captureDir, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=3:size=160x120:rate=10',
      '-pix_fmt', 'yuv420p', video]);
    const size = (await stat(video)).size;
    const url = fileUrl(video);
    const { result, responses } = await responsesDuring(url, `new Promise((resolve) => {
      const video = document.createElement('video');
      video.onloadedmetadata = () => {
        video.onseeked = () => resolve({ duration: video.duration, time: video.currentTime });
        video.currentTime = 2.5;
      };
      video.onerror = () => resolve({ error: video.error.message });
      video.src = ${JSON.stringify(url)};
      document.body.append(video);
    })`);
    assert.deepEqual(result, { duration: 3, time: 2.5 });
    assert.ok(responses.length > 0);
    for (const response of responses) {
      assert.equal(response.status, 206);
      assert.equal(response.headers['Content-Type'], 'video/mp4');
      assert.match(response.headers['Content-Range'], new RegExp(`^bytes \\d+-\\d+/${size}$`));
    }
  });

  test('a byte range answers exactly those bytes; a whole image loads with its type', async () => {
    const shot = path.join(captureDir, 'shot.png');
    const content = await readFile(shot);
    const { result, responses } = await responsesDuring(fileUrl(shot), xhr(fileUrl(shot), 'bytes=10-19'));
    assert.deepEqual(result, { status: 206, type: 'image/png', bytes: [...content.subarray(10, 20)] });
    assert.equal(responses[0].headers['Content-Range'], `bytes 10-19/${content.length}`);

    const whole = await main.evaluate(xhr(fileUrl(shot)));
    assert.deepEqual({ ...whole, bytes: whole.bytes.length }, { status: 200, type: 'image/png', bytes: content.length });
    const width = await main.evaluate(`new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(image.naturalWidth);
      image.onerror = () => resolve('error');
      image.src = ${JSON.stringify(fileUrl(shot))};
    })`);
    assert.equal(width, 40);
  });

  test('files outside the capture directory are refused', async () => {
    const outside = [
      '/etc/hostname',
      `${captureDir}/../outside.txt`,
      `${captureDir}/link-out.txt`,
      `${captureDir}-evil/secret.txt`,
    ];
    for (const target of outside) {
      assert.deepEqual(await main.evaluate(xhr(fileUrl(target))), { error: true }, target);
    }
    const image = await main.evaluate(`new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve('loaded');
      image.onerror = () => resolve('refused');
      image.src = 'ravofile://local/etc/hostname';
    })`);
    assert.equal(image, 'refused');
    assert.match(await app.log(), /\[WARN\]\[ravo::host::scheme\] Refused a local file outside the capture directory: \/etc\/hostname/);
  });
});

describe('opener', () => {
  test('only http and https addresses are opened, each as one argument of the opener', async () => {
    const refused = ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.com/x', 'https:no-host',
      ' https://example.com/', 'ravo://app/', '-h', ''];
    for (const url of refused) {
      assertError(await main.service('opener.openUrl', { url }),
        `Refused to open \`${url}\`: only http and https addresses can be opened`, url);
    }
    const url = 'https://example.com/a?b=1&c=two%20words';
    assertOk(await main.service('opener.openUrl', { url }));
    assertOk(await main.service('opener.openUrl', { url: 'http://127.0.0.1:9/x' }));
    await waitFor('the opener to run twice', async () => (await recordedRuns('xdg-open')).length === 2);
    assert.deepEqual(await recordedRuns('xdg-open'), [[url], ['http://127.0.0.1:9/x']]);
  });
});

describe('notifications', () => {
  test('a notification goes to notify-send with the title as it is and the body as plain text', async () => {
    // [title, body, the body notify-send gets: markup characters escaped]
    const cases = [
      ['Видео загружено', 'Ссылка скопирована в буфер обмена', 'Ссылка скопирована в буфер обмена'],
      ['--help', '$(touch /tmp/ravo-e2e-never) "quoted"', '$(touch /tmp/ravo-e2e-never) &quot;quoted&quot;'],
      ['<b>A & B</b>', "<a href='https://x.test/'>click</a> &amp;", '&lt;a href=&#39;https://x.test/&#39;&gt;click&lt;/a&gt; &amp;amp;'],
    ];
    for (const [title, body] of cases) {
      assertOk(await main.service('notify.send', { title, body }));
    }
    assert.deepEqual(
      await recordedRuns('notify-send'),
      cases.map(([title, , sent]) => ['--app-name=Ravo', '--', title, sent]),
    );
  });

  test('a notification that cannot be shown is reported, not passed off as shown', async () => {
    assertError(await main.service('notify.send', { title: 'fail', body: 'lost?' }),
      'Notification not shown: notify-send failed: no notification daemon');
    assert.match(await app.log(), /\[WARN\]\[ravo::host::notify\] Notification not shown \(.*\): fail - lost\?/);

    // Written to the log instead, on one line whatever the body holds.
    assertError(await main.service('notify.send', { title: 'fail', body: 'lost\n[INFO][ravo::app] forged' }),
      'Notification not shown: notify-send failed: no notification daemon');
    const log = await app.log();
    assert.match(log, /Notification not shown \(.*\): fail - lost\\n\[INFO\]\[ravo::app\] forged$/m);
    assert.doesNotMatch(log, /^\[INFO\]\[ravo::app\] forged/m);
  });
});

describe('page log', () => {
  test('a page\'s message stays one record: breaks and control characters are escaped', async () => {
    const stamp = Date.now();
    const message = `first ${stamp}\n[2026-01-01 00:00:00.000] [INFO][ravo::app] forged ${stamp}\r\u001b[2K\u2028end`;
    assertOk(await main.service('log', { level: 3, message, target: 'e2e' }));
    const log = await waitFor('the page record', async () => {
      const text = await app.log();
      return text.includes(`first ${stamp}`) ? text : null;
    });
    const lines = log.split('\n').filter((line) => line.includes(String(stamp)));
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.ok(
      lines[0].endsWith(`[INFO][webview:e2e] first ${stamp}\\n[2026-01-01 00:00:00.000] [INFO][ravo::app] forged ${stamp}\\r\\x1b[2K\\u2028end`),
      lines[0],
    );
  });
});

describe('dragging files out', () => {
  test('a file dragged from one window is dropped into another', async () => {
    for (const [label, x] of [['e2e-drag-from', 0], ['e2e-drag-to', 600]]) {
      assertOk(await main.service('window.create', { label, url: `/${label}`, title: label, x, y: 0,
        width: 400, height: 300, decorations: false }));
    }
    const from = await connect((url) => url.endsWith('/e2e-drag-from'));
    const to = await connect((url) => url.endsWith('/e2e-drag-to'));
    await waitForGeometry('e2e-drag-to', { x: 600, mapped: true });
    await to.evaluate(`window.drops = [];
      document.addEventListener('dragover', (event) => event.preventDefault());
      document.addEventListener('drop', (event) => {
        event.preventDefault();
        window.drops.push([...event.dataTransfer.files].map((file) => file.name));
      });
      true`);

    const shot = path.join(captureDir, 'shot.png');
    // The user holds the button down on the page, which then starts the drag.
    app.x11('xdotool', ['mousemove', '200', '150']);
    app.x11('xdotool', ['mousedown', '1']);
    try {
      await from.evaluate(`window.dragDone = window.ravoBridge.then((bridge) => new Promise((resolve) => {
        bridge.replied.connect((id, ok, json) => { if (id === 88001) resolve({ ok, json }); });
        bridge.service(88001, 'drag.start', ${JSON.stringify(JSON.stringify({ paths: [shot], icon: shot }))});
      })); true`);
      await waitFor('the drag to start', async () => (await app.log()).includes('Native drag of 1 file(s) started'));
      for (const x of [300, 450, 620, 700, 800]) {
        app.x11('xdotool', ['mousemove', String(x), '150']);
        await sleep(150);
      }
    } finally {
      app.x11('xdotool', ['mouseup', '1']);
    }
    assert.deepEqual(await from.evaluate('window.dragDone'), { ok: true, json: 'null' });
    await waitFor('the drop', () => to.evaluate('window.drops.length > 0'), { timeoutMs: 5000 });
    assert.deepEqual(await to.evaluate('window.drops'), [['shot.png']]);
    assert.match(await app.log(), /Native drag ended: dropped/);
  });

  test('files outside the allowed places cannot be dragged', async () => {
    const shot = path.join(captureDir, 'shot.png');
    assertError(await main.service('drag.start', { paths: ['/etc/hostname'], icon: shot }),
      'Access denied: /etc/hostname is outside the allowed folders');
    assertError(await main.service('drag.start', { paths: [shot], icon: '/etc/hostname' }),
      'Access denied: /etc/hostname is outside the allowed folders');
    assertError(await main.service('drag.start', { paths: [], icon: shot }), 'drag.start needs at least one path');
  });

  test('a drag is refused unless a mouse button is held, so it cannot wait for a later click', async () => {
    const shot = path.join(captureDir, 'shot.png');
    assertError(await main.service('drag.start', { paths: [shot], icon: shot }, { settleMs: 300 }),
      'drag.start needs a mouse button held down');
  });
});

describe('exit', () => {
  test('process.exit ends the program with the code, a copy in flight part of its bound', async (t) => {
    assertError(await main.service('process.exit', { code: 256 }), 'exit code must be 0 to 255, got 256');
    // A large recording is being copied over the user's pick when the program is told to quit:
    // the copy finishes or gives up within the quit bound, and the pick is never left half written.
    const big = path.join(captureDir, 'recording', 'big.mp4');
    await mkdir(path.dirname(big), { recursive: true });
    await writeFile(big, '');
    await truncate(big, 1 << 30);
    assertOk(await main.service('dialog.save', { defaultPath: 'video.mp4' }), pickTarget);
    const old = await readFile(pickTarget);
    const copy = JSON.stringify(JSON.stringify({ from: big, to: pickTarget }));
    await main.evaluate(`window.ravoBridge.then((b) => { b.service(99002, 'fs.copyFile', ${copy}); return true; })`);
    // The exit is asked for after this evaluation has answered: the program ends at once and
    // takes the DevTools connection with it.
    await main.evaluate(`window.ravoBridge.then((b) => { setTimeout(() => b.service(99001, 'process.exit', '{"code":3}'), 100); return true; })`);
    await waitFor('ravo to exit', () => app.exited, { timeoutMs: 30000 });
    assert.deepEqual(app.exited, { code: 3, signal: null });
    assert.match(await app.log(), /Exit requested by a page with code 3/);
    const size = (await stat(pickTarget)).size;
    t.diagnostic(`the pick after the quit: ${size === 1 << 30 ? 'the whole copy' : 'the old file'}`);
    if (size !== 1 << 30) assert.deepEqual(await readFile(pickTarget), old, 'the pick is the old file or the whole copy');
    assert.deepEqual((await readdir(path.dirname(pickTarget))).filter((name) => name.endsWith('.tmp')), []);
  });
});

describe('the save dialog on screen', () => {
  let app2;
  let page;

  before(async () => {
    app2 = await RavoApp.start({ ravo, sourceDir, uiDir: path.join(sourceDir, 'tests', 'e2e', 'fixture-ui') });
    page = await app2.connect(await app2.waitForPage((url) => url === PAGE_ORIGIN));
  });

  after(async () => {
    await page?.close().catch(() => {});
    if (app2) {
      if (process.exitCode) console.error(`--- second ravo ---\n${app2.output}\n${await app2.log()}`);
      await app2.stop();
    }
  });

  // Opens the dialog from the page without waiting for its answer, and gives the focused dialog.
  async function openDialog(callId) {
    await page.evaluate(`window.saved${callId} = window.ravoBridge.then((bridge) => new Promise((resolve) => {
      bridge.replied.connect((id, ok, json) => { if (id === ${callId}) resolve({ ok, value: JSON.parse(json) }); });
      bridge.service(${callId}, 'dialog.save', ${JSON.stringify(JSON.stringify({
        defaultPath: 'screenshot.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] }))});
    })); true`);
    const id = await waitFor('the save dialog', () =>
      app2.x11('xdotool', ['search', '--onlyvisible', '--name', '^Save As$']).trim().split('\n')[0] || null,
    { timeoutMs: 10000 }).catch(() => null);
    assert.ok(id, 'a "Save As" dialog is shown');
    app2.x11('xdotool', ['windowfocus', '--sync', id]);
  }

  test('cancelling answers null; a typed name answers the path with the filter\'s extension, now writable', async () => {
    await openDialog(61001);
    app2.x11('xdotool', ['key', 'Escape']);
    assert.deepEqual(await page.evaluate('window.saved61001'), { ok: true, value: null });

    const typed = path.join(app2.home, 'typed');
    await openDialog(61002);
    app2.x11('xdotool', ['key', 'ctrl+a']);
    app2.x11('xdotool', ['type', '--delay', '20', typed]);
    app2.x11('xdotool', ['key', 'Return']);
    assert.deepEqual(await page.evaluate('window.saved61002'), { ok: true, value: `${typed}.png` });

    assertOk(await page.service('fs.writeFile', { path: `${typed}.png`, data: Buffer.from('png?').toString('base64') }));
    assert.equal(await readFile(`${typed}.png`, 'utf8'), 'png?');
    assertError(await page.service('fs.writeFile', { path: `${typed}.txt`, data: '' }),
      /^Access denied: .* is outside the allowed folders$/);
  });
});
