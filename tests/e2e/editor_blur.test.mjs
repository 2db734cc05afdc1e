// The blur in the real program, on real captures: another program's window (xmessage: the
// program hides its own windows while it captures) shows a line of small text, the screen is
// captured twice (`capture_fullscreen`) with two different words in the same place,
// each capture opens in an editor, the same box is drawn over the words with the blur tool and
// saved. In each output the box differs from the capture and nothing outside it changes; the
// editor shows the mosaic the output holds (up to the output's grid offset and cell noise,
// which the core draws at random for each box); and the two outputs differ over the words by a
// small part of what the two captures differ by (root-mean-square difference of the outputs
// against that of the captures, at most 0.3: the measure of the core's unreadability table).
// Exits 77 (skipped) when the UI has not been built.
//   node editor_blur.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { decodePng, pixelAt } from './lib/png.mjs';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = builtUi(sourceDir);

const WORDS = ['PASSWORD 4821 mail@host.example', 'SECRET 7390 other@box.sample'];
/** Capture pixels of margin around the words for the blur box. */
const MARGIN = 8;

let scratch;
let app;
let main;
let textWindow;
let savedPath;
const pages = [];

async function mouse(page, type, { x, y }) {
  await page.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
}

async function drag(page, from, to, steps = 6) {
  await mouse(page, 'mousePressed', from);
  for (let i = 1; i <= steps; i++) {
    await mouse(page, 'mouseMoved', { x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps });
  }
  await mouse(page, 'mouseReleased', to);
}

async function clickSelector(page, selector) {
  const at = await page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  await mouse(page, 'mousePressed', at);
  await mouse(page, 'mouseReleased', at);
}

async function closeTextWindow() {
  if (!textWindow) return;
  const child = textWindow;
  textWindow = null;
  if (child.exitCode === null && child.signalCode === null) {
    const exited = once(child, 'exit');
    child.kill();
    await exited;
  }
}

function textWindowShown() {
  try {
    return app.x11('xdotool', ['search', '--onlyvisible', '--class', '^Xmessage$']).trim() !== '';
  } catch {
    return false; // xdotool exits 1 when nothing matches
  }
}

/**
 * Shows `words` in a window of another program, always the same size and place and without
 * buttons, so that only the words differ between captures; then captures the screen.
 */
async function captureWords(words) {
  await closeTextWindow();
  await waitFor('the previous text window gone', () => !textWindowShown());
  textWindow = spawn('xmessage', ['-geometry', '700x200+100+100', '-buttons', '', '-fn', 'fixed', words], {
    env: { ...process.env, DISPLAY: app.display },
    stdio: 'ignore',
  });
  await waitFor('the text window', () => textWindowShown());
  await sleep(700);
  const shot = await main.invoke('capture_fullscreen', {});
  assert.equal(shot.ok, true, shot.json);
  assert.equal(shot.value.success, true, JSON.stringify(shot.value));
  return shot.value.path;
}

/** The smallest box holding every pixel where the two images differ. */
function differenceBox(a, b) {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const p = pixelAt(a, x, y);
      const q = pixelAt(b, x, y);
      if (p[0] === q[0] && p[1] === q[1] && p[2] === q[2]) continue;
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x + 1); y1 = Math.max(y1, y + 1);
    }
  }
  return x1 < 0 ? null : { x0, y0, x1, y1 };
}

function rms(a, b, box) {
  let sum = 0;
  let n = 0;
  for (let y = box.y0; y < box.y1; y++) {
    for (let x = box.x0; x < box.x1; x++) {
      const p = pixelAt(a, x, y);
      const q = pixelAt(b, x, y);
      for (let c = 0; c < 3; c++) sum += (p[c] - q[c]) ** 2;
      n += 3;
    }
  }
  return Math.sqrt(sum / n);
}

