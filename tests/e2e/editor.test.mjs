// The screenshot editor in the real program, with the built web UI and the local development
// service: a capture opens in an editor window, a rectangle, an arrow and a text are drawn with
// real mouse and key events, undone and redone; "Сохранить" writes a PNG of the capture's own
// size whose pixels outside the drawing equal the capture's; "Загрузить" puts the link on the
// X clipboard, the linked file has the same pixels, and the window then shows the main view.
// The transform frame of a selected shape never reaches the output.
// Exits 77 (skipped) when the UI or the development service has not been built.
//   node editor.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DEMO, Devserver, devserverProgram } from './lib/devserver.mjs';
import { decodePng, encodePng, pixelAt } from './lib/png.mjs';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();

const uiDir = builtUi(sourceDir);
const devserverPath = devserverProgram(ravo);

// 1200 x 900 is shown at 800 x 600: every output must be scaled back up by 1.5.
const CAPTURE = { width: 1200, height: 900 };
const RATIO = 1.5;

let scratch;
let devserver;
let app;
let main;
let editor;
let capturePath;
let savedPath;
let capture;

/** A capture whose every pixel differs from its neighbours, so any resampling shows. */
function patternImage({ width, height }) {
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      pixels[at] = (x * 7 + y) & 255;
      pixels[at + 1] = (y * 5 + x * 3) & 255;
      pixels[at + 2] = (x * y) & 255;
      pixels[at + 3] = 255;
    }
  }
  return { width, height, channels: 4, pixels };
}

// ---------------------------------------------------------------------------------------------
// Real input through the DevTools Input domain, in the page's CSS pixels.

async function mouse(page, type, { x, y }, extra = {}) {
  await page.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1, ...extra });
}

/** Press at `from`, move there in steps, release at `to`. */
async function dragLine(page, from, to, steps = 8) {
  await mouse(page, 'mousePressed', from);
  for (let i = 1; i <= steps; i++) {
    await mouse(page, 'mouseMoved', { x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps });
  }
  await mouse(page, 'mouseReleased', to);
}

async function clickAt(page, point) {
  await mouse(page, 'mousePressed', point);
  await mouse(page, 'mouseReleased', point);
}

async function key(page, keyName, code, keyCode, modifiers = 0) {
  const base = { key: keyName, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, modifiers };
  await page.client.Input.dispatchKeyEvent({ type: 'rawKeyDown', ...base });
  await page.client.Input.dispatchKeyEvent({ type: 'keyUp', ...base });
}

const CTRL = 2;
const SHIFT = 8;

async function centreOf(page, selector) {
  const rect = await page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  return rect;
}

async function clickButton(page, selector) {
  await clickAt(page, await centreOf(page, selector));
}

async function buttonState(page, title) {
  return page.evaluate(`document.querySelector('button[title=${JSON.stringify(title)}]').disabled`);
}

// ---------------------------------------------------------------------------------------------

/** The drawing, in the canvas's display pixels (800 x 600). */
const SHAPES = {
  rectangle: { from: { x: 100, y: 100 }, to: { x: 300, y: 250 } },
  arrow: { from: { x: 400, y: 120 }, to: { x: 600, y: 300 } },
  text: { at: { x: 150, y: 420 } },
};

/** Capture-pixel boxes that hold each shape, with room for strokes, the arrow head and text. */
const BOXES = {
  rectangle: { x0: 100 - 6, y0: 100 - 6, x1: 300 + 6, y1: 250 + 6 },
  arrow: { x0: 400 - 14, y0: 120 - 14, x1: 600 + 14, y1: 300 + 14 },
  text: { x0: 150 - 4, y0: 420 - 4, x1: 150 + 260, y1: 420 + 60 },
};

function inBox(box, x, y) {
  return x >= box.x0 * RATIO && x < box.x1 * RATIO && y >= box.y0 * RATIO && y < box.y1 * RATIO;
}

/** Pixels that differ from the capture, counted inside each box and outside all of them. */
function differences(output) {
  const counts = { rectangle: 0, arrow: 0, text: 0, outside: 0 };
  let firstOutside = null;
  for (let y = 0; y < output.height; y++) {
    for (let x = 0; x < output.width; x++) {
      const a = pixelAt(output, x, y).slice(0, 3);
      const b = pixelAt(capture, x, y).slice(0, 3);
      if (a[0] === b[0] && a[1] === b[1] && a[2] === b[2]) continue;
      const box = Object.keys(BOXES).find((name) => inBox(BOXES[name], x, y));
      if (box) counts[box]++;
      else {
        counts.outside++;
        firstOutside ??= { x, y, output: a, capture: b };
      }
    }
  }
  return { counts, firstOutside };
}

