import { flushPromises, mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from './App.vue';
import { answer, createdLabels, emit, fake, press, resetFakePlatform } from './shell/testing/fakePlatform';
import { stopPage } from './startup';
import { setLanguage } from './i18n';

vi.mock('./platform', async () => (await import('./shell/testing/fakePlatform')).platform);

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

async function mountPage(path = '/') {
  const router = (await import('./router')).createAppRouter(createMemoryHistory());
  await router.push(path);
  const wrapper = mount(App, { global: { plugins: [createPinia(), router] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

function rightClick(): MouseEvent {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
}

const listenerCount = () => [...fake.listeners.values()].reduce((sum, set) => sum + set.size, 0);
const invoked = () => fake.journal.filter((line) => line.startsWith('invoke '));
const isDark = () => document.documentElement.classList.contains('dark');
const signedIn = () => {
  answer('check_auth', true);
  answer('get_user_info', { email: 'demo@ravo.test', username: 'demo', quota_total: 1, quota_used: 0, plan: 'free' });
};

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetFakePlatform('main');
  answer('get_settings', {});
  document.documentElement.classList.remove('dark');
  vi.stubGlobal('matchMedia', () => ({ matches: false }));
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('page start-up', () => {
  it('runs its steps in order in the main window of a signed-out user', async () => {
    const wrapper = await mountPage();

    const steps = [
      'invoke get_settings',
      'invoke set_skip_taskbar',
      'invoke check_auth',
      'listen tray-action',
      'listen open-editor',
      'listen open-video',
      'listen settings-saved',
      'listen editor-ready',
      'listen editor-painted',
      'unregisterAll',
      'register CommandOrControl+Shift+4',
      'register CommandOrControl+Shift+3',
      'register CommandOrControl+Shift+5',
      'register CommandOrControl+Shift+7',
    ];
    expect(fake.journal.filter((line) => steps.includes(line))).toEqual(steps);
    // The sign-in window follows the account check, whenever that ends.
    const signIn = fake.journal.filter((line) => line.endsWith(' login'));
    expect(signIn).toEqual(['find login', 'create login']);
    expect(fake.journal.indexOf('find login')).toBeGreaterThan(fake.journal.indexOf('invoke check_auth'));
    expect(fake.journal).toHaveLength(steps.length + signIn.length);
    wrapper.unmount();
  });

  it('listens and registers the shortcuts while the account check is still waiting for the service', async () => {
    const account = deferred<unknown>();
    answer('check_auth', true);
    fake.answers.set('get_user_info', () => account.promise);

    const wrapper = await mountPage();
    expect(listenerCount()).toBe(6);
    expect(fake.shortcuts.size).toBe(4);
    expect(createdLabels()).toEqual([]);

    // The service gives no account after all: now the sign-in window opens.
    account.resolve(null);
    await flushPromises();
    expect(createdLabels()).toEqual(['login']);
    wrapper.unmount();
  });

  it.each([
    // window, signed in, login window opened, owns the events and the shortcuts
    ['main', false, true, true],
    ['main', true, false, true],
    ['settings', false, false, false],
    ['editor-1700000000000', false, false, false],
    ['login', false, false, false],
  ])('in window "%s", signed in %s: sign-in window %s, events and shortcuts %s', async (label, account, login, owner) => {
    resetFakePlatform(label);
    answer('get_settings', {});
    if (account) signedIn();

    const wrapper = await mountPage();

    expect(createdLabels().includes('login')).toBe(login);
    // Every page follows a saved language; only the main one listens to the rest.
    const listened = [...fake.listeners.entries()].filter(([, set]) => set.size > 0).map(([event]) => event);
    if (owner) expect(listened).toEqual(expect.arrayContaining(['settings-saved', 'tray-action', 'open-editor']));
    else expect(listened).toEqual(['settings-saved']);
    expect(fake.journal.includes('unregisterAll')).toBe(owner);
    expect(fake.shortcuts.size).toBe(owner ? 4 : 0);
    wrapper.unmount();
  });

  it('brings an open sign-in window forward instead of a second one', async () => {
    fake.windows.add('login');
    const wrapper = await mountPage();
    expect(fake.journal).toEqual(expect.arrayContaining(['show login', 'focus login']));
    expect(fake.journal).not.toContain('create login');
    wrapper.unmount();
  });

  it('sets the task bar only after the settings have arrived', async () => {
    const settings = deferred<unknown>();
    fake.answers.set('get_settings', () => settings.promise);

    const wrapper = await mountPage();
    expect(invoked()).toEqual(['invoke get_settings']);

    settings.resolve({ show_in_taskbar: true, theme: 'dark' });
    await flushPromises();

    expect(invoked().slice(0, 2)).toEqual(['invoke get_settings', 'invoke set_skip_taskbar']);
    expect(vi.mocked((await import('./platform')).invoke)).toHaveBeenCalledWith('set_skip_taskbar', { skip: false });
    expect(isDark()).toBe(true);
    wrapper.unmount();
  });

  it.each([
    ['shown in the task bar', { show_in_taskbar: true }, false],
    ['hidden from the task bar', { show_in_taskbar: false }, true],
    ['without the key', { theme: 'light' }, true],
  ])('passes the negation of the setting when %s', async (_name, stored, skip) => {
    answer('get_settings', stored);
    const wrapper = await mountPage();
    expect(vi.mocked((await import('./platform')).invoke)).toHaveBeenCalledWith('set_skip_taskbar', { skip });
    wrapper.unmount();
  });

  it('goes on with the defaults when the settings cannot be loaded', async () => {
    answer('get_settings', null, 'Ravo host bridge is not available');

    const wrapper = await mountPage();

    expect(invoked()).toEqual(['invoke get_settings', 'invoke set_skip_taskbar', 'invoke check_auth']);
    expect(consoleError).toHaveBeenCalledWith('Failed to load settings:', 'Ravo host bridge is not available');
    expect(isDark()).toBe(false);
    // The default shortcuts still work.
    expect([...fake.shortcuts.keys()]).toEqual([
      'CommandOrControl+Shift+4',
      'CommandOrControl+Shift+3',
      'CommandOrControl+Shift+5',
      'CommandOrControl+Shift+7',
    ]);
    wrapper.unmount();
  });

  it('logs a refused task-bar change instead of failing the start-up', async () => {
    answer('set_skip_taskbar', null, 'no task bar');

    const wrapper = await mountPage();

    expect(consoleError).toHaveBeenCalledWith(expect.any(String), 'no task bar');
    expect(fake.shortcuts.size).toBe(4);
    wrapper.unmount();
  });

  it('applies the theme from the loaded settings, not the defaults', async () => {
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    answer('get_settings', { theme: 'light' });

    const wrapper = await mountPage();

    expect(isDark()).toBe(false);
    wrapper.unmount();
  });

  it.each([
    ['system', [true, false]],
    ['light', [false, false]],
    ['dark', [true, true]],
  ])('the %s theme after the desktop turns dark, then light again', async (theme, expected) => {
    const listeners = new Set<() => void>();
    const scheme = {
      matches: false,
      addEventListener: (_type: string, handler: () => void) => listeners.add(handler),
      removeEventListener: (_type: string, handler: () => void) => listeners.delete(handler),
    };
    vi.stubGlobal('matchMedia', () => scheme);
    answer('get_settings', { theme });
    const wrapper = await mountPage();

    const seen: boolean[] = [];
    for (const dark of [true, false]) {
      scheme.matches = dark;
      listeners.forEach((handler) => handler());
      seen.push(isDark());
    }
    expect(seen).toEqual(expected);

    wrapper.unmount();
    await flushPromises();
    expect(listeners.size).toBe(0);
  });

  it('registers the shortcuts from the loaded settings, skipping empty ones', async () => {
    answer('get_settings', { hotkeys: { screenshot_region: 'Alt+R', screenshot_fullscreen: '', video_stop: 'Alt+S' } });
    const wrapper = await mountPage();
    // A key the saved record does not name takes its default.
    expect([...fake.shortcuts.keys()]).toEqual(['Alt+R', 'CommandOrControl+Shift+5', 'CommandOrControl+Shift+7']);
    wrapper.unmount();
  });

  it('suppresses the context menu while the page is mounted', async () => {
    expect(rightClick().defaultPrevented).toBe(false);

    const wrapper = await mountPage();
    expect(rightClick().defaultPrevented).toBe(true);

    wrapper.unmount();
    await flushPromises();
    expect(rightClick().defaultPrevented).toBe(false);
  });

  it('starts even when the window label cannot be read, as a page that owns nothing', async () => {
    fake.failing.add('currentLabel');
    const wrapper = await mountPage();
    expect([...fake.listeners.keys()]).toEqual(['settings-saved']);
    expect(createdLabels()).toEqual([]);
    wrapper.unmount();
  });
});

describe('account in the main window', () => {
  function visibility(state: DocumentVisibilityState) {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(state);
    document.dispatchEvent(new Event('visibilitychange'));
  }

  it('is checked again each time the window is shown, catching a sign-in made elsewhere', async () => {
    const wrapper = await mountPage();
    fake.journal.length = 0;

    visibility('hidden');
    await flushPromises();
    expect(fake.journal).toEqual([]);

    signedIn();
    visibility('visible');
    await flushPromises();
    expect(fake.journal).toEqual(['invoke check_auth', 'invoke get_user_info']);

    wrapper.unmount();
    await flushPromises();
    fake.journal.length = 0;
    visibility('visible');
    await flushPromises();
    expect(fake.journal).toEqual([]);
  });

  it('is not checked again in other windows', async () => {
    resetFakePlatform('settings');
    answer('get_settings', {});
    const wrapper = await mountPage();
    fake.journal.length = 0;
    visibility('visible');
    await flushPromises();
    expect(fake.journal).toEqual([]);
    wrapper.unmount();
  });
});

describe('page unmount', () => {
  it('stops listening but leaves the shortcuts registered', async () => {
    const wrapper = await mountPage();
    fake.journal.length = 0;

    wrapper.unmount();
    await flushPromises();

    expect(fake.journal).toEqual(['unlisten editor-painted', 'unlisten editor-ready', 'unlisten settings-saved', 'unlisten open-video', 'unlisten open-editor', 'unlisten tray-action']);
    expect(fake.journal).not.toContain('unregisterAll');
    expect(fake.shortcuts.size).toBe(4);
  });

  it.each(['get_settings', 'check_auth'])(
    'leaves nothing behind when the page goes away while %s is still under way',
    async (command) => {
      const answerLater = deferred<unknown>();
      fake.answers.set(command, () => answerLater.promise);
      const wrapper = await mountPage();

      wrapper.unmount();
      answerLater.resolve(command === 'get_settings' ? {} : false);
      await flushPromises();

      expect(listenerCount()).toBe(0);
      expect(createdLabels()).toEqual([]);
    },
  );
});

describe('the main page and the core events', () => {
  async function mainPage() {
    signedIn();
    const wrapper = await mountPage();
    fake.journal.length = 0;
    return wrapper;
  }

  it('shows a recording stopped from the command line in the video window', async () => {
    const wrapper = await mainPage();
    emit('open-video', '/c/ravo/recording/a.mp4');
    emit('open-video', 42);
    await flushPromises();
    expect(createdLabels()).toEqual(['video-recorder']);
    expect(fake.created.get('video-recorder')?.url).toBe('/video-editor?path=%2Fc%2Fravo%2Frecording%2Fa.mp4');
    wrapper.unmount();
  });

  it('opens one editor window per "open-editor"', async () => {
    const wrapper = await mainPage();

    emit('open-editor', '/tmp/ravo/a b.png');
    emit('open-editor', '/tmp/ravo/c.png');
    await flushPromises();

    const labels = createdLabels();
    expect(labels).toHaveLength(2);
    expect(new Set(labels).size).toBe(2);
    expect(labels.map((l) => fake.created.get(l)?.url)).toEqual([
      '/editor?path=%2Ftmp%2Fravo%2Fa%20b.png',
      '/editor?path=%2Ftmp%2Fravo%2Fc.png',
    ]);
    wrapper.unmount();
  });

  it.each([
    ['open-editor', 42],
    ['open-editor', { path: '/tmp/a.png' }],
    ['open-editor', null],
    ['open-editor', ''],
    ['tray-action', ['settings']],
    ['tray-action', 7],
    ['tray-action', null],
    ['settings-saved', 'theme=dark'],
    ['settings-saved', null],
  ])('ignores "%s" with the payload %j', async (event, payload) => {
    const wrapper = await mainPage();

    expect(() => emit(event, payload)).not.toThrow();
    await flushPromises();

    expect(fake.journal).toEqual([]);
    wrapper.unmount();
  });

  it('runs the action a "tray-action" names', async () => {
    const wrapper = await mainPage();
    emit('tray-action', 'profile');
    await flushPromises();
    expect(createdLabels()).toEqual(['profile']);
    wrapper.unmount();
  });

  it('takes the shortcuts and theme of a settings save', async () => {
    const wrapper = await mainPage();
    expect(isDark()).toBe(false);

    emit('settings-saved', {
      theme: 'dark',
      hotkeys: { screenshot_region: 'Alt+1', screenshot_fullscreen: 'Alt+2', video_start: '', video_stop: 'Alt+4' },
    });
    await flushPromises();

    expect(fake.journal).toEqual(['unregisterAll', 'register Alt+1', 'register Alt+2', 'register CommandOrControl+Shift+7']);
    expect([...fake.shortcuts.keys()]).toEqual(['Alt+1', 'Alt+2', 'CommandOrControl+Shift+7']);
    expect(isDark()).toBe(true);

    // The new shortcut runs its action.
    answer('capture_fullscreen', { success: true, path: '/tmp/ravo/full.png' });
    press('Alt+2');
    await flushPromises();
    expect(createdLabels()).toHaveLength(1);
    wrapper.unmount();
  });

  it('keeps the other shortcuts when a saved one is refused', async () => {
    const wrapper = await mainPage();
    fake.refusedShortcuts.add('Alt+2');

    emit('settings-saved', { hotkeys: { screenshot_region: 'Alt+1', screenshot_fullscreen: 'Alt+2', video_start: 'Alt+3' } });
    await flushPromises();

    expect([...fake.shortcuts.keys()]).toEqual(['Alt+1', 'Alt+3', 'CommandOrControl+Shift+7']);
    expect(fake.logged).toEqual([expect.stringMatching(/^error Failed to register hotkeys: screenshot_fullscreen \(Alt\+2\)/)]);
    wrapper.unmount();
  });
});

describe('stopPage', () => {
  it('runs every cleanup newest first, past a failing one, and only once', async () => {
    const order: string[] = [];
    const cleanups = [
      () => {
        order.push('first');
      },
      async () => {
        order.push('second');
        throw new Error('unregister failed');
      },
      () => {
        order.push('third');
      },
    ];

    await stopPage(cleanups);
    await stopPage(cleanups);

    expect(order).toEqual(['third', 'second', 'first']);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});

describe('language', () => {
  const CYRILLIC = /[\u0400-\u04FF]/;
  const lang = () => document.documentElement.getAttribute('lang');

  afterEach(() => {
    setLanguage('ru');
  });

  // The routes' views load lazily; compiling the settings view the first time takes seconds on
  // a busy machine, which is not what these tests time.
  beforeAll(async () => {
    await Promise.all([import('./views/Settings.vue'), import('./views/VideoRecorder.vue')]);
  }, 60000);

  it.each([
    // stored value, language shown, a caption of the main window
    [undefined, 'ru', 'Запись'],
    ['ru', 'ru', 'Запись'],
    ['en', 'en', 'Record'],
    // Anything else is not a language the program has: the default.
    ['de', 'ru', 'Запись'],
    [7, 'ru', 'Запись'],
  ])('stored %j: the page starts in "%s"', async (stored, shown, caption) => {
    answer('get_settings', stored === undefined ? {} : { language: stored });
    const wrapper = await mountPage();
    expect(lang()).toBe(shown);
    expect(wrapper.text()).toContain(caption);
    expect(CYRILLIC.test(wrapper.text())).toBe(shown === 'ru');
    wrapper.unmount();
  });

  it.each([
    // label, route, the window's title in English and in Russian (none for the main panel)
    ['main', '/', null, null],
    ['settings', '/settings', 'Ravo - Settings', 'Ravo - Настройки'],
    ['editor-1700000000000', '/video-recorder', 'Ravo - Editor', 'Ravo - Редактор'],
    ['video-recorder', '/video-recorder', 'Ravo - Record video', 'Ravo - Запись видео'],
  ])('window "%s" switches at once when a save changes the language, title too, and back', async (label, path, english, russianTitle) => {
    resetFakePlatform(label);
    answer('get_settings', {});
    const wrapper = await mountPage(path);
    const russian = wrapper.text();
    expect(CYRILLIC.test(russian)).toBe(true);
    const titles = () => fake.journal.filter((line) => line.startsWith('title '));

    emit('settings-saved', { language: 'en' });
    await flushPromises();
    expect(lang()).toBe('en');
    expect(wrapper.text()).not.toMatch(CYRILLIC);
    expect(titles()).toEqual(english === null ? [] : [`title ${label} ${english}`]);

    emit('settings-saved', { language: 'ru' });
    await flushPromises();
    expect(wrapper.text()).toBe(russian);
    expect(titles()).toEqual(english === null ? [] : [`title ${label} ${english}`, `title ${label} ${russianTitle}`]);
    wrapper.unmount();
  });
});
