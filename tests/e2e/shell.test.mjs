// The page frame and the main panel in the real program with the built web UI, the local
// development service and a tray host: a signed-out start opens one sign-in window, a wrong
// password shows the core's text, the demo account signs in, Escape hides the panel, captures
// and the fullscreen hotkey open editor windows, the window menu offers the profile, the tray
// menu speaks this platform's key words with the saved hotkeys, the settings record with the
// page's own keys outlives a restart (and auto_start writes and removes the login entry), and
// the region selector at a device pixel ratio of 2 crops what was selected. Exits 77 (skipped)
// when the UI or the development service has not been built. Menu texts are read over the
// accessibility bus (dbus-daemon, at-spi2-core, gdbus); without those tools they are not checked.
//   node shell.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, realpathSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { clickAt, geometry, pressKeys, TRAY_MENU_KEYS, waitForPopupMenu, waitForTrayIcon } from './lib/desktop.mjs';
import { DEMO, Devserver, devserverProgram } from './lib/devserver.mjs';
import { PAGE_ORIGIN, RavoApp, waitFor } from './lib/ravo.mjs';
import { builtUi, scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();

const uiDir = builtUi(sourceDir);
const devserverPath = devserverProgram(ravo);

const LOGIN_URL = `${PAGE_ORIGIN}login`;
const PROFILE_URL = `${PAGE_ORIGIN}profile`;
const EDITOR_URL = `${PAGE_ORIGIN}editor?path=`;
// The window menu's "Профиль" as the keyboard reaches it: the second item.
const WINDOW_MENU_PROFILE = ['Down', 'Down'];

let scratch;
let devserver;

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-shell-'));
  devserver = new Devserver(devserverPath, path.join(scratch, 'devserver'));
  await devserver.listening();
});

