// Editor output in the real program: the time from a click on "Сохранить" (to the chosen file
// changing on disk) or "Загрузить" (to the log line that follows the temporary file written), for a 1920x1080 and a 3840x2160 capture with a few annotations, against
// the page-side way (the page encodes the whole picture and carries it as Base64 over the
// bridge), and how smoothly a 500-point pen stroke draws at 4K.
//   node bench.mjs <path of ravo> <source dir> [runs]
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { decodePng, encodePng, pixelAt } from '../../tests/e2e/lib/png.mjs';
import { PAGE_ORIGIN, RavoApp, waitFor } from '../../tests/e2e/lib/ravo.mjs';

const [ravo, sourceDir, runsArg] = process.argv.slice(2);
if (!ravo || !sourceDir) {
  console.error('usage: node bench.mjs <path of ravo> <source dir> [runs]');
  process.exit(2);
}
const RUNS = Number(runsArg ?? 7);
/** Blur boxes over the capture's "text", in display pixels: x0, y0, x1, y1. */
const BLUR_BOXES = [
  [120, 110, 400, 170],
  [150, 215, 520, 280],
  [420, 330, 640, 400],
];
const SIZES = [
  { width: 1920, height: 1080 },
  { width: 3840, height: 2160 },
];

/** Screen-like content: flat window areas, a gradient wallpaper and rows of "text". */
function screenImage({ width, height }) {
  const pixels = Buffer.alloc(width * height * 4);
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      const inWindow = x > width * 0.1 && x < width * 0.7 && y > height * 0.1 && y < height * 0.85;
      const textRow = inWindow && y % 24 < 14 && (x >> 3) % 9 !== 0;
      let r, g, b;
      if (textRow) r = g = b = random() < 0.45 ? 40 : 250;
      else if (inWindow) r = g = b = 250;
      else {
        r = (x * 255) / width;
        g = (y * 255) / height;
        b = 120 + ((x + y) & 63);
      }
      pixels[at] = r;
      pixels[at + 1] = g;
      pixels[at + 2] = b;
      pixels[at + 3] = 255;
    }
  }
  return { width, height, channels: 4, pixels };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function mouse(page, type, { x, y }) {
  await page.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
}

async function drag(page, from, to, steps) {
  await mouse(page, 'mousePressed', from);
  for (let i = 1; i <= steps; i++) {
    await mouse(page, 'mouseMoved', { x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps });
  }
  await mouse(page, 'mouseReleased', to);
}

async function centre(page, selector) {
  return page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
}

async function click(page, selector) {
  const at = await centre(page, selector);
  await mouse(page, 'mousePressed', at);
  await mouse(page, 'mouseReleased', at);
}

function countLines(log, text) {
  let n = 0;
  for (let at = log.indexOf(text); at >= 0; at = log.indexOf(text, at + 1)) n++;
  return n;
}

/** Clicks `selector` and times until the file at `target` changes. */
async function timeClickToFile(page, selector, target) {
  const before = await stat(target).then((s) => s.mtimeMs, () => 0);
  const start = performance.now();
  await click(page, selector);
  for (;;) {
    const now = await stat(target).then((s) => s.mtimeMs, () => 0);
    if (now !== before) return performance.now() - start;
    if (performance.now() - start > 30000) throw new Error(`${target} not written within 30 s`);
    await sleep(1);
  }
}

/** Clicks `selector` and times until the log holds one more `line`. */
async function timeClick(app, page, selector, line) {
  const before = countLines(await app.log(), line);
  const start = performance.now();
  await click(page, selector);
  for (;;) {
    if (countLines(await app.log(), line) > before) return performance.now() - start;
    if (performance.now() - start > 30000) throw new Error(`no "${line}" within 30 s`);
    await sleep(2);
  }
}