async function saveAndRead() {
  const before = existsSync(savedPath) ? (await stat(savedPath)).mtimeMs : 0;
  const lines = (await app.log()).split('\n').filter((l) => l.includes('Image saved to:')).length;
  await clickButton(editor, '[data-action="save"]');
  await waitFor('the saved image', async () => {
    const now = (await app.log()).split('\n').filter((l) => l.includes('Image saved to:')).length;
    return now > lines && existsSync(savedPath) && (await stat(savedPath)).mtimeMs !== before;
  });
  return decodePng(await readFile(savedPath));
}

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-editor-'));
  devserver = new Devserver(devserverPath, path.join(scratch, 'devserver'));
  await devserver.listening();
  savedPath = path.join(scratch, 'saved.png');
  app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir,
    env: { ...devserver.serviceEnv(), RAVO_TEST_SAVE_DIALOG_ANSWER: savedPath },
  });
  main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  const signedIn = await main.invoke('login', DEMO);
  assert.equal(signedIn.ok, true, signedIn.json);

  capture = patternImage(CAPTURE);
  const captureDir = path.join(app.home, '.cache', 'ravo');
  await mkdir(captureDir, { recursive: true });
  capturePath = path.join(captureDir, 'e2e-capture.png');
  await writeFile(capturePath, encodePng(capture));
});

after(async () => {
  await editor?.close().catch(() => {});
  await main?.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
  if (process.exitCode) console.error(`--- dev server ---\n${devserver?.output}`);
  devserver?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a capture opens in an editor window, fitted into 800 x 600 and never enlarged', async () => {
  const label = `editor-${Date.now()}`;
  const opened = await main.service('window.create', {
    label,
    url: `/editor?path=${encodeURIComponent(capturePath)}`,
    title: 'Ravo - Редактор',
    width: 1000,
    height: 760,
    visible: true,
    focus: true,
  });
  assert.equal(opened.ok, true, opened.json);
  // The program also keeps a hidden editor window waiting for the next capture ("editor?waiting=1").
  editor = await app.connect(await app.waitForPage((url) => url.startsWith(`${PAGE_ORIGIN}editor?path=`)));
  const size = await waitFor('the editor canvas', () =>
    editor.evaluate(`(() => {
      const c = document.querySelector('.holder canvas');
      return c ? { width: c.clientWidth, height: c.clientHeight } : null;
    })()`),
  );
  assert.deepEqual(size, { width: 800, height: 600 });
  // At the window's default width the toolbar is one row with nothing to scroll.
  const toolbar = await editor.evaluate(`(() => {
    const bar = document.querySelector('.toolbar');
    const rows = new Set([...bar.querySelectorAll('button')].map((b) => { const r = b.getBoundingClientRect(); return Math.round((r.top + r.bottom) / 2); }));
    return { overflow: bar.scrollWidth - bar.clientWidth, rows: rows.size, pageOverflow: document.documentElement.scrollWidth - innerWidth };
  })()`);
  assert.deepEqual(toolbar, { overflow: 0, rows: 1, pageOverflow: 0 });
  assert.deepEqual([await buttonState(editor, 'Отменить (Ctrl+Z)'), await buttonState(editor, 'Повторить (Ctrl+Shift+Z)')], [true, true]);
});

test('the toolbar stays put: no tool or colour button moves when a tool is chosen', async () => {
  const layout = () =>
    editor.evaluate(`(() => ({
      buttons: [...document.querySelectorAll('.toolbar button')].map((b) => {
        const r = b.getBoundingClientRect();
        return [b.dataset.tool ?? b.title, r.left, r.top, r.width, r.height];
      }),
      fontControls: getComputedStyle(document.querySelector('[data-controls="font"]')).visibility,
    }))()`);
  const start = await layout();
  assert.equal(start.buttons.length, 18, 'nine tools and nine colours');
  assert.equal(start.fontControls, 'hidden');
  for (const tool of ['select', 'arrow', 'rectangle', 'ellipse', 'text', 'pen', 'blur', 'blackout', 'counter', 'select']) {
    await clickButton(editor, `[data-tool="${tool}"]`);
    const now = await layout();
    assert.deepEqual(now.buttons, start.buttons, `after choosing ${tool}`);
    assert.equal(now.fontControls, tool === 'text' ? 'visible' : 'hidden', tool);
  }
  // Each tool's tooltip names its key; undo and redo theirs as the platform writes them.
  assert.equal(await editor.evaluate(`document.querySelector('[data-tool="rectangle"]').title`), 'Прямоугольник (R)');
});

