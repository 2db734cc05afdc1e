// The language choice in the real program with the built web UI: with "en" saved, every window
// (main panel, sign-in, profile, settings with each tab, editor, recorder with each mode, region
// selector, video window)
// shows no Cyrillic letter in its text, tooltips, placeholders or labels; a save of
// "ru" switches the open windows and their titles at once, and a save of "en" switches them back.
//   node language.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DEMO, Devserver, devserverProgram } from './lib/devserver.mjs';
import { encodePng } from './lib/png.mjs';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = builtUi(sourceDir);
const devserverPath = devserverProgram(ravo);

const CYRILLIC = /[\u0400-\u04FF]/;

let scratch;
let devserver;
let app;
let main;
let capturePath;
let videoPath;
const pages = new Map();

// Everything a person reads on the page: its text, and the attributes that show as text.
const READABLE = `(() => {
  const texts = [document.body.innerText];
  for (const element of document.querySelectorAll('*')) {
    for (const name of ['title', 'placeholder', 'aria-label', 'alt']) {
      const value = element.getAttribute(name);
      if (value) texts.push(value);
    }
    if (element instanceof HTMLInputElement && ['button', 'submit'].includes(element.type)) texts.push(element.value);
  }
  return texts.join('\\n');
})()`;

const mounted = (page) => page.evaluate(`document.querySelector('#app')?.childElementCount > 0`);

/** The Cyrillic lines a page shows, none when it speaks English. */
async function cyrillicLines(page) {
  return (await page.evaluate(READABLE)).split('\n').filter((line) => CYRILLIC.test(line));
}

/**
 * The titles of the program's windows as the window manager reads them, each once, in order
 * (the hidden editor the program keeps loaded for the next capture has the editor's title too).
 */
function windowTitles() {
  const ids = app.x11('xdotool', ['search', '--name', '^Ravo - ']).trim().split('\n').filter(Boolean);
  return [...new Set(ids.map((id) => app.x11('xdotool', ['getwindowname', id]).trim()))].sort();
}

async function openWindow(label, url, extra = {}) {
  const opened = await main.service('window.create', { label, url, title: 'Ravo - ?', width: 900, height: 700, visible: true, ...extra });
  assert.equal(opened.ok, true, opened.json);
  const page = await app.connect(await app.waitForPage((u) => u === `${PAGE_ORIGIN}${url.slice(1)}`));
  await waitFor(`the ${label} page`, () => mounted(page));
  pages.set(label, page);
  return page;
}

async function saveLanguage(language) {
  const current = await main.invoke('get_settings', {});
  assert.equal(current.ok, true, current.json);
  const saved = await main.invoke('save_settings', { settings: { ...current.value, language } });
  assert.equal(saved.ok, true, saved.json);
}

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-language-'));
  devserver = new Devserver(devserverPath, path.join(scratch, 'devserver'));
  await devserver.listening();
  app = await RavoApp.start({ ravo, sourceDir, uiDir, env: devserver.serviceEnv() });
  main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  await waitFor('the main view', () => mounted(main));
  // Nobody is signed in yet: the program opens its sign-in window, which stays for the walk.
  const login = await app.connect(await app.waitForPage((url) => url === `${PAGE_ORIGIN}login`));
  await waitFor('the sign-in page', () => mounted(login));
  pages.set('login', login);
  const signedIn = await main.invoke('login', DEMO);
  assert.equal(signedIn.ok, true, signedIn.json);
  const captureDir = path.join(app.home, '.cache', 'ravo');
  await mkdir(captureDir, { recursive: true });
  capturePath = path.join(captureDir, 'e2e-language.png');
  const pixels = Buffer.alloc(320 * 200 * 4, 0x80);
  await writeFile(capturePath, encodePng({ width: 320, height: 200, channels: 4, pixels }));
  // The video window's texts do not depend on the file playing.
  videoPath = path.join(scratch, 'e2e-language.mp4');
  await writeFile(videoPath, Buffer.alloc(1024));
});

