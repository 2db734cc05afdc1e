// The editor window loaded ahead of the next capture, in the real program with the built web
// UI: it waits hidden and out of the task bar; the fullscreen hotkey hands it the capture and it
// shows itself as a new editor window would, in a fresh state; another one is then loaded; two
// captures in a row and a waiting window that is gone still give one editor per capture. Also
// the window service that carries the capture: an event sent to one window reaches that page
// only. Exits 77 (skipped) when the UI has not been built.
//   node waiting_editor.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = builtUi(sourceDir);

const WAITING_URL = `${PAGE_ORIGIN}editor?waiting=1`;
const EDITOR_URL = `${PAGE_ORIGIN}editor?path=`;
const TITLE = 'Ravo - Редактор';
const HOTKEY = 'ctrl+shift+3';

let app;
let main;
const sessions = [];

before(async () => {
  app = await RavoApp.start({ ravo, sourceDir, uiDir });
  main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  await waitFor('the main page to register the hotkeys', async () =>
    (await app.log()).includes('Global shortcut registered: CommandOrControl+Shift+3'),
  );
});

after(async () => {
  for (const session of sessions) await session.close().catch(() => {});
  await main?.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
});

async function connect(target) {
  const session = await app.connect(target);
  sessions.push(session);
  return session;
}

async function targets(accept) {
  return (await app.pageTargets()).filter((t) => accept(t.url));
}

/** The waiting editor's target once its page has loaded; there is never more than one. */
async function waitingEditor() {
  const target = await waitFor('the waiting editor window', async () => {
    const found = await targets((url) => url === WAITING_URL);
    assert.ok(found.length <= 1, `one waiting editor at most, found ${found.length}`);
    return found[0];
  }, { timeoutMs: 30000 });
  const page = await connect(target);
  await waitFor('the waiting editor to load', () => page.evaluate(`document.readyState === 'complete' && !!document.querySelector('.editor')`));
  // Its report to the main window follows the load.
  await sleep(500);
  return { target, page };
}

async function labelOf(page) {
  return page.evaluate(`window.ravoBridge.then((b) => b.windowLabel)`);
}

/** The X11 window of a page's window, by its label, as the window manager sees it. */
function x11State(title) {
  const ids = app.x11('xdotool', ['search', '--name', `^${title}$`]).trim().split('\n').filter(Boolean);
  return ids.map((id) => {
    const info = app.x11('xwininfo', ['-id', id]);
    const state = app.x11('xprop', ['-id', id, '_NET_WM_STATE']);
    return {
      id,
      mapped: /Map State: IsViewable/.test(info),
      width: Number(info.match(/Width:\s+(\d+)/)[1]),
      height: Number(info.match(/Height:\s+(\d+)/)[1]),
      skipTaskbar: state.includes('_NET_WM_STATE_SKIP_TASKBAR'),
    };
  });
}

function editorState(page) {
  return page.evaluate(`(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('editor');
    const canvas = document.querySelector('.holder canvas');
    return {
      route: [location.pathname, new URLSearchParams(location.search).get('path')],
      painted: performance.getEntriesByName('editor-painted').length,
      canvas: canvas ? [canvas.clientWidth, canvas.clientHeight] : null,
      imagePath: store.imagePath,
      selected: store.selectedShapeId,
      shapes: store.shapes.length,
      historyIndex: store.historyIndex,
    };
  })()`);
}

test('the waiting editor is loaded hidden and out of the task bar, and counts as no editor', async () => {
  const { page } = await waitingEditor();
  const label = await labelOf(page);
  assert.match(label, /^editor-\d+$/);
  assert.equal((await main.service('window.isVisible', { label })).value, false);
  const windows = x11State(TITLE);
  assert.equal(windows.length, 1, 'one window with the editor title');
  assert.deepEqual([windows[0].mapped, windows[0].skipTaskbar], [false, true]);
  assert.deepEqual(await targets((url) => url.startsWith(EDITOR_URL)), []);
  // Waiting, it stays on its route rather than going to the main view as an editor without a file does.
  assert.equal(await page.evaluate('location.pathname + location.search'), '/editor?waiting=1');
});