// The page-side way, run in the editor page: draw the capture and the annotation layer into a
// canvas of `scale` times the display size, encode it there and send it as Base64 through the
// bridge's file service into the capture directory.
function pageSideScript(capturePath, targetPath, fullSize) {
  return `(async () => {
    const bridge = await window.ravoBridge;
    const url = 'ravofile://local' + encodeURI(${JSON.stringify(capturePath)});
    const blob = await new Promise((resolve, reject) => {
      const x = new XMLHttpRequest(); x.open('GET', url); x.responseType = 'blob';
      x.onload = () => resolve(x.response); x.onerror = reject; x.send();
    });
    const image = await createImageBitmap(blob);
    const annotations = document.querySelectorAll('.holder canvas')[1];
    const holder = document.querySelector('.holder canvas');
    const width = ${fullSize} ? image.width : holder.clientWidth * 2;
    const height = ${fullSize} ? image.height : holder.clientHeight * 2;
    const start = performance.now();
    const canvas = document.createElement('canvas');
    canvas.width = width; canvas.height = height;
    const c = canvas.getContext('2d');
    c.drawImage(image, 0, 0, width, height);
    c.drawImage(annotations, 0, 0, width, height);
    const data = canvas.toDataURL('image/png').slice('data:image/png;base64,'.length);
    const encoded = performance.now();
    await new Promise((resolve, reject) => {
      const id = 900000 + Math.floor(Math.random() * 1000);
      bridge.replied.connect((callId, ok, json) => { if (callId === id) (ok ? resolve : reject)(json); });
      bridge.service(id, 'fs.writeFile', JSON.stringify({ path: ${JSON.stringify(targetPath)}, data }));
    });
    return { total: performance.now() - start, encode: encoded - start };
  })()`;
}

/** Frame gaps of the page while nothing happens, for comparison. */
async function idleFrames(page) {
  return page.evaluate(`new Promise((resolve) => {
    const frames = [];
    const tick = (t) => { frames.push(t); if (frames.length < 31) requestAnimationFrame(tick); else resolve(frames.slice(1).map((f, i) => f - frames[i])); };
    requestAnimationFrame(tick);
  })`);
}

/** Frame gaps while a 500-point pen stroke is drawn, from requestAnimationFrame in the page. */
async function penStroke(page, origin) {
  const idle = median(await idleFrames(page));
  await click(page, '[data-tool="pen"]');
  await page.evaluate(`(() => {
    window.__frames = [];
    const tick = (t) => { window.__frames.push(t); if (window.__frames.length < 100000 && !window.__stop) requestAnimationFrame(tick); };
    window.__stop = false; requestAnimationFrame(tick);
  })()`);
  const points = 500;
  await mouse(page, 'mousePressed', { x: origin.x + 100, y: origin.y + 100 });
  // Paced like a 125 Hz mouse and sent without waiting for each answer: the frame gaps are
  // then the page's own, not the protocol's round trips.
  const moves = [];
  for (let i = 1; i <= points; i++) {
    const angle = (i / points) * Math.PI * 6;
    moves.push(mouse(page, 'mouseMoved', { x: origin.x + 380 + Math.cos(angle) * (60 + i / 3), y: origin.y + 220 + Math.sin(angle) * (40 + i / 5) }));
    await sleep(8);
  }
  await Promise.all(moves);
  await mouse(page, 'mouseReleased', { x: origin.x + 300, y: origin.y + 300 });
  const frames = await page.evaluate(`(() => { window.__stop = true; return window.__frames; })()`);
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  const stroke = await page.evaluate(`document.querySelectorAll('.holder canvas').length`);
  return { frames: frames.length, worst: Math.max(...gaps), median: median(gaps), over32: gaps.filter((g) => g > 32).length, layers: stroke, idle };
}

