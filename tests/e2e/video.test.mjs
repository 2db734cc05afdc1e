// The video window in the real program, with the machine's FFmpeg recording the test display
// and the local development service taking the upload: start a recording, watch REC and the
// time grow, stop into the video editor, play-ready file with its duration, upload, and the
// link on the X clipboard. Exits 77 (skipped) when the UI is not built, FFmpeg is missing or
// the development service has not been built next to the program.
//   node video.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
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

const RECORDER_TITLE = 'Ravo - Запись видео';

let scratch;
let devserver;
let app;
let main;
let recorder;

// Notifications are recorded instead of shown: the test display has no notification service.
async function fakeNotifier() {
  const bin = path.join(scratch, 'bin');
  await mkdir(bin);
  const file = path.join(bin, 'notify-send');
  await writeFile(file, `#!/bin/sh\nprintf '%s\\0' "$@" >> "${scratch}/notify-send.args"\nprintf '\\n' >> "${scratch}/notify-send.args"\n`);
  await chmod(file, 0o755);
  return bin;
}

async function notifications() {
  const text = await readFile(path.join(scratch, 'notify-send.args'), 'utf8').catch(() => '');
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split('\0').slice(0, -1));
}

function windowSize(title) {
  const ids = app.x11('xdotool', ['search', '--name', `^${title}$`]).trim().split('\n').filter(Boolean);
  for (const id of ids) {
    const info = app.x11('xwininfo', ['-id', id]);
    const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    const size = { width: number('Width'), height: number('Height') };
    if (size.width > 1) return size;
  }
  return null;
}