test('the hotkey hands the capture to the waiting window, which shows it as a new editor would', async () => {
  const { target, page } = await waitingEditor();
  const label = await labelOf(page);
  app.x11('xdotool', ['key', HOTKEY]);
  const state = await waitFor('the capture painted in the waiting window', async () => {
    const now = await editorState(page);
    return now.painted > 0 && now;
  }, { timeoutMs: 30000 });
  const file = state.route[1];
  assert.equal(path.dirname(file), path.join(app.home, '.cache', 'ravo'));
  assert.deepEqual(state, {
    route: ['/editor', file],
    painted: 1,
    // The 1920x1080 capture fitted into the canvas area of the 1000 px wide window (968 px
    // inside its padding), measured while the window was still hidden.
    canvas: [968, 545],
    imagePath: file,
    selected: null,
    shapes: 0,
    historyIndex: 0,
  });
  assert.ok((await app.pageTargets()).some((t) => t.id === target.id && t.url.startsWith(EDITOR_URL)));
  assert.equal((await main.service('window.isVisible', { label })).value, true);
  await waitFor('the editor window mapped, in the task bar, at its size', () => {
    const shown = x11State(TITLE).filter((w) => w.mapped);
    return shown.length === 1 && !shown[0].skipTaskbar && shown[0].width === 1000 && shown[0].height === 700;
  });
  // At the window's default width the editor's toolbar is one row with nothing to scroll.
  const toolbar = await page.evaluate(`(() => {
    const bar = document.querySelector('.toolbar');
    const rows = new Set([...bar.querySelectorAll('button')].map((b) => { const r = b.getBoundingClientRect(); return Math.round((r.top + r.bottom) / 2); }));
    return { overflow: bar.scrollWidth - bar.clientWidth, rows: rows.size, pageOverflow: document.documentElement.scrollWidth - innerWidth };
  })()`);
  assert.deepEqual(toolbar, { overflow: 0, rows: 1, pageOverflow: 0 });

  // The next one is loaded as soon as this capture is painted (not a fixed time after the
  // window opened): again a hidden one, and a different window.
  const paintedAt = await page.evaluate(`performance.timeOrigin + performance.getEntriesByName('editor-painted')[0].startTime`);
  const next = await waitingEditor();
  assert.notEqual(next.target.id, target.id);
  const nextStarted = await next.page.evaluate('performance.timeOrigin');
  assert.ok(nextStarted - paintedAt < 1500, `the next waiting editor started ${Math.round(nextStarted - paintedAt)} ms after the paint`);
  await page.service('window.close', {}).catch(() => {});
});

test('two captures in a row give two editor windows, and a waiting window that is gone gives a new one', async () => {
  await waitingEditor();
  const before = new Set((await targets((url) => url.startsWith(EDITOR_URL))).map((t) => t.url));
  app.x11('xdotool', ['key', HOTKEY]);
  await sleep(300);
  app.x11('xdotool', ['key', HOTKEY]);
  const both = await waitFor('two editor windows', async () => {
    const now = (await targets((url) => url.startsWith(EDITOR_URL))).filter((t) => !before.has(t.url));
    return now.length === 2 && now;
  }, { timeoutMs: 30000 });
  assert.notEqual(both[0].url, both[1].url);
  for (const target of both) {
    const page = await connect(target);
    await waitFor('the capture painted', async () => (await editorState(page)).painted > 0, { timeoutMs: 30000 });
    await page.service('window.close', {}).catch(() => {});
  }

  const { target: gone, page } = await waitingEditor();
  await page.service('window.close', {}).catch(() => {});
  await waitFor('the waiting window to close', async () => !(await app.pageTargets()).some((t) => t.id === gone.id));
  app.x11('xdotool', ['key', HOTKEY]);
  const opened = await waitFor('an editor window', async () => (await targets((url) => url.startsWith(EDITOR_URL)))[0], {
    timeoutMs: 30000,
  });
  const editor = await connect(opened);
  await waitFor('the capture painted', async () => (await editorState(editor)).painted > 0, { timeoutMs: 30000 });
  await editor.service('window.close', {}).catch(() => {});
});

test('window.send delivers an event to the named window only, and refuses what it cannot deliver', async () => {
  const { page } = await waitingEditor();
  const label = await labelOf(page);
  const record = `window.ravoBridge.then((b) => { window.__events = []; b.event.connect((name, json) => window.__events.push([name, json])); })`;
  await page.evaluate(record);
  await main.evaluate(record);

  const payload = { path: '/x/снимок.png', n: [1, 2.5, null] };
  const sent = await main.service('window.send', { label, event: 'probe-event', payload });
  assert.equal(sent.ok, true, sent.json);
  await waitFor('the event in the named page', () => page.evaluate('window.__events.length === 1'));
  const [[name, json]] = await page.evaluate('window.__events');
  assert.deepEqual([name, JSON.parse(json)], ['probe-event', payload]);
  assert.deepEqual(await main.evaluate('window.__events'), []);

  for (const [args, error] of [
    [{ label: 'no-such-window', event: 'probe-event', payload: 1 }, 'window `no-such-window` not found'],
    [{ label, event: 'two words', payload: 1 }, 'invalid event name `two words`'],
    [{ label, event: '', payload: 1 }, 'invalid event name'],
    [{ label, event: 'x'.repeat(65), payload: 1 }, 'invalid event name'],
    [{ event: 'probe-event', payload: 1 }, 'missing required key label'],
  ]) {
    const refused = await main.service('window.send', args);
    assert.equal(refused.ok, false, JSON.stringify(args));
    assert.ok(refused.value.includes(error), `${refused.value} mentions ${error}`);
  }
  await sleep(300);
  assert.equal(await page.evaluate('window.__events.length'), 1, 'nothing else arrived');
});