/** Opens an editor on the capture, draws the blur over `box` (capture pixels) and saves. */
async function blurAndSave(capturePath, box) {
  const known = new Set((await app.pageTargets()).map((t) => t.id));
  const opened = await main.service('window.create', {
    label: `editor-${Date.now()}`,
    url: `/editor?path=${encodeURIComponent(capturePath)}`,
    title: 'Ravo - Редактор',
    width: 1000,
    height: 760,
    visible: true,
    focus: true,
  });
  assert.equal(opened.ok, true, opened.json);
  const target = await waitFor('the editor page', async () =>
    (await app.pageTargets()).find((t) => !known.has(t.id) && t.url.startsWith(`${PAGE_ORIGIN}editor?path=`)),
  );
  const editor = await app.connect(target);
  pages.push(editor);
  const holder = await waitFor('the editor canvas', () =>
    editor.evaluate(`(() => {
      const c = document.querySelector('.holder canvas');
      if (!c) return null;
      const r = document.querySelector('.holder').getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width };
    })()`),
  );
  const ratio = 1920 / holder.width;
  await clickSelector(editor, '[data-tool="blur"]');
  const at = (x, y) => ({ x: holder.x + x / ratio, y: holder.y + y / ratio });
  await drag(editor, at(box.x0, box.y0), at(box.x1, box.y1));
  // What the editor shows at the middle of the box, read back from its annotation layer.
  const mid = { x: (box.x0 + box.x1) / 2, y: (box.y0 + box.y1) / 2 };
  const shown = await waitFor('the mosaic drawn in the editor', () =>
    editor.evaluate(`(() => {
      const layer = document.querySelectorAll('.holder canvas')[1];
      const scale = layer.width / layer.clientWidth;
      const d = layer.getContext('2d').getImageData(Math.round(${mid.x / ratio} * scale), Math.round(${mid.y / ratio} * scale), 1, 1).data;
      return d[3] === 255 ? [d[0], d[1], d[2]] : null;
    })()`),
  );
  const before = existsSync(savedPath) ? (await stat(savedPath)).mtimeMs : 0;
  const saves = (await app.log()).split('\n').filter((l) => l.includes('Image saved to:')).length;
  await clickSelector(editor, '[data-action="save"]');
  await waitFor('the saved image', async () =>
    (await app.log()).split('\n').filter((l) => l.includes('Image saved to:')).length > saves &&
    existsSync(savedPath) && (await stat(savedPath)).mtimeMs !== before,
  );
  return { output: decodePng(await readFile(savedPath)), shown, mid };
}

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-blur-'));
  savedPath = path.join(scratch, 'saved.png');
  app = await RavoApp.start({ ravo, sourceDir, uiDir, size: '1920x1080', env: { RAVO_TEST_SAVE_DIALOG_ANSWER: savedPath } });
  main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  // Nobody is signed in: the sign-in window opens at start. It may stay (its caret too): the
  // program hides its own windows while it captures.
  await app.waitForPage((url) => url === `${PAGE_ORIGIN}login`);
});

after(async () => {
  await closeTextWindow().catch(() => {});
  for (const page of [...pages, main]) await page?.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a blur over small text hides it in the saved image, and shows the same mosaic in the editor', async () => {
  const paths = [];
  for (const words of WORDS) paths.push(await captureWords(words));
  const captures = await Promise.all(paths.map(async (p) => decodePng(await readFile(p))));
  const words = differenceBox(captures[0], captures[1]);
  assert.ok(words, 'the two captures show different words');
  assert.ok(words.y1 - words.y0 <= 24, `one line of small text: ${JSON.stringify(words)}`);
  const box = { x0: words.x0 - MARGIN, y0: words.y0 - MARGIN, x1: words.x1 + MARGIN, y1: words.y1 + MARGIN };

  const outputs = [];
  for (let i = 0; i < 2; i++) {
    const { output, shown, mid } = await blurAndSave(paths[i], box);
    const capture = captures[i];
    assert.deepEqual([output.width, output.height], [capture.width, capture.height]);
    // Outside the box (give or take the rounding of the dragged corners) nothing changed.
    let outside = 0;
    let changedOverWords = 0;
    for (let y = 0; y < output.height; y++) {
      for (let x = 0; x < output.width; x++) {
        const p = pixelAt(output, x, y);
        const q = pixelAt(capture, x, y);
        const same = p[0] === q[0] && p[1] === q[1] && p[2] === q[2];
        const near = x >= box.x0 - 2 && x < box.x1 + 2 && y >= box.y0 - 2 && y < box.y1 + 2;
        if (!same && !near) outside++;
        if (!same && x >= words.x0 && x < words.x1 && y >= words.y0 && y < words.y1) changedOverWords++;
      }
    }
    assert.equal(outside, 0, 'pixels outside the blur changed');
    const area = (words.x1 - words.x0) * (words.y1 - words.y0);
    assert.ok(changedOverWords > area / 2, `the words' region differs from the capture: ${changedOverWords} of ${area}`);
    // The editor's mosaic is the output's, up to the smoothing at the display's scale, the
    // output's grid offset and its cells' noise (at most 16 either way).
    const saved = pixelAt(output, Math.round(mid.x), Math.round(mid.y));
    for (let c = 0; c < 3; c++) assert.ok(Math.abs(saved[c] - shown[c]) <= 40, `editor ${shown} against output ${saved}`);
    outputs.push(output);
  }
  const inputs = rms(captures[0], captures[1], words);
  const left = rms(outputs[0], outputs[1], words);
  console.log(`blur over words ${JSON.stringify(words)}: captures differ by ${inputs.toFixed(2)} RMS, outputs by ${left.toFixed(2)}, ratio ${(left / inputs).toFixed(3)}`);
  assert.ok(inputs > 20, 'the words differ to begin with');
  assert.ok(left / inputs <= 0.3, `the words are still told apart: ratio ${left / inputs}`);
});