const text = (selector) =>
  recorder.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null`);
const click = (selector) =>
  recorder.evaluate(`(() => {
    const element = document.querySelector(${JSON.stringify(selector)});
    if (!element) throw new Error('no ${selector.replace(/'/g, '')}');
    element.click();
    return true;
  })()`);
const seconds = (clock) => {
  const [minutes, secs] = clock.split(':').map(Number);
  return minutes * 60 + secs;
};

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-video-'));
  devserver = new Devserver(devserverPath, path.join(scratch, 'devserver'));
  await devserver.listening();
  const bin = await fakeNotifier();
  app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir,
    env: { PATH: `${bin}:${process.env.PATH}`, ...devserver.serviceEnv() },
  });
  main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  await waitFor('the main page to load', () => main.evaluate(`document.readyState === 'complete'`));
  const signedIn = await main.invoke('login', DEMO);
  assert.equal(signedIn.value?.success, true, `sign-in failed: ${signedIn.json}`);
});

after(async () => {
  await recorder?.close().catch(() => {});
  await main?.close().catch(() => {});
  if (app) {
    if (process.exitCode) {
      console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
      console.error(`--- dev server ---\n${devserver?.output}`);
    }
    await app.stop();
  }
  devserver?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('record, stop into the editor, upload, and the link is on the clipboard', async () => {
  const opened = await main.service('window.create', {
    label: 'video-recorder',
    url: '/video-recorder',
    title: RECORDER_TITLE,
    width: 400,
    height: 360,
    resizable: false,
    center: true,
    decorations: true,
    visible: true,
    focus: true,
  });
  assert.equal(opened.ok, true, opened.json);
  recorder = await app.connect(await app.waitForPage((url) => url === `${PAGE_ORIGIN}video-recorder`));
  await waitFor('the start button', () => text('[data-test="start"]'));
  assert.equal(await recorder.evaluate(`!!document.querySelector('[data-test="ffmpeg-notice"]')`), false);

  // The test display has no sound server: record the picture alone.
  await click('[data-test="microphone-toggle"]');
  await click('[data-test="start"]');

  await waitFor('REC', async () => (await text('.rec-label')) === 'REC', { timeoutMs: 20000 });
  const first = seconds(await text('[data-test="elapsed"]'));
  const later = await waitFor(
    'the elapsed time to grow',
    async () => {
      const now = seconds(await text('[data-test="elapsed"]'));
      return now >= first + 2 && now;
    },
    { timeoutMs: 15000 },
  );
  assert.ok(later >= 2);

  await click('[data-test="stop"]');
  await waitFor('the video editor', () => recorder.evaluate(`location.pathname === '/video-editor'`), {
    timeoutMs: 30000,
  });
  const videoPath = await recorder.evaluate(`new URLSearchParams(location.search).get('path')`);
  assert.equal(path.dirname(videoPath), path.join(app.home, '.cache', 'ravo', 'recording'));
  assert.ok(existsSync(videoPath), `${videoPath} exists`);

  const duration = await waitFor(
    'the player to know the duration',
    async () => {
      const state = await recorder.evaluate(`(() => {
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
  assert.ok(duration >= later - 1, `a ${duration} s video for ${later} s of recording`);
  assert.equal(seconds(await text('[data-test="duration"]')), Math.floor(duration));
  await waitFor('the window at the editor size', () => {
    const size = windowSize(RECORDER_TITLE);
    return size?.width === 500 && size?.height === 600;
  }, { timeoutMs: 10000 });

  // The core's transfer reports, as the page receives them.
  await recorder.evaluate(`(async () => {
    window.progressSeen = [];
    (await window.ravoBridge).event.connect((name, payload) => {
      if (name === 'upload-progress') window.progressSeen.push(JSON.parse(payload));
    });
    return true;
  })()`);
  await click('[data-test="upload"]');
  await waitFor('the upload to finish', () => recorder.evaluate(`!!document.querySelector('[data-test="copy"]')`), {
    timeoutMs: 60000,
  });
  const link = await recorder.evaluate(`document.querySelector('[data-test="open"]').getAttribute('href')`);
  assert.match(link, /^https?:\/\//);
  const pasted = await waitFor('the link on the clipboard', () => {
    const value = app.x11('xclip', ['-o', '-selection', 'clipboard']);
    return value === link && value;
  }, { timeoutMs: 10000 });
  assert.equal(pasted, link);
  const reports = await recorder.evaluate('window.progressSeen');
  assert.ok(reports.length > 0, 'upload progress reached the page');
  assert.deepEqual(
    reports.map((r) => r.filePath),
    reports.map(() => videoPath),
  );
  assert.equal(reports.at(-1).percent, 100);
  assert.equal(await text('[data-test="copy"]'), 'Копировать');
  await waitFor('the upload notification', async () =>
    (await notifications()).some((args) => args.includes('Видео загружено')),
  );
});

test('"Новая" goes back to the recorder at its size, and a cancelled recording leaves no file', async () => {
  const recordingDir = path.join(app.home, '.cache', 'ravo', 'recording');
  const before = (await readdir(recordingDir)).sort();
  await click('[data-test="new"]');
  await waitFor('the recorder view', () => recorder.evaluate(`!!document.querySelector('[data-test="start"]')`));
  await waitFor('the window at the recorder size', () => {
    const size = windowSize(RECORDER_TITLE);
    return size?.width === 400 && size?.height === 360;
  }, { timeoutMs: 10000 });

  await click('[data-test="microphone-toggle"]');
  await click('[data-test="start"]');
  await waitFor('REC', async () => (await text('.rec-label')) === 'REC', { timeoutMs: 20000 });
  await waitFor('a new file being written', async () => (await readdir(recordingDir)).length > before.length);
  await click('[data-test="cancel"]');
  await waitFor('the options again', () => recorder.evaluate(`!!document.querySelector('[data-test="start"]')`));
  await waitFor('the cancelled file to go', async () => {
    const now = (await readdir(recordingDir)).sort();
    return JSON.stringify(now) === JSON.stringify(before);
  }, { timeoutMs: 10000 });
  const status = await recorder.invoke('get_recording_status');
  assert.equal(status.value.is_recording, false);
});

test('the video editor refuses a missing path and a file outside the capture directory', async () => {
  const outside = path.join(scratch, 'outside.mp4');
  await writeFile(outside, 'not a recording of ours');
  const cases = [
    ['/video-editor', /^Видео файл не найден$/],
    [`/video-editor?path=${encodeURIComponent(outside)}`, /^Ошибка загрузки видео: /],
  ];
  for (const [route, expected] of cases) {
    // The page reloads at the route, as a window opened on it would.
    await recorder.evaluate(`setTimeout(() => location.assign(${JSON.stringify(route)})); true`);
    await waitFor(
      `the error panel for ${route}`,
      async () => expected.test((await text('[data-test="error-text"]')) ?? ''),
      { timeoutMs: 20000 },
    );
    assert.equal(await recorder.evaluate(`!!document.querySelector('[data-test="record-again"]')`), true);
  }
  assert.ok((await app.log()).includes('Refused a local file outside the capture directory'));
});