test('a rectangle, an arrow and a text drawn with the mouse; undo takes the text, redo brings it back', async () => {
  const origin = await editor.evaluate(`(() => {
    const r = document.querySelector('.holder').getBoundingClientRect();
    return { x: r.left, y: r.top };
  })()`);
  const at = (p) => ({ x: origin.x + p.x, y: origin.y + p.y });

  await clickButton(editor, '[data-tool="rectangle"]');
  await dragLine(editor, at(SHAPES.rectangle.from), at(SHAPES.rectangle.to));
  await clickButton(editor, '[data-tool="arrow"]');
  await dragLine(editor, at(SHAPES.arrow.from), at(SHAPES.arrow.to));
  await clickButton(editor, '[data-tool="text"]');
  await clickAt(editor, at(SHAPES.text.at));
  await waitFor('the text editor', () => editor.evaluate(`document.activeElement?.tagName === 'TEXTAREA'`));
  // A new text opens with its words selected: what the user types replaces "Текст".
  const field = () => editor.evaluate(`(() => { const f = document.activeElement; return [f.value, f.selectionStart, f.selectionEnd]; })()`);
  assert.deepEqual(await field(), ['Текст', 0, 5]);
  await editor.client.Input.insertText({ text: 'Look here' });
  assert.deepEqual(await field(), ['Look here', 9, 9]);
  await key(editor, 'Enter', 'Enter', 13);
  await waitFor('the text editor to close', () => editor.evaluate(`document.querySelector('textarea') === null`));
  assert.equal(await buttonState(editor, 'Отменить (Ctrl+Z)'), false);

  // The words are a step of their own: two undos take the text away.
  await key(editor, 'z', 'KeyZ', 90, CTRL);
  await key(editor, 'z', 'KeyZ', 90, CTRL);
  assert.equal(await buttonState(editor, 'Повторить (Ctrl+Shift+Z)'), false);
  const undone = await saveAndRead();
  assert.equal(differences(undone).counts.text, 0, 'the text is gone after undo');

  await key(editor, 'Z', 'KeyZ', 90, CTRL | SHIFT);
  await key(editor, 'Z', 'KeyZ', 90, CTRL | SHIFT);
  assert.equal(await buttonState(editor, 'Повторить (Ctrl+Shift+Z)'), true);
});

test('"Сохранить" writes the capture\'s size, unchanged outside the drawing, the shapes scaled up', async () => {
  // With the text selected its transform frame, rotation handle and all, is on the stage; the
  // output must not show it (the handle sits 50 px above the text, outside every box).
  const origin = await editor.evaluate(`(() => {
    const r = document.querySelector('.holder').getBoundingClientRect();
    return { x: r.left, y: r.top };
  })()`);
  await clickButton(editor, '[data-tool="select"]');
  await clickAt(editor, { x: origin.x + SHAPES.text.at.x + 20, y: origin.y + SHAPES.text.at.y + 12 });
  await waitFor('the text to be selected', () =>
    editor.evaluate(`getComputedStyle(document.querySelector('[data-controls="font"]')).visibility === 'visible'`),
  );
  const saved = await saveAndRead();
  assert.deepEqual([saved.width, saved.height], [CAPTURE.width, CAPTURE.height]);
  const { counts, firstOutside } = differences(saved);
  assert.equal(counts.outside, 0, `a pixel outside the drawing changed: ${JSON.stringify(firstOutside)}`);
  assert.ok(counts.rectangle > 500 && counts.arrow > 300 && counts.text > 100, JSON.stringify(counts));
  // The rectangle's left edge, half-way down, is solid red at the capture's scale.
  const edge = pixelAt(saved, Math.round(100 * RATIO), Math.round(175 * RATIO));
  assert.deepEqual(edge.slice(0, 3), [255, 0, 0]);
  // Inside the rectangle (no fill) the capture shows through unchanged.
  const inside = { x: Math.round(200 * RATIO), y: Math.round(175 * RATIO) };
  assert.deepEqual(pixelAt(saved, inside.x, inside.y), pixelAt(capture, inside.x, inside.y));
});