async function benchSize(size) {
  const scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-bench-editor-'));
  const savedPath = path.join(scratch, 'saved.png');
  const app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir: path.join(sourceDir, 'ui', 'dist'),
    env: { RAVO_TEST_SAVE_DIALOG_ANSWER: savedPath, RAVO_API_BASE: 'http://127.0.0.1:9' },
  });
  try {
    const main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
    const captureDir = path.join(app.home, '.cache', 'ravo');
    await mkdir(captureDir, { recursive: true });
    const capturePath = path.join(captureDir, `bench-${size.width}.png`);
    const capture = screenImage(size);
    await writeFile(capturePath, encodePng(capture));
    await main.service('window.create', {
      label: `editor-${Date.now()}`,
      url: `/editor?path=${encodeURIComponent(capturePath)}`,
      width: 1000,
      height: 760,
      visible: true,
      focus: true,
    });
    const editor = await app.connect(await app.waitForPage((url) => url.startsWith(`${PAGE_ORIGIN}editor?path=`)));
    await waitFor('the editor canvas', () => editor.evaluate(`!!document.querySelector('.holder canvas')`));
    const origin = await editor.evaluate(`(() => { const r = document.querySelector('.holder').getBoundingClientRect(); return { x: r.left, y: r.top }; })()`);
    const at = (x, y) => ({ x: origin.x + x, y: origin.y + y });

    const pen = await penStroke(editor, origin);
    // A few annotations: the pen stroke above, a rectangle, an arrow, a blackout and a counter.
    await click(editor, '[data-tool="rectangle"]');
    await drag(editor, at(80, 80), at(300, 200), 6);
    await click(editor, '[data-tool="arrow"]');
    await drag(editor, at(600, 80), at(450, 260), 6);
    await click(editor, '[data-tool="blackout"]');
    await drag(editor, at(100, 300), at(260, 340), 6);
    await click(editor, '[data-tool="counter"]');
    await mouse(editor, 'mousePressed', at(700, 380));
    await mouse(editor, 'mouseReleased', at(700, 380));

    const save = [];
    const upload = [];
    const pageFull = [];
    const pageFullEncode = [];
    const pageHalf = [];
    for (let run = 0; run < RUNS; run++) {
      save.push(await timeClickToFile(editor, '[data-action="save"]', savedPath));
      await waitFor('the save to be logged', async () => countLines(await app.log(), 'Image saved to:') > run);
      upload.push(await timeClick(app, editor, '[data-action="upload"]', 'File saved, uploading...'));
      await waitFor('the upload to end', () => editor.evaluate(`!document.querySelector('[data-action="upload"]').disabled`));
      const full = await editor.evaluate(pageSideScript(capturePath, path.join(captureDir, 'page-full.png'), true));
      pageFull.push(full.total);
      pageFullEncode.push(full.encode);
      pageHalf.push((await editor.evaluate(pageSideScript(capturePath, path.join(captureDir, 'page-half.png'), false))).total);
    }

    // The page's own measures of each output: reading the annotations back, and the core's command.
    const measures = await editor.evaluate(`(() => {
      const of = (name) => performance.getEntriesByName(name).map((e) => e.duration);
      return { overlay: of('editor-overlay'), compose: of('editor-compose') };
    })()`);

    // The same outputs with three blur boxes over the "text" as well: the core mosaics them in
    // the capture before it lays the rest over.
    await click(editor, '[data-tool="blur"]');
    for (const [x0, y0, x1, y1] of BLUR_BOXES) await drag(editor, at(x0, y0), at(x1, y1), 6);
    const saveBlur = [];
    const uploadBlur = [];
    for (let run = 0; run < RUNS; run++) {
      saveBlur.push(await timeClickToFile(editor, '[data-action="save"]', savedPath));
      await waitFor('the save to be logged', async () => countLines(await app.log(), 'Image saved to:') > RUNS + run);
      uploadBlur.push(await timeClick(app, editor, '[data-action="upload"]', 'File saved, uploading...'));
      await waitFor('the upload to end', () => editor.evaluate(`!document.querySelector('[data-action="upload"]').disabled`));
    }
    const composeBlur = (await editor.evaluate(`performance.getEntriesByName('editor-compose').map((e) => e.duration)`)).slice(
      measures.compose.length,
    );

    // The saved file: the capture's size, and its pixels where nothing was drawn.
    const saved = decodePng(await readFile(savedPath));
    const display = await editor.evaluate(`document.querySelector('.holder canvas').clientWidth`);
    const ratio = size.width / display;
    // Inside each blur box (a few pixels in from its edges) the capture must be hidden.
    let blurKept = 0;
    let blurPixels = 0;
    for (const [x0, y0, x1, y1] of BLUR_BOXES) {
      for (let y = Math.ceil((y0 + 2) * ratio); y < (y1 - 2) * ratio; y += 1) {
        for (let x = Math.ceil((x0 + 2) * ratio); x < (x1 - 2) * ratio; x += 1) {
          const a = pixelAt(saved, x, y);
          const b = pixelAt(capture, x, y);
          blurPixels++;
          if (a[0] === b[0] && a[1] === b[1] && a[2] === b[2]) blurKept++;
        }
      }
    }
    let changedOutside = 0;
    for (let y = 0; y < size.height; y += 1) {
      for (let x = 0; x < size.width; x += 1) {
        const dx = x / ratio;
        const dy = y / ratio;
        if (dx >= 60 && dx <= 740 && dy >= 60 && dy <= 420) continue; // where the drawing is
        const a = pixelAt(saved, x, y);
        const b = pixelAt(capture, x, y);
        if (a[0] !== b[0] || a[1] !== b[1] || a[2] !== b[2]) changedOutside++;
      }
    }
    return {
      size: `${size.width}x${size.height}`,
      output: `${saved.width}x${saved.height}`,
      changedOutside,
      save: median(save),
      upload: median(upload),
      pageFull: median(pageFull),
      pageFullEncode: median(pageFullEncode),
      pageHalf: median(pageHalf),
      saveBlur: median(saveBlur),
      uploadBlur: median(uploadBlur),
      composeBlur: median(composeBlur),
      blurKept: `${((100 * blurKept) / blurPixels).toFixed(1)} %`,
      overlay: median(measures.overlay),
      compose: median(measures.compose),
      pen,
      all: { save, upload, pageFull, pageHalf, saveBlur, uploadBlur, ...measures, composeBlur },
    };
  } finally {
    await app.stop();
    await rm(scratch, { recursive: true, force: true });
  }
}

