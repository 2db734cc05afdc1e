// Recordings that end without "Остановить", in the real program with the machine's FFmpeg:
// FFmpeg giving up at once (the microphone on and no audio server), the program ended by
// `kill -TERM` and by `kill -9` while it records. Nothing may record on, and what was recorded
// must play in the video window and upload. Exits 77 (skipped) when the UI is not built,
// FFmpeg is missing or the development service has not been built next to the program.
//   node recording_ends.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { DEMO, Devserver, devserverProgram } from './lib/devserver.mjs';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs, skip } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();

const uiDir = builtUi(sourceDir);
try {
  execFileSync('ffmpeg', ['-hide_banner', '-version'], { stdio: 'ignore' });
} catch {
  skip('ffmpeg is not on the search path');
}
const devserverPath = devserverProgram(ravo);

let scratch;
let devserver;
let home;
const apps = [];

// The running processes whose parent is `parent`, by name (zombies count as ended).
function children(parent, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const [state, ppid] = stat.slice(close + 2).split(' ');
    if (comm === name && Number(ppid) === parent && state !== 'Z') found.push(Number(entry));
  }
  return found;
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// ffprobe's duration of a file, or null when it cannot read it.
function probedDuration(file) {
  try {
    const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], {
      encoding: 'utf8',
    });
    const seconds = Number(out.trim());
    return Number.isFinite(seconds) ? seconds : null;
  } catch {
    return null;
  }
}

async function startApp(env = {}) {
  const app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir,
    home,
    env: { ...devserver.serviceEnv(), ...env },
  });
  apps.push(app);
  const main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  await waitFor('the main page to load', () => main.evaluate(`document.readyState === 'complete'`));
  return { app, main };
}

async function openWindow(app, main, route) {
  const opened = await main.service('window.create', {
    label: 'video-recorder',
    url: route,
    title: 'Ravo - Запись видео',
    width: 400,
    height: 360,
    resizable: false,
    center: true,
    decorations: true,
    visible: true,
    focus: true,
  });
  assert.equal(opened.ok, true, opened.json);
  const viewPath = route.split('?')[0].slice(1);
  return app.connect(await app.waitForPage((url) => url.startsWith(`${PAGE_ORIGIN}${viewPath}`)));
}

const pageText = (page, selector) =>
  page.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null`);
const click = (page, selector) =>
  page.evaluate(`(() => {
    const element = document.querySelector(${JSON.stringify(selector)});
    if (!element) throw new Error('no such element');
    element.click();
    return Date.now();
  })()`);

// Records the picture alone for `seconds`; answers the program's pid, FFmpeg's pid and the page.
async function recordFor(app, main, seconds) {
  const recorder = await openWindow(app, main, '/video-recorder');
  await waitFor('the start button', () => pageText(recorder, '[data-test="start"]'));
  await click(recorder, '[data-test="microphone-toggle"]');
  await click(recorder, '[data-test="start"]');
  await waitFor('REC', async () => (await pageText(recorder, '.rec-label')) === 'REC', { timeoutMs: 20000 });
  const [program] = children(app.child.pid, 'ravo-desktop');
  assert.ok(program, 'the program runs');
  const ffmpeg = await waitFor('FFmpeg', () => children(program, 'ffmpeg')[0]);
  await sleep(seconds * 1000);
  return { program, ffmpeg, recorder };
}

// The recordings in the capture folder.
function recordings() {
  const dir = path.join(home, '.cache', 'ravo', 'recording');
  return existsSync(dir) ? readdirSync(dir).map((name) => path.join(dir, name)) : [];
}

// Waits for `pid` to end; how many milliseconds that took.
async function endsWithin(pid, timeoutMs) {
  const began = Date.now();
  await waitFor(`process ${pid} to end`, () => !running(pid), { timeoutMs, intervalMs: 5 });
  return Date.now() - began;
}

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-ends-'));
  home = path.join(scratch, 'home');
  devserver = new Devserver(devserverPath, path.join(scratch, 'devserver'));
  await devserver.listening();
});

after(async () => {
  for (const app of apps) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}`);
    await app.stop({ keepHome: true });
  }
  if (process.exitCode && home) {
    console.error(`--- ravo.log ---\n${readFileSync(path.join(home, '.local', 'share', 'app.ravo.desktop', 'logs', 'ravo.log'), 'utf8')}`);
  }
  devserver?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const recorded = [];

