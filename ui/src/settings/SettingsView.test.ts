import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import { dialog, invoke } from '../platform';
import { STROKE_WIDTH_RANGE } from '../editor/shapes';
import { HOST_KEY_DELAY_MS } from './hostKey';
import { useSettingsStore } from '../stores/settings';
import Settings from '../views/Settings.vue';

vi.mock('../platform', async () => ({
  invoke: vi.fn(),
  dialog: { open: vi.fn(), save: vi.fn() },
  errorText: (await import('../platform/errors')).errorText,
}));

const invokeMock = vi.mocked(invoke);
const openDialog = vi.mocked(dialog.open);

type Answer = unknown | (() => Promise<unknown>);

/** The core as these tests see it: answers by command name, every call written down. */
let answers: Record<string, Answer>;
const calls = () => invokeMock.mock.calls.map(([command]) => command);

function answer(command: string, value: Answer): void {
  answers[command] = value;
}

const refuse = (error: string) => () => Promise.reject(error);

const user = {
  email: 'demo@ravo.test',
  username: 'demo',
  avatar: null,
  quota_total: 10 * 1024 * 1024,
  quota_used: 9.5 * 1024 * 1024,
  plan: '',
  paid_expired: null,
};

const available = {
  currentVersion: '5.0.1',
  state: 'available',
  update: { version: '5.0.2', critical: false, link: 'http://127.0.0.1:1/u.zip', md5: 'ab' },
  downloadedPath: null,
  checkUrl: 'http://127.0.0.1:1/beta/current_version_linux',
  message: 'Доступно обновление',
};

let router: Router;

async function mountSettings(): Promise<VueWrapper> {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/settings', component: Settings },
      { path: '/login', component: { template: '<div class="login-page" />' } },
    ],
  });
  await router.push('/settings');
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [createPinia(), router] } });
  await flushPromises();
  return wrapper;
}

const tab = (wrapper: VueWrapper, id: string) => wrapper.get(`[data-tab="${id}"]`).trigger('click');
const panelShown = (wrapper: VueWrapper, id: string) =>
  (wrapper.get(`[data-panel="${id}"]`).element as HTMLElement).style.display !== 'none';
const isDark = () => document.documentElement.classList.contains('dark');