after(async () => {
  for (const page of pages.values()) await page.close().catch(() => {});
  await main?.close().catch(() => {});
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
  devserver?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('with "en" saved, no window shows a Cyrillic letter, every settings tab and recorder mode included', async () => {
  await saveLanguage('en');
  await waitFor('the main view in English', async () => (await cyrillicLines(main)).length === 0);

  // Windows opened after the save, each on its own route, as the program opens them.
  await openWindow('profile', '/profile');
  await openWindow('settings', '/settings');
  await openWindow(`editor-${Date.now()}`, `/editor?path=${encodeURIComponent(capturePath)}`);
  await openWindow('video-recorder', '/video-recorder');
  await openWindow('region-selector', `/region-selector?bg=${encodeURIComponent(capturePath)}`, { title: '', width: 640, height: 400 });
  // The video window is the recorder's window on another route; here it has a window of its own.
  await openWindow('video-window', `/video-editor?path=${encodeURIComponent(videoPath)}`, { title: '' });
  for (const [label, page] of pages) {
    await waitFor(`${label} to settle`, async () => (await page.evaluate('document.readyState')) === 'complete');
    assert.deepEqual(await cyrillicLines(page), [], label);
  }

  // Every tab of the settings window.
  const settings = pages.get('settings');
  const tabs = await settings.evaluate(`[...document.querySelectorAll('[data-tab]')].map((b) => b.dataset.tab)`);
  assert.ok(tabs.length >= 4, JSON.stringify(tabs));
  for (const tab of tabs) {
    await settings.evaluate(`document.querySelector('[data-tab="${tab}"]').click()`);
    await waitFor(`the ${tab} tab`, () => settings.evaluate(`document.querySelector('[data-tab="${tab}"]').classList.contains('settings-tab--selected')`));
    assert.deepEqual(await cyrillicLines(settings), [], `settings tab ${tab}`);
  }
  // Every mode of the recorder.
  const recorder = pages.get('video-recorder');
  const modes = await recorder.evaluate(`[...document.querySelectorAll('[data-test^="mode-"]')].map((b) => b.dataset.test)`);
  for (const mode of modes) {
    await recorder.evaluate(`document.querySelector('[data-test="${mode}"]').click()`);
    assert.deepEqual(await cyrillicLines(recorder), [], `recorder ${mode}`);
  }
});

test('a save of "ru" switches every open window and its title at once, and "en" switches them back', async () => {
  const english = new Map();
  for (const [label, page] of pages) english.set(label, await page.evaluate(READABLE));

  await saveLanguage('ru');
  // A page with words in it turns Russian (the region selector shows only sizes until a drag).
  const worded = [['main', main], ...[...pages].filter(([label]) => /[A-Za-z]{3,}/.test(english.get(label)))];
  assert.ok(worded.length >= 7, worded.map(([label]) => label).join(', '));
  for (const [label, page] of worded) {
    await waitFor(`${label} in Russian`, async () => (await cyrillicLines(page)).length > 0);
  }
  const russianTitles = ['Ravo - Вход', 'Ravo - Запись видео', 'Ravo - Настройки', 'Ravo - Профиль', 'Ravo - Редактор'];
  await waitFor('the Russian window titles', () => JSON.stringify(windowTitles()) === JSON.stringify(russianTitles)).catch(() => {});
  assert.deepEqual(windowTitles(), russianTitles);

  await saveLanguage('en');
  for (const [label, page] of pages) {
    await waitFor(`${label} back in English`, async () => (await page.evaluate(READABLE)) === english.get(label));
  }
  assert.deepEqual(await cyrillicLines(main), []);
  const englishTitles = ['Ravo - Editor', 'Ravo - Profile', 'Ravo - Record video', 'Ravo - Settings', 'Ravo - Sign in'];
  await waitFor('the English window titles', () => JSON.stringify(windowTitles()) === JSON.stringify(englishTitles)).catch(() => {});
  assert.deepEqual(windowTitles(), englishTitles);
});