// The time to the message is printed, not held to a figure here: the machine running the tests
// is shared. What must hold is that the window does not stay on REC until someone stops it.
test('the microphone on and no audio server: the error shows at once and nothing records', async () => {
  // The sound client library tries this socket only, and it does not exist.
  const { app, main } = await startApp({ PULSE_SERVER: `unix:${path.join(scratch, 'no-pulse')}` });
  const recorder = await openWindow(app, main, '/video-recorder');
  await waitFor('the start button', () => pageText(recorder, '[data-test="start"]'));
  assert.equal(await recorder.evaluate(`document.querySelector('[data-test="microphone-toggle"]').checked`), true);
  const clicked = await click(recorder, '[data-test="start"]');
  const message = await waitFor('the recording error', () => pageText(recorder, '[data-test="recording-error"]'), {
    timeoutMs: 10000,
    intervalMs: 20,
  });
  const took = Date.now() - clicked;
  console.log(`the error showed ${took} ms after the click`);
  assert.match(message, /^Не удалось начать запись: FFmpeg exited with code 1: /);
  assert.ok(took < 10000, `the error took ${took} ms`);
  assert.equal(await pageText(recorder, '.rec-label'), null, 'no REC');
  const [program] = children(app.child.pid, 'ravo-desktop');
  assert.deepEqual(children(program, 'ffmpeg'), []);
  assert.equal((await recorder.invoke('get_recording_status')).value.is_recording, false);
  await recorder.close();
  await main.close();
  await app.stop({ keepHome: true });
});

for (const [signal, orderly] of [
  ['SIGTERM', true],
  ['SIGKILL', false],
]) {
  test(`${signal} of the program while it records leaves a playable file and no FFmpeg`, async () => {
    const { app, main } = await startApp();
    const before = new Set(recordings());
    const { program, ffmpeg, recorder } = await recordFor(app, main, 3);
    await recorder.close().catch(() => {});
    await main.close().catch(() => {});

    const killed = Date.now();
    process.kill(program, signal);
    const ffmpegGone = await endsWithin(ffmpeg, 10000);
    await waitFor('the program to end', () => app.exited, { timeoutMs: 10000, intervalMs: 20 });
    const programGone = Date.now() - killed;
    console.log(`${signal}: the program ended after ${programGone} ms, FFmpeg after ${ffmpegGone} ms`);
    if (orderly) {
      assert.equal(app.exited.code, 0, 'quit as "Выйти" does');
      assert.ok(programGone < 5000, `quitting took ${programGone} ms`);
    } else {
      assert.ok(ffmpegGone <= 1000, `FFmpeg outlived the program by ${ffmpegGone} ms`);
    }
    const files = recordings().filter((file) => !before.has(file));
    assert.equal(files.length, 1, `one new recording: ${files}`);
    const [file] = files;
    const duration = probedDuration(file);
    assert.ok(duration !== null && duration >= 1, `${file} plays for ${duration} s`);
    recorded.push({ file, duration });
  });
}

test('what was recorded when the program was killed plays in the video window and uploads', async () => {
  const { app, main } = await startApp();
  const signedIn = await main.invoke('login', DEMO);
  assert.equal(signedIn.value?.success, true, `sign-in failed: ${signedIn.json}`);
  assert.equal(recorded.length, 2);
  for (const [index, { file, duration }] of recorded.entries()) {
    const editor = await openWindow(app, main, `/video-editor?path=${encodeURIComponent(file)}`);
    const played = await waitFor(
      'the player to know the duration',
      async () => {
        const state = await editor.evaluate(`(() => {
          const error = document.querySelector('[data-test="error-text"]')?.textContent;
          if (error) throw new Error(error);
          const video = document.querySelector('video');
          const loading = !!document.querySelector('[data-test="loading"]');
          return { loading, duration: video ? video.duration : null };
        })()`);
        return !state.loading && Number.isFinite(state.duration) && state.duration;
      },
      { timeoutMs: 20000 },
    );
    assert.ok(Math.abs(played - duration) < 0.5, `the window plays ${played} s of a ${duration} s file`);
    if (index === recorded.length - 1) {
      await click(editor, '[data-test="upload"]');
      await waitFor('the upload to finish', () => editor.evaluate(`!!document.querySelector('[data-test="copy"]')`), {
        timeoutMs: 60000,
      });
      const link = await editor.evaluate(`document.querySelector('[data-test="open"]').getAttribute('href')`);
      assert.match(link, /^https?:\/\//);
    }
    await editor.close();
    const closed = await main.service('window.close', { label: 'video-recorder' });
    assert.equal(closed.ok, true, closed.json);
    await waitFor('the window to close', async () => !(await app.pageTargets()).some((t) => t.url.includes('/video-')));
  }
  await main.close();
});
