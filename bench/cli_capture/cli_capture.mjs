// `ravo capture fullscreen` handed to the running program, beside the fullscreen hotkey: from the
// command's start (or the key, through xdotool) to the capture painted in the editor (the
// editor page's "editor-painted" mark), in the real program with the built web UI under Xvfb.
// Rounds alternate the two, each on a loaded waiting editor, as a user would capture. Prints
// one Markdown table of medians.
//   node cli_capture.mjs <path of ravo> <source dir> [--runs N] [--size WxH]
import path from 'node:path';
import { existsSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { PAGE_ORIGIN, RavoApp, waitFor } from '../../tests/e2e/lib/ravo.mjs';
import { EDITOR_URL } from '../../tests/e2e/lib/editor.mjs';

const [ravo, sourceDir, ...rest] = process.argv.slice(2);
if (!ravo || !sourceDir) {
  console.error('usage: node cli_capture.mjs <path of ravo> <source dir> [--runs N] [--size WxH]');
  process.exit(2);
}
const option = (name, fallback) => (rest.includes(name) ? rest[rest.indexOf(name) + 1] : fallback);
const runs = Number(option('--runs', '9'));
const size = option('--size', '1920x1080');
const uiDir = path.join(sourceDir, 'ui', 'dist');
if (!existsSync(path.join(uiDir, 'index.html'))) {
  console.error(`${uiDir}/index.html is missing: build the UI first (cd ui && npm run build)`);
  process.exit(1);
}
const WAITING_URL = `${PAGE_ORIGIN}editor?waiting=1`;
const HOTKEY = 'ctrl+shift+3';

const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => (Number.isFinite(value) ? `${Math.round(value)} ms` : 'n/a');

async function editorTargets(app) {
  return (await app.pageTargets()).filter((t) => t.url.startsWith(EDITOR_URL));
}

async function waitingEditorLoaded(app) {
  // Any of them: a window that has just taken its capture may still be listed under the old
  // address while it goes.
  await waitFor('the waiting editor window', async () => {
    for (const target of (await app.pageTargets()).filter((t) => t.url === WAITING_URL)) {
      const page = await app.connect(target).catch(() => null);
      if (!page) continue;
      try {
        if (await page.evaluate(`document.readyState === 'complete' && !!document.querySelector('.editor')`)) return true;
      } catch {
        // gone while we asked
      } finally {
        await page.close().catch(() => {});
      }
    }
    return null;
  }, { timeoutMs: 30000, intervalMs: 100 });
}

// Epoch milliseconds of the editor's first paint of its capture.
async function paintedAt(app, target) {
  const page = await app.connect(target);
  try {
    const at = await waitFor('the capture painted', () =>
      page.evaluate(`(() => {
        const mark = performance.getEntriesByName('editor-painted')[0];
        return mark ? performance.timeOrigin + mark.startTime : 0;
      })()`), { timeoutMs: 30000, intervalMs: 5 });
    await page.service('window.close', {}).catch(() => {});
    return at;
  } finally {
    await page.close().catch(() => {});
  }
}

const app = await RavoApp.start({ ravo, sourceDir, uiDir, size });
const rows = { hotkey: [], cli: [], cliExit: [] };
try {
  await app.waitForPage((url) => url === PAGE_ORIGIN);
  await waitFor('the main page to register the hotkeys', async () =>
    (await app.log()).includes('Global shortcut registered: CommandOrControl+Shift+3'),
  );
  for (let i = 0; i <= runs; i += 1) {
    for (const way of ['hotkey', 'cli']) {
      await waitingEditorLoaded(app);
      await sleep(500);
      const known = new Set((await editorTargets(app)).map((t) => t.id));
      const started = Date.now();
      let exited = null;
      if (way === 'hotkey') {
        app.x11('xdotool', ['key', HOTKEY]);
      } else {
        exited = app.runAgain(['capture', 'fullscreen']).then((result) => {
          if (result.code !== 0) throw new Error(`ravo capture fullscreen: ${result.code} ${result.stderr}`);
          return Date.now();
        });
      }
      const target = await waitFor('a new editor page', async () => (await editorTargets(app)).find((t) => !known.has(t.id)), {
        timeoutMs: 30000,
        intervalMs: 5,
      });
      const painted = await paintedAt(app, target);
      const ended = exited ? await exited : NaN;
      await waitFor('the editor to close', async () => !(await editorTargets(app)).some((t) => t.id === target.id));
      if (i === 0) continue; // warm-up
      rows[way].push(painted - started);
      if (way === 'cli') rows.cliExit.push(ended - started);
    }
  }
} catch (error) {
  // The program's own log says why a run stalled.
  console.error((await app.log().catch(() => '')).split('\n').slice(-40).join('\n'));
  throw error;
} finally {
  await app.stop();
}
console.log(`\n${size}, medians of ${runs} runs of each after one warm-up, alternating\n`);
console.log('| trigger | capture painted in the editor | command ended |');
console.log('|---|---|---|');
console.log(`| fullscreen hotkey (xdotool key) | ${ms(median(rows.hotkey))} | — |`);
console.log(`| \`ravo capture fullscreen\` | ${ms(median(rows.cli))} | ${ms(median(rows.cliExit))} |`);
console.log(`\ndifference of the medians: ${ms(median(rows.cli) - median(rows.hotkey))} (goal: within 50 ms)`);