test('"Копировать" puts an image/png of the capture\'s size with the drawing on the clipboard', async () => {
  const saved = decodePng(await readFile(savedPath));
  const lines = (await app.log()).split('\n').filter((l) => l.includes('Image copied to clipboard')).length;
  await clickButton(editor, '[data-action="copy"]');
  await waitFor('the copy to be reported', async () => {
    const log = await app.log();
    assert.doesNotMatch(log, /Failed to copy to clipboard/);
    return log.split('\n').filter((l) => l.includes('Image copied to clipboard')).length > lines;
  });
  const targets = app.x11('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']).split('\n');
  assert.ok(targets.includes('image/png'), `clipboard targets: ${targets.join(' ')}`);
  const png = execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'image/png'], {
    env: { ...process.env, DISPLAY: app.display },
    maxBuffer: 64 << 20,
  });
  const copied = decodePng(png);
  assert.deepEqual([copied.width, copied.height], [CAPTURE.width, CAPTURE.height]);
  const { counts, firstOutside } = differences(copied);
  assert.equal(counts.outside, 0, `a pixel outside the drawing changed: ${JSON.stringify(firstOutside)}`);
  assert.ok(counts.rectangle > 500 && counts.arrow > 300 && counts.text > 100, JSON.stringify(counts));
  // The clipboard's copy may be encoded anew (with or without alpha); its colours are the saved file's.
  let unlike = 0;
  for (let y = 0; y < saved.height; y++) {
    for (let x = 0; x < saved.width; x++) {
      const a = pixelAt(copied, x, y);
      const b = pixelAt(saved, x, y);
      if (a[0] !== b[0] || a[1] !== b[1] || a[2] !== b[2]) unlike++;
    }
  }
  assert.equal(unlike, 0, 'the copied image has the saved one\'s colours');
});

test('"Загрузить" puts the link on the clipboard, the linked file has the same pixels, then the main view', async () => {
  const saved = decodePng(await readFile(savedPath));
  await clickButton(editor, '[data-action="upload"]');
  const link = await waitFor('a link on the clipboard', () => {
    try {
      const text = app.x11('xclip', ['-o', '-selection', 'clipboard']).trim();
      return text.startsWith('http') ? text : null;
    } catch {
      return null;
    }
  });
  const response = await fetch(link);
  assert.equal(response.status, 200);
  const uploaded = decodePng(Buffer.from(await response.arrayBuffer()));
  assert.deepEqual([uploaded.width, uploaded.height], [saved.width, saved.height]);
  assert.ok(uploaded.pixels.equals(saved.pixels), 'the uploaded image equals the saved one');
  await waitFor('the main view in the editor window', () => editor.evaluate(`location.pathname === '/'`));
});

test('bad input: a file that is not a PNG leaves the window empty; a path outside the capture directory goes to the main view', async () => {
  const captureDir = path.dirname(capturePath);
  const notPng = path.join(captureDir, 'not-an-image.png');
  await writeFile(notPng, 'plain text');
  const outside = path.join(scratch, 'outside.png');
  await writeFile(outside, encodePng(patternImage({ width: 40, height: 30 })));

  // The new window's page, whatever it shows by the time it is found.
  const open = async (file) => {
    const known = new Set((await app.pageTargets()).map((t) => t.id));
    const label = `editor-${Date.now()}`;
    await main.service('window.create', { label, url: `/editor?path=${encodeURIComponent(file)}`, width: 1000, height: 760, visible: true });
    const target = await waitFor('the new window\'s page', async () =>
      (await app.pageTargets()).find((t) => !known.has(t.id) && !t.url.endsWith('/editor?waiting=1')),
    );
    return app.connect(target);
  };

  const empty = await open(notPng);
  try {
    await waitFor('the editor to try the file', async () => (await app.log()).includes(`Initializing editor with image: ${notPng}`));
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await empty.evaluate(`[location.pathname, document.querySelectorAll('.holder canvas').length]`), ['/editor', 0]);
  } finally {
    await empty.close().catch(() => {});
  }

  const refused = await open(outside);
  try {
    await waitFor('the main view after the refusal', () => refused.evaluate(`location.pathname === '/'`));
    assert.match(await app.log(), /Failed to load image:/);
    // The core's composition takes no path a page could not open itself.
    const composed = await refused.invoke('compose_screenshot', { sourcePath: outside, targetPath: path.join(captureDir, 'x.png') });
    assert.equal(composed.ok, false);
    assert.match(composed.value, /outside the allowed folders/);
    assert.equal(existsSync(path.join(captureDir, 'x.png')), false);
  } finally {
    await refused.close().catch(() => {});
  }
});