after(async () => {
  if (process.exitCode) console.error(`--- dev server ---\n${devserver?.output}`);
  devserver?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// ---------------------------------------------------------------------------------------------
// Reading the program's menus through the accessibility bus. Qt publishes its widgets, menus
// included, over AT-SPI when a session bus offers one; the menu items' names carry the text
// drawn in the shortcut column after a tab.

const execFileAsync = promisify(execFile);
// Qt numbers the objects it publishes upwards from here, in the order it first hands them out.
const FIRST_OBJECT_ID = 2147483648n;

class AccessibilityBus {
  static available() {
    try {
      execFileSync('gdbus', ['help'], { stdio: 'ignore' });
    } catch {
      return false;
    }
    return existsSync('/usr/bin/dbus-daemon') && existsSync('/usr/libexec/at-spi-bus-launcher');
  }

  // A private session bus; the accessibility bus it starts on demand puts its socket under
  // this run's own runtime folder, so runs side by side do not meet.
  static async start(folder) {
    const bus = new AccessibilityBus();
    const runtime = path.join(folder, 'a11y-runtime');
    await mkdir(runtime, { mode: 0o700, recursive: true });
    bus.daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { ...process.env, HOME: folder, XDG_RUNTIME_DIR: runtime },
    });
    let printed = '';
    bus.daemon.stdout.on('data', (chunk) => (printed += chunk));
    bus.session = await waitFor('the session bus', () => printed.split('\n')[0].trim() || null, { timeoutMs: 10000 });
    return bus;
  }

  get env() {
    return { DBUS_SESSION_BUS_ADDRESS: this.session, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' };
  }

  async #call(address, dest, objectPath, method, ...args) {
    const { stdout } = await execFileAsync(
      'gdbus',
      ['call', '--address', address, '--dest', dest, '--object-path', objectPath, '--method', method, ...args],
      { encoding: 'utf8', timeout: 10000 },
    );
    return stdout;
  }

  async #a11yAddress() {
    if (!this.address) {
      const out = await this.#call(this.session, 'org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress');
      this.address = out.match(/'([^']+)'/)[1];
    }
    return this.address;
  }

  async #program() {
    const out = await this.#call(
      await this.#a11yAddress(),
      'org.a11y.atspi.Registry',
      '/org/a11y/atspi/accessible/root',
      'org.a11y.atspi.Accessible.GetChildren',
    );
    return out.match(/'(:[0-9.]+)'/)?.[1];
  }

  async #role(dest, objectPath) {
    try {
      const out = await this.#call(await this.#a11yAddress(), dest, objectPath, 'org.a11y.atspi.Accessible.GetRoleName');
      return out.match(/'([^']*)'/)?.[1] ?? null;
    } catch {
      return null;
    }
  }

  async #name(dest, objectPath) {
    const out = await this.#call(
      await this.#a11yAddress(),
      dest,
      objectPath,
      'org.freedesktop.DBus.Properties.Get',
      'org.a11y.atspi.Accessible',
      'Name',
    );
    // (<'text'>,) with GVariant's escapes; the names here hold no quote.
    const raw = out.match(/<'(.*)'>/s)?.[1] ?? '';
    return raw.replace(/\\t/g, '\t');
  }

  async #items(dest, menuPath) {
    const out = await this.#call(await this.#a11yAddress(), dest, menuPath, 'org.a11y.atspi.Accessible.GetChildren');
    const items = [];
    for (const [, child] of out.matchAll(/'(\/org\/a11y\/atspi\/accessible\/[0-9]+)'/g)) {
      if ((await this.#role(dest, child)) === 'menu item') items.push(await this.#name(dest, child));
    }
    return items;
  }

  // The item names of every popup menu the program has published. Popups are not among the
  // application's children, so the objects are visited by number, a batch at a time, until a
  // long run of numbers answers nothing.
  async popupMenus() {
    const dest = await this.#program();
    if (!dest) return [];
    const menus = [];
    let misses = 0;
    for (let base = FIRST_OBJECT_ID; misses < 150; base += 30n) {
      const ids = Array.from({ length: 30 }, (_, i) => base + BigInt(i));
      const roles = await Promise.all(ids.map((id) => this.#role(dest, `/org/a11y/atspi/accessible/${id}`)));
      for (let i = 0; i < ids.length; i += 1) {
        if (roles[i] === null) {
          misses += 1;
          continue;
        }
        misses = 0;
        if (roles[i] === 'popup menu') menus.push(await this.#items(dest, `/org/a11y/atspi/accessible/${ids[i]}`));
      }
    }
    return menus;
  }

  // The items of the popup menu whose first item starts with `first`.
  async waitForMenu(first) {
    return waitFor(
      `a menu starting with "${first}" on the accessibility bus`,
      async () => (await this.popupMenus()).find((items) => items[0]?.startsWith(first)),
      { timeoutMs: 30000, intervalMs: 500 },
    );
  }

  stop() {
    this.daemon?.kill('SIGTERM');
  }
}

// ---------------------------------------------------------------------------------------------

async function startApp({ home, env = {}, tray = true } = {}) {
  const app = await RavoApp.start({
    ravo,
    sourceDir,
    uiDir,
    tray,
    home,
    env: { ...devserver.serviceEnv(), ...env },
  });
  const main = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
  await waitFor('the main view to mount', () => main.evaluate(`document.querySelector('#app')?.childElementCount > 0`));
  return { app, main };
}

async function stopApp(run, { keepHome = false } = {}) {
  if (!run) return;
  for (const page of run.pages ?? []) await page.close().catch(() => {});
  await run.main?.close().catch(() => {});
  if (process.exitCode) console.error(`--- ravo output ---\n${run.app.output}\n--- ravo.log ---\n${await run.app.log()}`);
  await run.app.stop({ keepHome });
}

async function urls(app) {
  return (await app.pageTargets()).map((target) => target.url);
}

async function editorUrls(app) {
  return (await urls(app)).filter((url) => url.startsWith(EDITOR_URL));
}

function editorFile(url) {
  return decodeURIComponent(url.slice(EDITOR_URL.length));
}

// A store of the page's shared state, read and driven as the views do.
function store(name) {
  return `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get(${JSON.stringify(name)})`;
}

async function waitForWindowCount(app, accept, count, what) {
  return waitFor(`${count} ${what}`, async () => {
    const found = (await urls(app)).filter(accept);
    return found.length === count && found;
  }, { timeoutMs: 30000 });
}

// Types into a form field the way a user does: the value changes and the input event fires.
function typeInto(page, selector, value) {
  return page.evaluate(`(() => {
    const input = document.querySelector(${JSON.stringify(selector)});
    input.value = ${JSON.stringify(value)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);
}

function click(page, selector) {
  return page.evaluate(`(() => {
    const element = document.querySelector(${JSON.stringify(selector)});
    if (!element) throw new Error('nothing matches ${selector.replace(/'/g, '')}');
    element.click();
    return true;
  })()`);
}

async function pressKey(page, key, code = key, keyCode = 0) {
  for (const type of ['keyDown', 'keyUp']) {
    await page.client.Input.dispatchKeyEvent({ type, key, code, windowsVirtualKeyCode: keyCode });
  }
}

async function pngSize(file) {
  const bytes = await readFile(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is a PNG`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// Windows whose title matches `pattern`; none is an empty list, not an error.
function windowsTitled(app, pattern) {
  try {
    return app.x11('xdotool', ['search', '--name', pattern]).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The main window among the program's others: the managed one titled with the product name
// alone (menus are titled so too, but bypass the window manager).
function mainWindow(app) {
  const ids = windowsTitled(app, '^Ravo$');
  const found = ids.map((id) => ({ id, ...geometry(app, id) })).filter((w) => !w.overrideRedirect && w.width >= 100);
  if (found.length !== 1) throw new Error(`expected one main window, found ${JSON.stringify(found)}`);
  return found[0];
}

async function waitForMainMapped(app, mapped) {
  return waitFor(`the main window to be ${mapped ? 'shown' : 'hidden'}`, () => mainWindow(app).mapped === mapped, {
    timeoutMs: 15000,
  });
}

async function showMain(app) {
  if (mainWindow(app).mapped) return;
  clickAt(app, (await waitForTrayIcon(app)).centre);
  await waitForMainMapped(app, true);
}

// Closing its own window takes the page's DevTools connection with it, often before the
// answer arrives.
async function closeOwnWindow(page) {
  await page.service('window.close', {}).catch(() => {});
  await page.close().catch(() => {});
}

describe('signed out, with the development service and a tray host', () => {
  let a11y = null;
  let run;
  let login;

  before(async () => {
    if (AccessibilityBus.available()) a11y = await AccessibilityBus.start(scratch);
    else console.log('# no accessibility bus tools (dbus-daemon, at-spi2-core, gdbus): menu texts are not checked');
    run = await startApp({ env: a11y?.env ?? {} });
    run.pages = [];
  });

  after(async () => {
    await login?.close().catch(() => {});
    await stopApp(run);
    a11y?.stop();
  });

  test('the main page opens one sign-in window; a page started later opens none', async () => {
    const { app, main } = run;
    await waitForWindowCount(app, (url) => url === LOGIN_URL, 1, 'sign-in window');
    // A second page starts signed out as well; it must not ask for the sign-in window.
    const opened = await main.service('window.create', {
      label: 'probe',
      url: '/profile',
      title: 'probe',
      width: 400,
      height: 300,
      visible: true,
    });
    assert.equal(opened.ok, true, opened.json);
    const probe = await app.connect(await app.waitForPage((url) => url === PROFILE_URL));
    await waitFor('the second page to mount', () => probe.evaluate(`document.querySelector('#app')?.childElementCount > 0`));
    await sleep(2000);
    assert.deepEqual(
      (await urls(app)).filter((url) => url === LOGIN_URL),
      [LOGIN_URL],
    );
    await closeOwnWindow(probe);
    await waitForWindowCount(app, (url) => url === PROFILE_URL, 0, 'probe windows');
  });

  test('the tray menu shows Ctrl, not Cmd, and the default hotkeys', { skip: !AccessibilityBus.available() && 'no accessibility bus tools (gdbus, dbus-daemon, at-spi-bus-launcher)' }, async () => {
    const { app } = run;
    clickAt(app, (await waitForTrayIcon(app)).centre, 3);
    await waitForPopupMenu(app);
    try {
      assert.deepEqual(await a11y.waitForMenu('Снимок области'), [
        'Снимок области\tCtrl+Shift+4',
        'Снимок экрана\tCtrl+Shift+3',
        'Записать видео\tCtrl+Shift+5',
        'Снимок окна\tCtrl+Shift+7',
        // A submenu of delayed captures and an entry without a hotkey carry no key text.
        'С задержкой',
        'Распознать текст',
        'Открыть Ravo',
        'Настройки...',
        'История',
        'Выйти\tCtrl+Q',
      ]);
      // "С задержкой" opens on the captures it can delay, each of them on its delays.
      pressKeys(app, ...TRAY_MENU_KEYS.delayed, 'Right');
      assert.deepEqual(await a11y.waitForMenu('Область'), ['Область', 'Экран', 'Окно']);
      pressKeys(app, 'Right');
      assert.deepEqual(await a11y.waitForMenu('3 с'), ['3 с', '5 с', '10 с']);
    } finally {
      // Each Escape closes the innermost open menu.
      pressKeys(app, 'Escape', 'Escape', 'Escape');
      await waitForPopupMenu(app, false);
    }
  });

  test('a wrong password shows the service\'s sentence, never its JSON, in the sign-in window and nothing else changes', async () => {
    const { app, main } = run;
    login = await app.connect(await app.waitForPage((url) => url === LOGIN_URL));
    await waitFor('the sign-in form', () => login.evaluate(`document.querySelector('#login-email') !== null`));
    const expected = await main.invoke('login', { email: DEMO.email, password: 'not the password' });
    assert.equal(expected.value?.success, false, expected.json);
    assert.ok(expected.value.error, 'the core explains the refusal');

    await typeInto(login, '#login-email', DEMO.email);
    await typeInto(login, '#login-password', 'not the password');
    await click(login, '[data-test="submit"]');
    const shown = await waitFor('the error box', () =>
      login.evaluate(`document.querySelector('[data-test="error"]')?.textContent.trim() || null`),
    );
    // The core's refusal carries the service's JSON answer; the window shows its sentence.
    const sentence = JSON.parse(expected.value.error.slice(expected.value.error.indexOf('{'))).error_description;
    assert.equal(shown, `Не удалось войти: ${sentence}`);
    assert.deepEqual((await urls(app)).filter((url) => url === LOGIN_URL), [LOGIN_URL]);
    assert.equal((await main.invoke('check_auth')).value, false);
  });

  test('signing in as the demo account closes the sign-in window and fills the main view\'s account', async () => {
    const { app, main } = run;
    await typeInto(login, '#login-password', DEMO.password);
    await click(login, '[data-test="submit"]');
    await waitForWindowCount(app, (url) => url === LOGIN_URL, 0, 'sign-in windows');
    await login.close().catch(() => {});
    login = null;

    // The main window catches up on the sign-in when it is shown.
    await showMain(app);
    const account = await waitFor('the main page to know the account', () =>
      main.evaluate(`(() => {
        const account = ${store('account')};
        return account.isAuthenticated ? { email: account.user.email, signedIn: account.isAuthenticated } : null;
      })()`),
    );
    assert.deepEqual(account, { email: DEMO.email, signedIn: true });
  });

  test('Escape hides the main window', async () => {
    const { app, main } = run;
    if (!mainWindow(app).mapped) await showMain(app);
    await pressKey(main, 'Escape', 'Escape', 27);
    await waitForMainMapped(app, false);
  });

  test('"Экран" opens an editor window on the capture; a second capture opens a second one', async () => {
    const { app, main } = run;
    await showMain(app);
    const before = await editorUrls(app);
    await click(main, '[data-test="screen"]');
    const [first] = await waitFor('an editor window', async () => {
      const now = (await editorUrls(app)).filter((url) => !before.includes(url));
      return now.length === 1 && now;
    }, { timeoutMs: 30000 });
    assert.equal(path.dirname(editorFile(first)), path.join(app.home, '.cache', 'ravo'));
    assert.deepEqual(await pngSize(editorFile(first)), { width: 1920, height: 1080 });

    await showMain(app);
    await click(main, '[data-test="screen"]');
    const both = await waitFor('a second editor window', async () => {
      const now = (await editorUrls(app)).filter((url) => !before.includes(url));
      return now.length === 2 && now;
    }, { timeoutMs: 30000 });
    assert.notEqual(both[0], both[1], 'each capture has its own file and window');
    const titles = windowsTitled(app, '^Ravo - Редактор$');
    assert.ok(titles.length >= 2, `two editor windows on the screen, found ${titles.length}`);
  });

  test('the fullscreen hotkey opens an editor, and still does after an editor window was closed', async () => {
    const { app } = run;
    const before = (await editorUrls(app)).length;
    app.x11('xdotool', ['key', 'ctrl+shift+3']);
    const after = await waitFor('an editor window from the hotkey', async () => {
      const now = await editorUrls(app);
      return now.length === before + 1 && now;
    }, { timeoutMs: 30000 });

    // Closing an editor window must leave the program its hotkeys.
    const target = (await app.pageTargets()).find((t) => t.url === after[after.length - 1]);
    const editor = await app.connect(target);
    await closeOwnWindow(editor);
    await waitFor('the editor window to close', async () => (await editorUrls(app)).length === before);

    app.x11('xdotool', ['key', 'ctrl+shift+3']);
    await waitFor('another editor window from the hotkey', async () => (await editorUrls(app)).length === before + 1, {
      timeoutMs: 30000,
    });
  });

  test('"Профиль" in the window menu opens one profile window showing the account', async () => {
    const { app, main } = run;
    await showMain(app);
    for (let round = 0; round < 2; round += 1) {
      const reply = await main.invoke('show_burger_menu');
      assert.equal(reply.ok, true, reply.json);
      await waitForPopupMenu(app);
      if (round === 0 && a11y) {
        assert.deepEqual(await a11y.waitForMenu('Настройки'), ['Настройки', 'Профиль', 'История', 'Справка', 'Выйти']);
      }
      pressKeys(app, ...WINDOW_MENU_PROFILE, 'Return');
      await waitForPopupMenu(app, false);
      // The second choice brings the open window forward instead of opening another.
      await waitForWindowCount(app, (url) => url === PROFILE_URL, 1, 'profile window');
    }
    await sleep(1000);
    assert.deepEqual((await urls(app)).filter((url) => url === PROFILE_URL), [PROFILE_URL]);
    assert.match(await app.log(), /\[INFO\]\[ravo::app::menu\] Opening profile from burger menu$/m);
    const titles = windowsTitled(app, '^Ravo - Профиль$');
    assert.ok(titles.length >= 1, 'the window has its title');

    const profile = await app.connect(await app.waitForPage((url) => url === PROFILE_URL));
    run.pages.push(profile);
    await waitFor('the profile to show the account', async () =>
      (await profile.evaluate(`document.body.textContent`)).includes(DEMO.email),
    );
  });

  test('the settings record with the page\'s own keys outlives a restart; the tray shows the saved hotkeys; auto_start switches the login entry', async () => {
    const { main } = run;
    const saved = await main.evaluate(`(async () => {
      const settings = ${store('settings')};
      settings.updateSetting('video_fps', 60);
      settings.updateSetting('video_quality', 'low');
      settings.updateSetting('default_tool', 'text');
      settings.updateSetting('default_color', '#00ff00');
      settings.updateSetting('auto_copy_link', false);
      settings.updateSetting('storage_type', 'ftp');
      settings.updateSetting('ftp_host', 'files.example');
      settings.updateSetting('ftp_port', 2121);
      settings.updateHotkey('screenshot_region', 'Alt+Shift+R');
      settings.updateHotkey('video_stop', '');
      settings.updateSetting('auto_start', true);
      const ok = await settings.saveSettings();
      return { ok, record: JSON.parse(JSON.stringify(settings.settings)) };
    })()`);
    assert.equal(saved.ok, true);

    const config = JSON.parse(await readFile(run.app.configPath, 'utf8'));
    assert.deepEqual(Object.keys(config.settings).slice(0, 11), [
      'auto_start',
      'show_notifications',
      'copy_link_to_clipboard',
      'hotkey_screenshot',
      'hotkey_fullscreen',
      'hotkey_video',
      'image_quality',
      'storage_type',
      'theme',
      'language',
      'show_in_taskbar',
    ]);
    assert.equal(config.settings.hotkeys.screenshot_region, 'Alt+Shift+R');
    assert.notEqual(config.settings.hotkey_screenshot, 'Alt+Shift+R', 'the core\'s own key stays apart');
    assert.ok(config.auth_token, 'the sign-in is kept');
    // Starting at login is switched on for this very program.
    const entry = await readFile(path.join(run.app.home, '.config', 'autostart', 'ravo.desktop'), 'utf8');
    assert.match(entry, new RegExp(`^Exec=${realpathSync(ravo).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'));

    const home = run.app.home;
    await stopApp(run, { keepHome: true });
    run = await startApp({ home, env: a11y?.env ?? {} });
    run.pages = [];
    const { app } = run;
    const loaded = await waitFor('the restarted main page to load its settings', async () => {
      const record = await run.main.evaluate(`(() => {
        const settings = ${store('settings')};
        return settings.isLoading ? null : JSON.parse(JSON.stringify(settings.settings));
      })()`);
      return record?.video_fps === 60 && record;
    }, { timeoutMs: 30000 });
    assert.deepEqual(loaded, saved.record);

    const switchedOff = await run.main.evaluate(`(async () => {
      const settings = ${store('settings')};
      settings.updateSetting('auto_start', false);
      return settings.saveSettings();
    })()`);
    assert.equal(switchedOff, true);
    assert.equal(existsSync(path.join(home, '.config', 'autostart', 'ravo.desktop')), false);

    if (a11y) {
      clickAt(app, (await waitForTrayIcon(app)).centre, 3);
      await waitForPopupMenu(app);
      try {
        const menu = await a11y.waitForMenu('Снимок области');
        assert.deepEqual(menu.slice(0, 4), [
          'Снимок области\tAlt+Shift+R',
          'Снимок экрана\tCtrl+Shift+3',
          'Записать видео\tCtrl+Shift+5',
          'Снимок окна\tCtrl+Shift+7',
        ]);
      } finally {
        pressKeys(app, 'Escape');
        await waitForPopupMenu(app, false);
      }
    }
  });
});

describe('at a device pixel ratio of 2', () => {
  let run;

  before(async () => {
    run = await startApp({ tray: false, env: { QT_SCALE_FACTOR: '2' } });
    run.pages = [];
  });

  after(async () => {
    await stopApp(run);
  });

  test('the region selector crops the selected box of the capture in physical pixels', async () => {
    const { app, main } = run;
    assert.equal(await main.evaluate('window.devicePixelRatio'), 2);
    // The selector is the main view's road where the platform is Windows; the page is told so.
    await main.client.Emulation.setUserAgentOverride({
      userAgent: await main.evaluate('navigator.userAgent'),
      platform: 'Win32',
    });
    await click(main, '[data-test="region"]');
    const selector = await app.connect(await app.waitForPage((url) => url.startsWith(`${PAGE_ORIGIN}region-selector?bg=`)));
    run.pages.push(selector);
    await waitFor('the selector to show its background', () =>
      selector.evaluate(`document.visibilityState === 'visible' && document.querySelector('#app')?.childElementCount > 0`),
    );
    const bg = decodeURIComponent(new URL((await app.pageTargets()).find((t) => t.url.includes('region-selector')).url).searchParams.get('bg'));
    assert.deepEqual(await pngSize(bg), { width: 1920, height: 1080 });

    const mouse = (type, x, y) =>
      selector.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
    await mouse('mousePressed', 100, 100);
    await mouse('mouseMoved', 200, 180);
    await mouse('mouseMoved', 300, 250);
    await mouse('mouseReleased', 300, 250);
    await waitFor('the size label', () =>
      selector.evaluate(`document.querySelector('[data-test="size-label"]')?.textContent.trim() || null`),
    );
    const editorsBefore = await editorUrls(app);
    await pressKey(selector, 'Enter', 'Enter', 13);

    const [editor] = await waitFor('an editor on the cropped capture', async () => {
      const now = (await editorUrls(app)).filter((url) => !editorsBefore.includes(url));
      return now.length === 1 && now;
    }, { timeoutMs: 30000 });
    assert.deepEqual(await pngSize(editorFile(editor)), { width: 400, height: 300 });
    assert.match(await app.log(), /Cropping screenshot: .* with region Region \{ x: 200, y: 200, width: 400, height: 300 \}$/m);
    // The editor shows the capture one pixel to one screen pixel: 200x150 page pixels at ratio 2.
    const page = await app.connect(await app.waitForPage((url) => url === editor));
    run.pages.push(page);
    const shown = await waitFor('the editor canvas', () =>
      page.evaluate(`(() => {
        const c = document.querySelector('.holder canvas');
        return c ? [c.clientWidth, c.clientHeight, c.width, c.height] : null;
      })()`),
    );
    assert.deepEqual(shown, [200, 150, 400, 300]);
    await waitFor('the selector to close', async () => !(await urls(app)).some((url) => url.includes('region-selector')));
  });
});