beforeEach(() => {
  answers = {
    get_settings: {},
    check_auth: false,
    check_permissions: { screen_recording: false, accessibility: true, microphone: true, camera: false },
    save_settings: true,
    set_skip_taskbar: null,
    logout: true,
  };
  invokeMock.mockReset();
  openDialog.mockReset();
  invokeMock.mockImplementation((command: string) => {
    if (!(command in answers)) return Promise.reject(`no answer for ${command}`) as never;
    const given = answers[command];
    return (typeof given === 'function' ? (given as () => Promise<unknown>)() : Promise.resolve(given)) as never;
  });
  document.documentElement.classList.remove('dark');
  vi.stubGlobal('matchMedia', () => ({ matches: false }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});
// A window left mounted keeps its timers: its late host-key question would land in the next test.
enableAutoUnmount(afterEach);

describe('opening the window', () => {
  it('loads the settings, then checks the account, then the permissions, and shows the account tab', async () => {
    answer('check_auth', true);
    answer('get_user_info', user);

    const wrapper = await mountSettings();

    expect(calls()).toEqual(['get_settings', 'check_auth', 'get_user_info', 'check_permissions']);
    expect(wrapper.get('.settings-view').attributes('data-ready')).toBe('true');
    expect(panelShown(wrapper, 'account')).toBe(true);
    expect(['general', 'hotkeys', 'video', 'permissions'].filter((id) => panelShown(wrapper, id))).toEqual([]);
    expect(wrapper.get('[data-tab="account"]').classes()).toContain('settings-tab--selected');
  });

  it('shows the build line', async () => {
    const wrapper = await mountSettings();
    expect(wrapper.get('.build-line').text()).toBe(`Ravo 5.0.1 (Build #15) | ${__RAVO_BUILD_DATE__}`);
  });
});

describe('account card', () => {
  it('signed in: initial, name, e-mail, plan falling back to "Free", usage and a red bar past 90 %', async () => {
    answer('check_auth', true);
    answer('get_user_info', user);

    const wrapper = await mountSettings();
    const card = wrapper.get('[data-panel="account"]');

    expect(card.get('.avatar').text()).toBe('D');
    expect(card.text()).toContain('demo@ravo.test');
    expect(card.get('.account-plan').text()).toBe('Free');
    expect(card.get('.account-usage').text()).toBe('9,5 MB / 10 MB');
    const bar = card.get('.quota-fill');
    expect(bar.classes()).toContain('quota-fill--red');
    expect((bar.element as HTMLElement).style.width).toBe('95%');
  });

  it('"Выйти" signs out and shows the sign-in form in this window', async () => {
    answer('check_auth', true);
    answer('get_user_info', user);
    const wrapper = await mountSettings();

    await wrapper.get('[data-action="logout"]').trigger('click');
    await flushPromises();

    expect(calls()).toContain('logout');
    expect(router.currentRoute.value.path).toBe('/login');
  });

  it('signed out: says so and "Войти" shows the sign-in form', async () => {
    const wrapper = await mountSettings();

    expect(wrapper.get('[data-panel="account"]').text()).toContain('Вы не вошли в аккаунт.');
    expect(wrapper.find('[data-action="logout"]').exists()).toBe(false);

    await wrapper.get('[data-action="login"]').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/login');
  });
});

describe('editing and saving', () => {
  it('an unsaved theme survives switching tabs and shows only after saving', async () => {
    const wrapper = await mountSettings();
    await tab(wrapper, 'general');
    await wrapper.get('select[data-key="theme"]').setValue('dark');
    await tab(wrapper, 'video');
    await tab(wrapper, 'general');

    expect((wrapper.get('select[data-key="theme"]').element as HTMLSelectElement).value).toBe('dark');
    expect(isDark()).toBe(false);
    expect(calls()).not.toContain('save_settings');

    await wrapper.get('.save-button').trigger('click');
    await flushPromises();

    expect(isDark()).toBe(true);
    expect(invokeMock).toHaveBeenCalledWith('save_settings', { settings: expect.objectContaining({ theme: 'dark' }) });
    expect(wrapper.get('.save-button').text()).toBe('Сохранено!');
  });

  it('the button reads "Сохранение..." and is disabled while the core saves', async () => {
    let finish!: () => void;
    answer('save_settings', () => new Promise((resolve) => (finish = () => resolve(true))));
    const wrapper = await mountSettings();

    await wrapper.get('.save-button').trigger('click');
    const button = wrapper.get('.save-button');
    expect(button.text()).toBe('Сохранение...');
    expect(button.attributes('disabled')).toBeDefined();
    expect(button.find('.spinner').exists()).toBe(true);

    finish();
    await flushPromises();
    expect(wrapper.get('.save-button').text()).toBe('Сохранено!');
  });

  it('"Сохранено!" lasts two seconds, then the button reads "Сохранить" again', async () => {
    const wrapper = await mountSettings();
    vi.useFakeTimers();
    await wrapper.get('.save-button').trigger('click');
    await flushPromises();
    expect(wrapper.get('.save-button').text()).toBe('Сохранено!');

    await vi.advanceTimersByTimeAsync(2000);
    expect(wrapper.get('.save-button').text()).toBe('Сохранить');
  });

  it('after a failed load the core refuses the save: logged, nothing shown, edits kept', async () => {
    const refusal = 'invalid args `settings` for command `save_settings`: missing field `copy_link_to_clipboard`';
    answer('get_settings', refuse('config.json: unexpected end of input'));
    answer('save_settings', refuse(refusal));
    const wrapper = await mountSettings();
    expect(console.error).toHaveBeenCalledWith('Failed to load settings:', 'config.json: unexpected end of input');

    await tab(wrapper, 'general');
    await wrapper.get('select[data-key="theme"]').setValue('dark');
    await tab(wrapper, 'hotkeys');
    await wrapper.get('[data-hotkey="screenshot_fullscreen"] input').trigger('keydown', { key: 'f', altKey: true });
    await wrapper.get('.save-button').trigger('click');
    await flushPromises();

    expect(console.error).toHaveBeenCalledWith('Failed to save settings:', refusal);
    expect(wrapper.get('.save-button').text()).toBe('Сохранить');
    expect(isDark()).toBe(false);
    expect(calls()).not.toContain('set_skip_taskbar');
    const settings = useSettingsStore().settings;
    expect(settings.theme).toBe('dark');
    expect(settings.hotkeys.screenshot_fullscreen).toBe('Alt+F');
    expect((wrapper.get('[data-hotkey="screenshot_fullscreen"] input').element as HTMLInputElement).value).toBe('Alt+F');
  });

  it('saving sends the core\'s own keys back with the edits', async () => {
    answer('get_settings', { copy_link_to_clipboard: false, hotkey_screenshot: 'CommandOrControl+Shift+1', image_quality: 80 });
    const wrapper = await mountSettings();

    await wrapper.get('.save-button').trigger('click');
    await flushPromises();

    expect(invokeMock).toHaveBeenCalledWith('save_settings', {
      settings: expect.objectContaining({ copy_link_to_clipboard: false, hotkey_screenshot: 'CommandOrControl+Shift+1', image_quality: 80 }),
    });
  });

  it('"Показывать в панели задач" reaches the task bar only when saved', async () => {
    const wrapper = await mountSettings();
    await tab(wrapper, 'general');
    await wrapper.get('input[data-key="show_in_taskbar"]').setValue(true);
    expect(calls()).not.toContain('set_skip_taskbar');

    await wrapper.get('.save-button').trigger('click');
    await flushPromises();
    expect(invokeMock).toHaveBeenCalledWith('set_skip_taskbar', { skip: false });
  });
});

describe('controls', () => {
  // Each control writes its key, with the key's own type, as soon as it changes.
  it.each([
    ['theme', 'general', 'select[data-key="theme"]', 'light', 'theme', 'light'],
    ['language', 'general', 'select[data-key="language"]', 'en', 'language', 'en'],
    ['auto_start', 'general', 'input[data-key="auto_start"]', true, 'auto_start', true],
    ['auto_copy_link', 'general', 'input[data-key="auto_copy_link"]', false, 'auto_copy_link', false],
    ['show_notifications', 'general', 'input[data-key="show_notifications"]', false, 'show_notifications', false],
    ['save_locally', 'general', 'input[data-key="save_locally"]', true, 'save_locally', true],
    ['default_tool', 'general', 'select[data-key="default_tool"]', 'blur', 'default_tool', 'blur'],
    ['default_color', 'general', 'input[data-key="default_color"]', '#00ff00', 'default_color', '#00ff00'],
    ['line_width_as_number', 'general', 'input[data-key="default_line_width"]', '7', 'default_line_width', 7],
    ['fps_as_number', 'video', 'select[data-key="video_fps"]', '60', 'video_fps', 60],
    ['quality', 'video', 'select[data-key="video_quality"]', 'low', 'video_quality', 'low'],
    ['include_cursor', 'video', 'input[data-key="include_cursor"]', false, 'include_cursor', false],
    ['include_audio', 'video', 'input[data-key="include_audio"]', true, 'include_audio', true],
  ] as const)('%s', async (_name, tabId, selector, input, key, stored) => {
    const wrapper = await mountSettings();
    await tab(wrapper, tabId);

    await wrapper.get(selector).setValue(input);

    expect(useSettingsStore().settings[key]).toBe(stored);
    expect(calls()).not.toContain('save_settings');
  });

  it('the line width label follows the slider', async () => {
    const wrapper = await mountSettings();
    await wrapper.get('input[data-key="default_line_width"]').setValue('7');
    expect(wrapper.get('[data-panel="general"]').text()).toContain('Толщина линии: 7px');
  });

  it('the line width slider offers exactly the widths the editor draws', async () => {
    const wrapper = await mountSettings();
    const slider = wrapper.get('input[data-key="default_line_width"]');
    expect([slider.attributes('min'), slider.attributes('max')]).toEqual([
      String(STROKE_WIDTH_RANGE.min),
      String(STROKE_WIDTH_RANGE.max),
    ]);
    await slider.setValue('15');
    expect(useSettingsStore().settings.default_line_width).toBe(STROKE_WIDTH_RANGE.max);
  });

  it.each([
    ['theme', ['system', 'light', 'dark'], ['Системная', 'Светлая', 'Тёмная']],
    ['language', ['ru', 'en'], ['Русский', 'English']],
    [
      'default_tool',
      ['arrow', 'rectangle', 'ellipse', 'text', 'pen', 'blur', 'blackout', 'counter'],
      ['Стрелка', 'Прямоугольник', 'Эллипс', 'Текст', 'Карандаш', 'Размытие', 'Затемнение', 'Счётчик'],
    ],
    ['storage_type', ['ravo', 'dropbox', 'ftp', 'sftp', 'custom'], ['Ravo Cloud', 'Dropbox', 'FTP', 'SFTP', 'Свой загрузчик']],
    ['video_fps', ['15', '24', '30', '60'], ['15 FPS', '24 FPS', '30 FPS', '60 FPS']],
    ['video_quality', ['low', 'medium', 'high'], ['Низкое (меньше размер)', 'Среднее', 'Высокое (лучше качество)']],
  ])('%s offers its choices', async (key, values, labels) => {
    const wrapper = await mountSettings();
    const options = wrapper.findAll(`select[data-key="${key}"] option`);
    expect(options.map((option) => (option.element as HTMLOptionElement).value)).toEqual(values);
    expect(options.map((option) => option.text())).toEqual(labels);
  });

  it('a loaded record shows in the controls', async () => {
    answer('get_settings', { theme: 'dark', video_fps: 24, include_cursor: false, default_line_width: 9 });
    const wrapper = await mountSettings();
    expect((wrapper.get('select[data-key="theme"]').element as HTMLSelectElement).value).toBe('dark');
    expect((wrapper.get('select[data-key="video_fps"]').element as HTMLSelectElement).value).toBe('24');
    expect((wrapper.get('input[data-key="include_cursor"]').element as HTMLInputElement).checked).toBe(false);
    expect((wrapper.get('input[data-key="default_line_width"]').element as HTMLInputElement).value).toBe('9');
  });
});

describe('hotkey fields', () => {
  it.each([
    ['a lone Shift', [{ key: 'Shift', shiftKey: true }], 'Shift'],
    ['Ctrl and Alt', [{ key: 'Control', ctrlKey: true }, { key: 'Alt', ctrlKey: true, altKey: true }], 'Ctrl+Alt'],
  ])('%s is shown while held, refused when let go: the old combination stays', async (_name, presses, shown) => {
    const wrapper = await mountSettings();
    await tab(wrapper, 'hotkeys');
    const field = wrapper.get('[data-hotkey="screenshot_region"] input');
    for (const press of presses) await field.trigger('keydown', press);
    expect((field.element as HTMLInputElement).value).toBe(shown);
    expect(useSettingsStore().settings.hotkeys.screenshot_region).toBe('CommandOrControl+Shift+4');

    await field.trigger('keyup', { key: 'Shift' });
    expect(useSettingsStore().settings.hotkeys.screenshot_region).toBe('CommandOrControl+Shift+4');
    expect((field.element as HTMLInputElement).value).toBe('Ctrl+Shift+4');
    expect(wrapper.get('[data-hotkey-refused]').text()).toBe('Одни модификаторы не работают: нажмите их вместе с клавишей');

    // The key that completes a combination is taken, and the refusal goes.
    await field.trigger('keydown', { key: 'K', code: 'KeyK', altKey: true });
    expect(useSettingsStore().settings.hotkeys.screenshot_region).toBe('Alt+K');
    expect(wrapper.find('[data-hotkey-refused]').exists()).toBe(false);
  });

  it.each([
    ['ctrl_shift_k', { key: 'K', ctrlKey: true, shiftKey: true }, 'CommandOrControl+Shift+K', 'Ctrl+Shift+K'],
    ['space', { key: ' ' }, 'Space', 'Space'],
    ['tab', { key: 'Tab' }, 'TAB', 'TAB'],
  ])('%s', async (_name, keydown, accelerator, shown) => {
    const wrapper = await mountSettings();
    await tab(wrapper, 'hotkeys');
    const field = wrapper.get('[data-hotkey="screenshot_region"] input');
    const event = new KeyboardEvent('keydown', { ...keydown, cancelable: true, bubbles: true });

    field.element.dispatchEvent(event);
    await flushPromises();

    expect(event.defaultPrevented).toBe(true);
    expect(useSettingsStore().settings.hotkeys.screenshot_region).toBe(accelerator);
    // Stored as the shortcut service takes it, shown as the tray writes it.
    expect((field.element as HTMLInputElement).value).toBe(shown);
    expect(field.attributes('data-accelerator')).toBe(accelerator);
    // Only the field pressed in changes.
    expect(useSettingsStore().settings.hotkeys.screenshot_fullscreen).toBe('CommandOrControl+Shift+3');
  });

  it('each field shows its loaded hotkey, read-only, with the placeholder', async () => {
    answer('get_settings', { hotkeys: { screenshot_region: 'Alt+R', video_stop: '' } });
    const wrapper = await mountSettings();

    const values = ['screenshot_region', 'screenshot_fullscreen', 'video_start', 'video_stop'].map((name) => {
      const input = wrapper.get(`[data-hotkey="${name}"] input`).element as HTMLInputElement;
      expect(input.readOnly).toBe(true);
      expect(input.placeholder).toBe('Нажмите комбинацию клавиш...');
      return input.value;
    });
    expect(values).toEqual(['Alt+R', 'Ctrl+Shift+3', 'Ctrl+Shift+5', '']);
  });
});

describe('storage forms', () => {
  it.each([
    ['ftp', 'FTP настройки'],
    ['sftp', 'SFTP настройки'],
  ])('%s shows its form, and a port that is not a number is stored as 21', async (type, title) => {
    const wrapper = await mountSettings();
    await tab(wrapper, 'general');
    expect(wrapper.find('[data-card="remote"]').exists()).toBe(false);

    await wrapper.get('select[data-key="storage_type"]').setValue(type);
    expect(wrapper.get('[data-card="remote"] .card-title').text()).toBe(title);

    const port = wrapper.get('input[data-key="ftp_port"]');
    await port.setValue('2222');
    expect(useSettingsStore().settings.ftp_port).toBe(2222);
    await port.setValue('abc');
    expect(useSettingsStore().settings.ftp_port).toBe(21);
    await port.setValue('');
    expect(useSettingsStore().settings.ftp_port).toBe(21);
    // The field keeps what was typed instead of jumping to "21" under the user's cursor.
    expect((port.element as HTMLInputElement).value).toBe('');

    await wrapper.get('input[data-key="ftp_host"]').setValue('files.example.org');
    expect(useSettingsStore().settings.ftp_host).toBe('files.example.org');
  });

  it.each([
    ['no_token', null, 'Подключить Dropbox'],
    ['token', 'secret', 'Переподключить Dropbox'],
  ])('dropbox %s: the button is off and says why', async (_name, token, text) => {
    answer('get_settings', { storage_type: 'dropbox', dropbox_token: token });
    const wrapper = await mountSettings();
    const card = wrapper.get('[data-card="dropbox"]');
    expect(card.text()).toContain('Подключите ваш Dropbox аккаунт для загрузки файлов');
    expect(card.get('button').text()).toBe(text);
    expect(card.get('button').attributes('disabled')).toBeDefined();
    expect(card.get('[data-note="dropbox"]').text()).toBe('Загрузка в Dropbox пока недоступна.');
  });

  it('switching between FTP and SFTP takes the default port along, and keeps a port of the user\'s own', async () => {
    const wrapper = await mountSettings();
    await tab(wrapper, 'general');
    const storage = wrapper.get('select[data-key="storage_type"]');
    const port = () => useSettingsStore().settings.ftp_port;

    await storage.setValue('sftp');
    expect(port()).toBe(22);
    await storage.setValue('ftp');
    expect(port()).toBe(21);
    await storage.setValue('ravo');
    expect(port()).toBe(21);

    await storage.setValue('sftp');
    await wrapper.get('input[data-key="ftp_port"]').setValue('2222');
    await storage.setValue('ftp');
    expect(port()).toBe(2222);
  });

  it('a loaded port shows in the field', async () => {
    answer('get_settings', { storage_type: 'ftp', ftp_port: 990 });
    const wrapper = await mountSettings();
    expect((wrapper.get('input[data-key="ftp_port"]').element as HTMLInputElement).value).toBe('990');
  });
});

describe('server forms reach the saved record', () => {
  // Every field of the form, typed in, must arrive in the record the core saves.
  it.each([
    ['ftp', true],
    ['sftp', false],
  ] as const)('%s', async (type, offersTls) => {
    const wrapper = await mountSettings();
    await wrapper.get('select[data-key="storage_type"]').setValue(type);
    await wrapper.get('input[data-key="ftp_host"]').setValue('files.example.org');
    await wrapper.get('input[data-key="ftp_port"]').setValue('2121');
    await wrapper.get('input[data-key="ftp_username"]').setValue('shots');
    await wrapper.get('input[data-key="ftp_password"]').setValue('p@ss word');
    await wrapper.get('input[data-key="ftp_path"]').setValue('/srv/shots');
    await wrapper.get('input[data-key="ftp_public_url"]').setValue('https://example.com/shots/');
    expect(wrapper.get('input[data-key="ftp_public_url"]').attributes('placeholder')).toBe('https://example.com/shots/');
    expect(wrapper.get('[data-card="remote"]').text()).toContain('Публичный адрес');
    expect(wrapper.get('[data-note="password"]').text()).toBe('Пароль хранится в файле настроек');

    const tls = wrapper.find('input[data-key="ftp_require_tls"]');
    expect(tls.exists()).toBe(offersTls);
    if (offersTls) {
      expect(wrapper.get('[data-card="remote"]').text()).toContain('Только с шифрованием (FTPS)');
      await tls.setValue(true);
    }

    await wrapper.get('.save-button').trigger('click');
    await flushPromises();

    expect(invokeMock).toHaveBeenCalledWith('save_settings', {
      settings: expect.objectContaining({
        storage_type: type,
        ftp_host: 'files.example.org',
        ftp_port: 2121,
        ftp_username: 'shots',
        ftp_password: 'p@ss word',
        ftp_path: '/srv/shots',
        ftp_public_url: 'https://example.com/shots/',
        ftp_require_tls: offersTls,
      }),
    });
  });
});

describe('SFTP host key', () => {
  const fingerprint = 'nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8';
  const sftpServer = { storage_type: 'sftp', ftp_host: 'files.example.org', ftp_port: 2222 };

  /** Mounts with the delay before asking under the test's control. */
  async function mountAndWait(): Promise<VueWrapper> {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const wrapper = await mountSettings();
    await vi.advanceTimersByTimeAsync(HOST_KEY_DELAY_MS);
    await flushPromises();
    return wrapper;
  }

  const hostKeyCalls = () => invokeMock.mock.calls.filter(([command]) => command === 'sftp_host_key');

  it.each([
    ['known', `Ключ сервера files.example.org известен: SHA256:${fingerprint}`, false],
    ['unknown', `Неизвестный ключ сервера files.example.org: SHA256:${fingerprint}`, true],
    ['changed', 'Ключ сервера files.example.org изменился', false],
  ] as const)('%s: its text, and the trust button only for an unknown key', async (state, text, offersTrust) => {
    answer('get_settings', sftpServer);
    answer('sftp_host_key', { state, fingerprint });
    const wrapper = await mountAndWait();

    expect(invokeMock).toHaveBeenCalledWith('sftp_host_key', { host: 'files.example.org', port: 2222 });
    const shown = wrapper.get('[data-host-key] .host-key-state');
    expect(shown.attributes('data-state')).toBe(state);
    expect(shown.text()).toBe(text);
    const trust = wrapper.find('[data-action="trust-host-key"]');
    expect(trust.exists()).toBe(offersTrust);
    if (offersTrust) expect(trust.text()).toBe('Доверять этому ключу');
  });

  it('a fingerprint given with its "SHA256:" prefix is not shown with it twice', async () => {
    answer('get_settings', sftpServer);
    answer('sftp_host_key', { state: 'unknown', fingerprint: `SHA256:${fingerprint}` });
    const wrapper = await mountAndWait();
    expect(wrapper.get('.host-key-state').text()).toBe(`Неизвестный ключ сервера files.example.org: SHA256:${fingerprint}`);
  });

  it('trusting sends the shown fingerprint, then the key reads as known', async () => {
    answer('get_settings', sftpServer);
    answer('sftp_host_key', { state: 'unknown', fingerprint });
    answer('trust_sftp_host_key', null);
    const wrapper = await mountAndWait();

    answer('sftp_host_key', { state: 'known', fingerprint });
    await wrapper.get('[data-action="trust-host-key"]').trigger('click');
    await flushPromises();

    expect(invokeMock).toHaveBeenCalledWith('trust_sftp_host_key', { host: 'files.example.org', port: 2222, fingerprint });
    expect(wrapper.get('.host-key-state').attributes('data-state')).toBe('known');
    expect(wrapper.find('[data-action="trust-host-key"]').exists()).toBe(false);
  });

  it('a refused trust shows the core\'s reason and keeps the button', async () => {
    answer('get_settings', sftpServer);
    answer('sftp_host_key', { state: 'unknown', fingerprint });
    answer('trust_sftp_host_key', refuse('The server no longer presents this key'));
    const wrapper = await mountAndWait();

    await wrapper.get('[data-action="trust-host-key"]').trigger('click');
    await flushPromises();

    expect(wrapper.get('[data-host-key-error]').text()).toBe('The server no longer presents this key');
  });

  it('a server that cannot be reached shows the reason instead of a key', async () => {
    answer('get_settings', sftpServer);
    answer('sftp_host_key', refuse('Failed to connect to files.example.org port 2222: Connection refused'));
    const wrapper = await mountAndWait();

    expect(wrapper.get('[data-host-key-error]').text()).toBe('Failed to connect to files.example.org port 2222: Connection refused');
    expect(wrapper.find('.host-key-state').exists()).toBe(false);
    expect(wrapper.find('[data-action="trust-host-key"]').exists()).toBe(false);
  });

  it('is asked once typing stops, for the last host only; never for FTP or an empty host', async () => {
    answer('get_settings', { storage_type: 'ftp', ftp_host: 'files.example.org', ftp_port: 21 });
    answer('sftp_host_key', { state: 'known', fingerprint });
    const wrapper = await mountAndWait();
    expect(hostKeyCalls()).toEqual([]);

    await wrapper.get('select[data-key="storage_type"]').setValue('sftp');
    const host = wrapper.get('input[data-key="ftp_host"]');
    await host.setValue('');
    await vi.advanceTimersByTimeAsync(HOST_KEY_DELAY_MS);
    expect(hostKeyCalls()).toEqual([]);

    for (const typed of ['s', 'sf', 'sftp.example.net']) {
      await host.setValue(typed);
      await vi.advanceTimersByTimeAsync(HOST_KEY_DELAY_MS / 3);
    }
    await vi.advanceTimersByTimeAsync(HOST_KEY_DELAY_MS);
    await flushPromises();

    expect(hostKeyCalls()).toEqual([['sftp_host_key', { host: 'sftp.example.net', port: 22 }]]);
    expect(wrapper.get('.host-key-state').text()).toContain('sftp.example.net');
  });

  it('an answer for a host the form no longer names is not shown', async () => {
    let late!: () => void;
    answer('get_settings', sftpServer);
    answer('sftp_host_key', () => new Promise((resolve) => (late = () => resolve({ state: 'changed', fingerprint }))));
    const wrapper = await mountAndWait();
    const firstAnswer = late;

    answer('sftp_host_key', { state: 'known', fingerprint });
    await wrapper.get('input[data-key="ftp_host"]').setValue('other.example.net');
    await vi.advanceTimersByTimeAsync(HOST_KEY_DELAY_MS);
    await flushPromises();
    firstAnswer();
    await flushPromises();

    expect(wrapper.get('.host-key-state').attributes('data-state')).toBe('known');
    expect(wrapper.get('.host-key-state').text()).toContain('other.example.net');
  });
});

describe('custom uploaders', () => {
  const imgHost = { name: 'img-host', destinationType: 'ImageUploader, FileUploader', requestUrl: 'https://img.example/upload' };
  const pasteBin = { name: 'paste', destinationType: 'TextUploader', requestUrl: 'http://paste.example/api' };
  const names = (wrapper: VueWrapper) => wrapper.findAll('[data-uploader]').map((row) => row.attributes('data-uploader'));

  async function mountCustom(list: unknown[], chosen = ''): Promise<VueWrapper> {
    answer('get_settings', { storage_type: 'custom', custom_uploader: chosen });
    answer('list_uploaders', list);
    return mountSettings();
  }

  it('lists the imported uploaders with the chosen one marked, or says there are none', async () => {
    const wrapper = await mountCustom([imgHost, pasteBin], 'paste');
    expect(names(wrapper)).toEqual(['img-host', 'paste']);
    expect(wrapper.get('[data-uploader="img-host"]').text()).toContain('https://img.example/upload');
    expect(wrapper.get('[data-uploader="paste"]').classes()).toContain('uploader-row--chosen');
    expect(wrapper.get('[data-uploader="paste"]').text()).toContain('Выбран');
    expect(wrapper.get('[data-uploader="img-host"]').find('[data-action="choose-uploader"]').exists()).toBe(true);

    const empty = await mountCustom([]);
    expect(empty.get('[data-card="uploaders"]').text()).toContain('Загрузчиков пока нет. Добавьте файл .sxcu.');
  });

  it('the card shows only for the custom storage type', async () => {
    answer('list_uploaders', []);
    const wrapper = await mountSettings();
    expect(wrapper.find('[data-card="uploaders"]').exists()).toBe(false);
    await wrapper.get('select[data-key="storage_type"]').setValue('custom');
    await flushPromises();
    expect(wrapper.find('[data-card="uploaders"]').exists()).toBe(true);
    expect(calls()).toContain('list_uploaders');
  });

  it('adding imports the picked .sxcu file, lists it and chooses it', async () => {
    const wrapper = await mountCustom([]);
    openDialog.mockResolvedValue('/home/u/Downloads/img-host.sxcu');
    answer('add_uploader', { name: 'img-host' });
    answer('list_uploaders', [imgHost]);

    await wrapper.get('[data-action="add-uploader"]').trigger('click');
    await flushPromises();

    expect(openDialog).toHaveBeenCalledWith({ filters: [{ name: expect.any(String), extensions: ['sxcu'] }] });
    expect(invokeMock).toHaveBeenCalledWith('add_uploader', { filePath: '/home/u/Downloads/img-host.sxcu' });
    expect(names(wrapper)).toEqual(['img-host']);
    expect(useSettingsStore().settings.custom_uploader).toBe('img-host');
    expect(wrapper.find('[data-uploaders-error]').exists()).toBe(false);
  });

  it('a refused file shows the core\'s reason, and nothing is added or chosen', async () => {
    const wrapper = await mountCustom([imgHost], 'img-host');
    openDialog.mockResolvedValue('/home/u/broken.sxcu');
    answer('add_uploader', refuse('broken.sxcu: "RequestURL" is missing'));

    await wrapper.get('[data-action="add-uploader"]').trigger('click');
    await flushPromises();

    expect(wrapper.get('[data-uploaders-error]').text()).toBe('broken.sxcu: "RequestURL" is missing');
    expect(names(wrapper)).toEqual(['img-host']);
    expect(useSettingsStore().settings.custom_uploader).toBe('img-host');
  });

  it('a cancelled dialog imports nothing', async () => {
    const wrapper = await mountCustom([]);
    openDialog.mockResolvedValue(null);

    await wrapper.get('[data-action="add-uploader"]').trigger('click');
    await flushPromises();

    expect(calls()).not.toContain('add_uploader');
    expect(wrapper.find('[data-uploaders-error]').exists()).toBe(false);
  });

  it.each([
    ['the chosen one: the choice is cleared', 'img-host', ''],
    ['another one: the choice stays', 'paste', 'paste'],
  ])('removing %s', async (_name, chosen, chosenAfter) => {
    const wrapper = await mountCustom([imgHost, pasteBin], chosen);
    answer('remove_uploader', null);
    answer('list_uploaders', [pasteBin]);

    await wrapper.get('[data-uploader="img-host"] [data-action="remove-uploader"]').trigger('click');
    await flushPromises();

    expect(invokeMock).toHaveBeenCalledWith('remove_uploader', { name: 'img-host' });
    expect(names(wrapper)).toEqual(['paste']);
    expect(useSettingsStore().settings.custom_uploader).toBe(chosenAfter);
  });

  it('a refused removal shows the reason and keeps the list', async () => {
    const wrapper = await mountCustom([imgHost]);
    answer('remove_uploader', refuse('Permission denied'));

    await wrapper.get('[data-uploader="img-host"] [data-action="remove-uploader"]').trigger('click');
    await flushPromises();

    expect(wrapper.get('[data-uploaders-error]').text()).toBe('Permission denied');
    expect(names(wrapper)).toEqual(['img-host']);
  });

  it('choosing one marks it and reaches the saved record', async () => {
    const wrapper = await mountCustom([imgHost, pasteBin], 'img-host');

    await wrapper.get('[data-uploader="paste"] [data-action="choose-uploader"]').trigger('click');
    expect(wrapper.get('[data-uploader="paste"]').classes()).toContain('uploader-row--chosen');
    expect(wrapper.get('[data-uploader="img-host"]').classes()).not.toContain('uploader-row--chosen');
    expect(calls()).not.toContain('save_settings');

    await wrapper.get('.save-button').trigger('click');
    await flushPromises();
    expect(invokeMock).toHaveBeenCalledWith('save_settings', {
      settings: expect.objectContaining({ storage_type: 'custom', custom_uploader: 'paste' }),
    });
  });
});

describe('permissions tab', () => {
  it('shows a badge per row and "Запросить" only where a consent is missing', async () => {
    const wrapper = await mountSettings();
    const rows = wrapper.findAll('[data-permission]').map((row) => ({
      type: row.attributes('data-permission'),
      badge: row.get('.badge').text(),
      request: row.find('button').exists() ? row.get('button').classes().includes('btn-primary') ? 'primary' : 'grey' : null,
    }));
    expect(rows).toEqual([
      { type: 'screen_recording', badge: 'Требуется', request: 'primary' },
      { type: 'microphone', badge: 'Разрешено', request: null },
      { type: 'camera', badge: 'Опционально', request: 'grey' },
      { type: 'accessibility', badge: 'Разрешено', request: null },
    ]);
  });

  it('"Запросить" asks the core and the row turns granted after the re-check', async () => {
    answer('request_permission', true);
    const wrapper = await mountSettings();
    vi.useFakeTimers();
    answer('check_permissions', { screen_recording: true, accessibility: true, microphone: true, camera: false });

    await wrapper.get('[data-permission="screen_recording"] button').trigger('click');
    await flushPromises();
    expect(invokeMock).toHaveBeenCalledWith('request_permission', { permissionType: 'screen_recording' });

    await vi.advanceTimersByTimeAsync(2000);
    const row = wrapper.get('[data-permission="screen_recording"]');
    expect(row.get('.badge').text()).toBe('Разрешено');
    expect(row.find('button').exists()).toBe(false);
  });

  it('"Обновить" reads "Проверка..." and is disabled while checking', async () => {
    const wrapper = await mountSettings();
    let finish!: () => void;
    answer('check_permissions', () => new Promise((resolve) => (finish = () => resolve({}))));

    await wrapper.get('[data-action="refresh-permissions"]').trigger('click');
    const link = wrapper.get('[data-action="refresh-permissions"]');
    expect(link.text()).toBe('Проверка...');
    expect(link.attributes('disabled')).toBeDefined();

    finish();
    await flushPromises();
    expect(wrapper.get('[data-action="refresh-permissions"]').text()).toBe('Обновить');
  });
});

describe('update footer', () => {
  it('check, download, then install: each button follows the answer before it', async () => {
    const wrapper = await mountSettings();
    answer('check_for_updates', available);
    answer('download_latest_update', { ...available, state: 'downloaded', downloadedPath: '/u/update.zip', message: 'Обновление загружено' });
    answer('install_downloaded_update', null);

    await wrapper.get('[data-action="check-updates"]').trigger('click');
    await flushPromises();
    expect(wrapper.get('.update-message').text()).toBe('Доступно обновление');
    expect(wrapper.get('[data-action="download-update"]').text()).toBe('Скачать v5.0.2');

    await wrapper.get('[data-action="download-update"]').trigger('click');
    await flushPromises();
    expect(wrapper.find('[data-action="download-update"]').exists()).toBe(false);
    expect(wrapper.get('[data-action="install-update"]').text()).toBe('Установить v5.0.2');
    expect(wrapper.get('.update-message').text()).toBe('Обновление загружено');

    await wrapper.get('[data-action="install-update"]').trigger('click');
    await flushPromises();
    expect(calls()).toContain('install_downloaded_update');
  });

  it('while one action runs every button is disabled and the check button reads "Проверяем..."', async () => {
    const wrapper = await mountSettings();
    let finish!: () => void;
    answer('check_for_updates', () => new Promise((resolve) => (finish = () => resolve(available))));

    await wrapper.get('[data-action="check-updates"]').trigger('click');
    const check = wrapper.get('[data-action="check-updates"]');
    expect(check.text()).toBe('Проверяем...');
    expect(check.attributes('disabled')).toBeDefined();

    finish();
    await flushPromises();
    expect(wrapper.get('[data-action="check-updates"]').text()).toBe('Проверить обновления');
    expect(wrapper.get('[data-action="download-update"]').attributes('disabled')).toBeUndefined();
  });

  it('a failed check shows its message and no download button', async () => {
    const wrapper = await mountSettings();
    answer('check_for_updates', refuse('Could not resolve host'));

    await wrapper.get('[data-action="check-updates"]').trigger('click');
    await flushPromises();

    expect(wrapper.get('.update-message').text()).toBe('Не удалось проверить обновления');
    expect(wrapper.find('[data-action="download-update"]').exists()).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Failed to check updates:', 'Could not resolve host');
  });
});