const results = [];
for (const size of SIZES) results.push(await benchSize(size));
const ms = (v) => `${Math.round(v)} ms`;
console.log(`\n${RUNS} runs each, medians:\n`);
console.log('| capture | "Сохранить" to file written | "Загрузить" to file written | page encodes whole picture + Base64 over the bridge (of which encoding) | page at pixel ratio 2 + bridge | output | pixels changed outside the drawing |');
console.log('|---|---|---|---|---|---|---|');
for (const r of results) {
  console.log(`| ${r.size} | **${ms(r.save)}** | **${ms(r.upload)}** | ${ms(r.pageFull)} (${ms(r.pageFullEncode)}) | ${ms(r.pageHalf)} | ${r.output} | ${r.changedOutside} |`);
}
console.log('\nThe same drawing with three blur boxes added (the core mosaics them), in the same run:\n');
console.log('| capture | "Сохранить" to file written | "Загрузить" to file written | `compose_screenshot` | capture pixels left as they were inside the boxes |');
console.log('|---|---|---|---|---|');
for (const r of results) {
  console.log(`| ${r.size} | **${ms(r.saveBlur)}** (without: ${ms(r.save)}) | **${ms(r.uploadBlur)}** (without: ${ms(r.upload)}) | ${ms(r.composeBlur)} (without: ${ms(r.compose)}) | ${r.blurKept} |`);
}
console.log('\nInside the page, medians over both buttons: annotations read back, and `compose_screenshot` from its call to its answer:');
for (const r of results) console.log(`- ${r.size}: read back ${ms(r.overlay)}, compose ${ms(r.compose)}`);
console.log('\nPen stroke of 500 points:');
for (const r of results) {
  console.log(`- ${r.size}: ${r.pen.frames} frames, median gap ${r.pen.median.toFixed(1)} ms, worst ${r.pen.worst.toFixed(1)} ms, gaps over 32 ms: ${r.pen.over32}; idle page: median gap ${r.pen.idle.toFixed(1)} ms`);
}
console.log(`\nAll runs: ${JSON.stringify(results.map((r) => ({ size: r.size, ...r.all })))}`);
