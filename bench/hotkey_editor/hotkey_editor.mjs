// From the fullscreen hotkey to the capture in an editor window, in the real program with the
// built web UI under Xvfb, at each display size given: the key goes in through xdotool; the
// editor window's MapNotify is read from `xev` on the root window; the page is followed over
// the DevTools protocol. Side by side, the capture alone (`capture_fullscreen` timed inside
// the main page). Prints one Markdown table of medians. Each size runs on the bare test display
// and again with each shared desktop picture of that size on the root window (a photo
// wallpaper behind busy windows; RAVO_BENCH_PICTURES names their folder, default
// ../shared/bench-data beside the checkout).
//   node hotkey_editor.mjs <path of ravo> <source dir> [--runs N] [--sizes 1920x1080,3840x2160] [--fresh]
//                          [--burst N [--gap MS]]
// Before each key the program has had time to load its waiting editor window; with --fresh
// that window is closed first, so every capture opens a new window. --burst then presses the
// key N more times, MS (1000) apart without waiting for anything, and times each capture.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { PAGE_ORIGIN, RavoApp, waitFor } from '../../tests/e2e/lib/ravo.mjs';

const [ravo, sourceDir, ...rest] = process.argv.slice(2);
if (!ravo || !sourceDir) {
  console.error('usage: node hotkey_editor.mjs <path of ravo> <source dir> [--runs N] [--sizes WxH,...]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = rest.indexOf(name);
  return at >= 0 ? rest[at + 1] : fallback;
};
const runs = Number(option('--runs', '9'));
const sizes = option('--sizes', '1920x1080,3840x2160').split(',');
const fresh = rest.includes('--fresh');
const burst = Number(option('--burst', '0'));
const gapMs = Number(option('--gap', '1000'));
const uiDir = path.join(sourceDir, 'ui', 'dist');
if (!existsSync(path.join(uiDir, 'index.html'))) {
  console.error(`${uiDir}/index.html is missing: build the UI first (cd ui && npm run build)`);
  process.exit(1);
}

const EDITOR_URL = `${PAGE_ORIGIN}editor?path=`;
const WAITING_URL = `${PAGE_ORIGIN}editor?waiting=1`;
const EDITOR_TITLE = 'Ravo - Редактор';
const HOTKEY = 'ctrl+shift+3';

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => (Number.isFinite(value) ? `${Math.round(value)} ms` : 'n/a');

// Map events of the root window's children, each stamped when it reaches us.
function watchMaps(app) {
  const maps = [];
  const xev = spawn('xev', ['-root', '-event', 'substructure'], {
    env: { ...process.env, DISPLAY: app.display },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let pending = '';
  let mapAt = null;
  // "MapNotify event, serial …" and on the next line "    event 0x…, window 0x…, override NO".
  xev.stdout.on('data', (chunk) => {
    const at = Date.now();
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      if (line.startsWith('MapNotify event')) {
        mapAt = at;
        continue;
      }
      const window = mapAt !== null && line.match(/^\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+),/);
      if (window) maps.push({ window: window[1], at: mapAt });
      if (line.trim() === '') mapAt = null;
    }
  });
  return { maps, stop: () => xev.kill('SIGTERM') };
}

function windowName(app, id) {
  try {
    return app.x11('xdotool', ['getwindowname', String(parseInt(id, 16))]).trim();
  } catch {
    return '';
  }
}

async function editorTargets(app) {
  return (await app.pageTargets()).filter((t) => t.url.startsWith(EDITOR_URL));
}

// The editor's steps, as performance marks of its page: the path handed to a waiting window
// (none for a new window), the capture read through its
// local-file URL, decoded, drawn into the canvas, and the first frame that shows it.
const STEPS = { handed: 'editor-capture-handed', read: 'editor-image-read', decoded: 'editor-image-decoded', drawn: 'editor-canvas-drawn', painted: 'editor-painted' };

// What the editor page tells of itself: the document's load, its steps up to the first paint of
// the capture ("editor-painted"), and the moment its canvas is first seen.
async function followEditor(app, target, deadline, pollMs = 5) {
  const page = await app.connect(target);
  try {
    let canvasSeen = NaN;
    for (;;) {
      const state = await page.evaluate(`(() => {
        const at = (name) => {
          const mark = performance.getEntriesByName(name)[0];
          return mark ? performance.timeOrigin + mark.startTime : 0;
        };
        return {
          started: performance.timeOrigin,
          loaded: performance.timing.loadEventEnd || 0,
          steps: Object.fromEntries(Object.entries(${JSON.stringify(STEPS)}).map(([key, name]) => [key, at(name)])),
          canvas: document.querySelectorAll('canvas').length > 0,
        };
      })()`);
      if (state.canvas && !Number.isFinite(canvasSeen)) canvasSeen = Date.now();
      const steps = Object.fromEntries(Object.entries(state.steps).map(([key, value]) => [key, value || NaN]));
      if (state.loaded && state.steps.painted) {
        return { started: state.started, loaded: state.loaded, ...steps, canvasSeen, page };
      }
      if (Date.now() > deadline) {
        return { started: state.started, loaded: state.loaded || NaN, ...steps, canvasSeen, page };
      }
      await sleep(pollMs);
    }
  } catch (error) {
    await page.close().catch(() => {});
    throw error;
  }
}

async function closeWindow(page) {
  await page.service('window.close', {}).catch(() => {});
  await page.close().catch(() => {});
}

// The hidden editor window the program loads ahead of the next capture, once its page is up.
async function waitingEditor(app) {
  return waitFor('the waiting editor window', async () => {
    const target = (await app.pageTargets()).find((t) => t.url === WAITING_URL);
    if (!target) return null;
    const page = await app.connect(target);
    try {
      return (await page.evaluate(`document.readyState === 'complete' && !!document.querySelector('.editor')`)) && target;
    } finally {
      await page.close().catch(() => {});
    }
  }, { timeoutMs: 30000, intervalMs: 100 });
}

// Captures back to back: the key pressed `burst` times `gapMs` apart, each editor followed to
// its painted mark while the next key comes. Windows may appear out of order when they queue,
// so each is matched to its key by its capture file's time; answers key -> painted and whether
// a window loaded ahead took the capture, for each key.
async function measureBurst(app) {
  await waitingEditor(app);
  await sleep(500);
  const claimed = new Set((await editorTargets(app)).map((t) => t.id));
  const waitingIds = new Set();
  let keysDone = false;
  const watchWaiting = (async () => {
    while (!keysDone || claimed.size < burst) {
      for (const t of await app.pageTargets()) if (t.url === WAITING_URL) waitingIds.add(t.id);
      await sleep(50);
    }
  })();
  const pressed = [];
  const follows = [];
  const start = Date.now();
  for (let k = 0; k < burst; k += 1) {
    await sleep(Math.max(0, start + k * gapMs - Date.now()));
    pressed.push(Date.now());
    app.x11('xdotool', ['key', HOTKEY]);
    follows.push(
      (async () => {
        // Claimed in the probe itself, so each follower has a window of its own.
        const target = await waitFor('an editor of the burst', async () => {
          const found = (await editorTargets(app)).find((t) => !claimed.has(t.id));
          if (found) claimed.add(found.id);
          return found;
        }, { timeoutMs: 60000, intervalMs: 50 });
        // The times are the page's own marks; a slow poll only spares the shared CPU.
        const seen = await followEditor(app, target, Date.now() + 60000, 100);
        const file = decodeURIComponent(new URL(target.url).searchParams.get('path') ?? '');
        return { target, paintedAt: seen.painted, page: seen.page, made: existsSync(file) ? statSync(file).mtimeMs : NaN };
      })(),
    );
  }
  keysDone = true;
  const results = (await Promise.all(follows)).sort((a, b) => a.made - b.made);
  await watchWaiting;
  for (const result of results) await closeWindow(result.page);
  return results.map((r, k) => ({ painted: r.paintedAt - pressed[k], waiting: waitingIds.has(r.target.id) }));
}

const picturesDir = process.env.RAVO_BENCH_PICTURES ?? path.join(sourceDir, '..', 'shared', 'bench-data');
/** The shared desktop pictures of a display size, by file name. */
function picturesOf(size) {
  if (!existsSync(picturesDir)) return [];
  return readdirSync(picturesDir).filter((name) => name.endsWith(`_${size}.png`)).map((name) => path.join(picturesDir, name));
}

/**
 * ImageMagick's `display -window root` sets the background and exits with 1 even when it did;
 * the root is read back and compared instead, and a picture not shown stops the run.
 */
function showOnRoot(app, picture) {
  try {
    app.x11('display', ['-window', 'root', picture]);
  } catch {}
  try {
    app.x11('sh', ['-c', 'import -window root png:- | compare -metric AE png:- "$1" null: 2>/dev/null', 'sh', picture]);
  } catch {
    throw new Error(`${picture} could not be shown on the root window`);
  }
}

async function measureSize(size, picture) {
  const app = await RavoApp.start({ ravo, sourceDir, uiDir, size });
  // The picture becomes the root window's background, which is what a full-screen capture of a
  // display without other windows takes.
  if (picture) showOnRoot(app, picture);
  const watcher = watchMaps(app);
  const rows = { capture: [], mapped: [], started: [], loaded: [], handed: [], read: [], decoded: [], drawn: [], painted: [], canvas: [], waiting: 0 };
  try {
    const main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
    await waitFor('the main page to register the hotkeys', async () =>
      (await app.log()).includes('Global shortcut registered: CommandOrControl+Shift+3'),
    );
    await sleep(2000);

    // The capture alone, timed inside the page around the command.
    for (let i = 0; i <= runs; i += 1) {
      const took = await main.evaluate(`(async () => {
        const bridge = await window.ravoBridge;
        const id = 900000 + ${i};
        const started = performance.now();
        await new Promise((resolve) => {
          const onReply = (callId) => { if (callId === id) { bridge.replied.disconnect(onReply); resolve(); } };
          bridge.replied.connect(onReply);
          bridge.invoke(id, 'capture_fullscreen', '{}');
        });
        return performance.now() - started;
      })()`);
      if (i > 0) rows.capture.push(took); // the first one warms up
    }

    for (let i = 0; i <= runs; i += 1) {
      // A user does not capture twice within seconds: the waiting window has loaded.
      const spare = await waitingEditor(app);
      await sleep(500);
      if (fresh) {
        const page = await app.connect(spare);
        await closeWindow(page);
        await waitFor('the waiting editor to close', async () => !(await app.pageTargets()).some((t) => t.id === spare.id));
      }
      const known = new Set((await editorTargets(app)).map((t) => t.id));
      const mapsBefore = watcher.maps.length;
      const pressed = Date.now();
      app.x11('xdotool', ['key', HOTKEY]);
      const deadline = pressed + 30000;
      const target = await waitFor('a new editor page', async () => (await editorTargets(app)).find((t) => !known.has(t.id)), {
        timeoutMs: 30000,
        intervalMs: 5,
      });
      const seen = await followEditor(app, target, deadline);
      const map = watcher.maps.slice(mapsBefore).find((m) => windowName(app, m.window) === EDITOR_TITLE);
      if (i > 0) {
        rows.mapped.push(map ? map.at - pressed : NaN);
        rows.started.push(seen.started - pressed);
        rows.loaded.push(seen.loaded - pressed);
        for (const step of Object.keys(STEPS)) rows[step].push(seen[step] - pressed);
        rows.canvas.push(seen.canvasSeen - pressed);
        if (target.id === spare.id) rows.waiting += 1;
      }
      await closeWindow(seen.page);
      await waitFor('the editor to close', async () => !(await editorTargets(app)).some((t) => t.id === target.id));
    }
    if (burst > 0) rows.burst = await measureBurst(app);
    await main.close().catch(() => {});
  } finally {
    watcher.stop();
    await app.stop();
  }
  return rows;
}

const results = [];
for (const size of sizes) {
  results.push({ size, rows: await measureSize(size) });
  for (const picture of picturesOf(size)) {
    results.push({ size: `${size}, ${path.basename(picture)}`, rows: await measureSize(size, picture) });
  }
}
console.log(`\nmedians of ${runs} runs after one warm-up, from the key press (xdotool) unless said otherwise${fresh ? '; a new window for every capture' : ''}\n`);
console.log(
  '| display | capture alone (command) | editor window mapped | editor page loaded | path handed over | capture read | decoded | drawn | capture painted (page mark) | editor canvas seen (polled) | on the waiting window |',
);
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const { size, rows } of results) {
  // A waiting window was loaded before the key: its load times say nothing about this capture.
  const loaded = rows.waiting ? 'before the key' : ms(median(rows.loaded));
  console.log(
    `| ${size} | ${ms(median(rows.capture))} | ${ms(median(rows.mapped))} | ${loaded} | ${ms(median(rows.handed))} | ${ms(median(rows.read))} | ${ms(median(rows.decoded))} | ${ms(median(rows.drawn))} | ${ms(median(rows.painted))} | ${ms(median(rows.canvas))} | ${rows.waiting} of ${runs} |`,
  );
}

const bursts = results.filter(({ rows }) => rows.burst);
if (bursts.length) {
  console.log(`\n${burst} captures by the hotkey, ${gapMs} ms apart, each from its key to the capture painted in its editor; beside them the median of the single captures above\n`);
  console.log(`| display | ${Array.from({ length: burst }, (_, k) => `capture ${k + 1}`).join(' | ')} | slowest | single capture (median) |`);
  console.log(`|---|${'---|'.repeat(burst + 2)}`);
  for (const { size, rows } of bursts) {
    const cells = rows.burst.map((r) => `${ms(r.painted)}${r.waiting ? '' : ' (new window)'}`);
    const slowest = Math.max(...rows.burst.map((r) => r.painted));
    console.log(`| ${size} | ${cells.join(' | ')} | ${ms(slowest)} | ${ms(median(rows.painted))} |`);
  }
}
