import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import { createAppRouter } from '../router';
import { answer, fake, resetFakePlatform } from '../shell/testing/fakePlatform';
import { useAccountStore } from '../stores/account';
import Login from './Login.vue';

vi.mock('../platform', async () => (await import('../shell/testing/fakePlatform')).platform);

const demo = { email: 'demo@ravo.test', username: 'demo', quota_total: 100, quota_used: 1, plan: 'free' };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

async function mountLogin(label: string) {
  resetFakePlatform(label);
  const router = createAppRouter(createMemoryHistory());
  await router.push('/login');
  const pinia = createPinia();
  setActivePinia(pinia);
  const wrapper = mount(Login, { global: { plugins: [pinia, router] }, attachTo: document.body });
  return { wrapper, router, account: useAccountStore() };
}

async function fill(wrapper: Awaited<ReturnType<typeof mountLogin>>['wrapper'], email: string, password: string) {
  await wrapper.find('input[type="email"]').setValue(email);
  await wrapper.find('#login-password').setValue(password);
}

const logins = () => fake.journal.filter((line) => line === 'invoke login');

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('sign-in form', () => {
  it.each([
    ['an empty password', 'demo@ravo.test', ''],
    ['an empty e-mail', '', 'secret'],
    ['a text that is no e-mail address', 'demo', 'secret'],
  ])('sends nothing with %s and shows no error', async (_name, email, password) => {
    const { wrapper } = await mountLogin('login');
    await fill(wrapper, email, password);
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(logins()).toEqual([]);
    expect(wrapper.find('[data-test="error"]').exists()).toBe(false);
  });

  it.each([
    [
      'the first sign-in: a notification says where Ravo lives, and the settings remember it',
      {},
      ['invoke login', 'invoke get_settings', 'notify Ravo работает в трее', 'invoke save_settings', 'close login'],
    ],
    ['a later sign-in: no notification', { tray_hint_shown: true }, ['invoke login', 'invoke get_settings', 'close login']],
  ])('in the "login" window, %s; the window closes', async (_name, stored, journal) => {
    const { wrapper, router, account } = await mountLogin('login');
    answer('login', { success: true, user: demo, error: null });
    answer('get_settings', { language: 'ru', theme: 'dark', ...stored });
    const saved: unknown[] = [];
    fake.answers.set('save_settings', (args) => {
      saved.push((args as { settings: unknown }).settings);
      return null;
    });
    await fill(wrapper, 'demo@ravo.test', 'demo');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(fake.journal).toEqual(journal);
    // The whole record goes back, the user's own choices kept.
    if (saved.length > 0) expect(saved).toEqual([expect.objectContaining({ theme: 'dark', tray_hint_shown: true })]);
    expect(router.currentRoute.value.path).toBe('/login');
    expect(account.user).toEqual(demo);
  });

  it('the window closes all the same when no notification can be shown', async () => {
    const { wrapper } = await mountLogin('login');
    answer('login', { success: true, user: demo, error: null });
    fake.failing.add('notify');
    await fill(wrapper, 'demo@ravo.test', 'demo');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(fake.journal.at(-1)).toBe('close login');
  });

  it('in another window, a sign-in shows the main view', async () => {
    const { wrapper, router } = await mountLogin('settings');
    answer('login', { success: true, user: demo, error: null });
    await fill(wrapper, 'demo@ravo.test', 'demo');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    // The main view's code loads on demand, so the navigation settles a little later.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/'));
    expect(fake.journal).toEqual(['invoke login']);
  });

  it.each([
    ['a wrong password', () => answer('login', { success: false, user: null, error: 'Неверный email или пароль' }), 'Неверный email или пароль'],
    ['an unreachable service', () => answer('login', null, 'Network error: Connection refused'), 'Network error: Connection refused'],
    ['a refusal without a text', () => answer('login', { success: false }), 'Не удалось войти. Попробуйте ещё раз.'],
    [
      'a refusal quoting the server\'s JSON',
      () =>
        answer('login', {
          success: false,
          user: null,
          error: 'Login failed: 401 Unauthorized - {"error":"invalid_grant","error_description":"Invalid credentials"}',
        }),
      'Не удалось войти: Invalid credentials',
    ],
  ])('after %s shows the text, keeps the fields and stays open', async (_name, setup, text) => {
    const { wrapper, router } = await mountLogin('login');
    setup();
    await fill(wrapper, 'demo@ravo.test', 'wrong');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(wrapper.find('[data-test="error"]').text()).toBe(text);
    expect((wrapper.find('#login-password').element as HTMLInputElement).value).toBe('wrong');
    expect(fake.windows.has('login')).toBe(true);
    expect(router.currentRoute.value.path).toBe('/login');
  });

  it('while signing in: button disabled reading "Вход...", the old error hidden', async () => {
    const { wrapper, account } = await mountLogin('login');
    account.error = 'Неверный email или пароль';
    await wrapper.vm.$nextTick();
    const reply = deferred<unknown>();
    fake.answers.set('login', () => reply.promise);

    await fill(wrapper, 'demo@ravo.test', 'demo');
    await wrapper.find('form').trigger('submit');
    await flushPromises();

    const button = wrapper.find('[data-test="submit"]');
    expect([button.text(), button.attributes('disabled')]).toEqual(['Вход...', '']);
    expect(wrapper.find('[data-test="error"]').exists()).toBe(false);

    // A second submission while the first runs sends nothing more.
    await wrapper.find('form').trigger('submit');
    expect(logins()).toHaveLength(1);

    reply.resolve({ success: false, error: 'again' });
    await flushPromises();
    expect([button.text(), button.attributes('disabled')]).toEqual(['Войти', undefined]);
  });

  it('the eye shows the password in plain text and hides it again, keeping it', async () => {
    const { wrapper } = await mountLogin('login');
    const field = () => wrapper.find('#login-password');
    await field().setValue('s3cret');
    expect([field().attributes('type'), wrapper.find('[data-test="eye-open"]').exists()]).toEqual(['password', true]);

    await wrapper.find('[data-test="eye"]').trigger('click');
    expect([field().attributes('type'), wrapper.find('[data-test="eye-off"]').exists()]).toEqual(['text', true]);

    await wrapper.find('[data-test="eye"]').trigger('click');
    expect(field().attributes('type')).toBe('password');
    expect((field().element as HTMLInputElement).value).toBe('s3cret');
  });

  it.each([
    ['forgot', 'password_reset'],
    ['register', 'register'],
  ])('the "%s" link asks the core to open its %s page', async (link, page) => {
    const { wrapper } = await mountLogin('login');
    const asked: unknown[] = [];
    fake.answers.set('open_web_page', (args) => asked.push(args));
    await wrapper.find(`[data-test="${link}"]`).trigger('click');
    await flushPromises();
    expect([fake.journal, asked]).toEqual([['invoke open_web_page'], [{ page }]]);
  });

  it('a page the browser cannot open is logged and the form stays as it was', async () => {
    const { wrapper } = await mountLogin('login');
    await fill(wrapper, 'demo@ravo.test', 'pw');
    answer('open_web_page', null, 'xdg-open: not found');
    await wrapper.find('[data-test="forgot"]').trigger('click');
    await flushPromises();
    expect(fake.logged).toEqual(['error Failed to open web page password_reset: xdg-open: not found']);
    expect((wrapper.find('input[type="email"]').element as HTMLInputElement).value).toBe('demo@ravo.test');
    expect(fake.journal).toEqual(['invoke open_web_page']);
  });
});
