import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import { createAppRouter } from '../router';
import { answer, fake, resetFakePlatform } from '../shell/testing/fakePlatform';
import { useAccountStore, type UserInfo } from '../stores/account';
import Profile from './Profile.vue';

vi.mock('../platform', async () => (await import('../shell/testing/fakePlatform')).platform);

const GB = 1024 ** 3;
const demo: UserInfo = { email: 'demo@ravo.test', username: 'demo', quota_total: 10 * GB, quota_used: 0, plan: 'pro' };

async function mountProfile(user: UserInfo | null) {
  resetFakePlatform('profile');
  const router = createAppRouter(createMemoryHistory());
  await router.push('/profile');
  const pinia = createPinia();
  setActivePinia(pinia);
  const account = useAccountStore();
  account.user = user;
  account.isAuthenticated = user !== null;
  if (user) answer('get_user_info', user);
  const wrapper = mount(Profile, { global: { plugins: [pinia, router] } });
  await flushPromises();
  return { wrapper, router, account };
}

const text = (wrapper: Awaited<ReturnType<typeof mountProfile>>['wrapper'], id: string) =>
  wrapper.find(`[data-test="${id}"]`).text();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('profile', () => {
  it.each([
    {
      name: 'no user',
      user: null,
      shown: { avatar: '', username: 'Загрузка...', plan: 'Free', usage: '0 MB / 0 MB', used: '0%', free: '100%' },
      bar: ['0%', 'blue'],
    },
    {
      name: 'nothing used',
      user: demo,
      shown: { avatar: 'D', username: 'demo', plan: 'pro', usage: '0 B / 10 GB', used: '0%', free: '100%' },
      bar: ['0%', 'blue'],
    },
    {
      name: 'empty plan, three quarters used',
      user: { ...demo, plan: '', quota_used: 7.5 * GB },
      shown: { avatar: 'D', username: 'demo', plan: 'Free', usage: '7,5 GB / 10 GB', used: '75%', free: '25%' },
      bar: ['75%', 'yellow'],
    },
    {
      name: 'nearly full',
      user: { ...demo, username: 'ёжик', quota_used: 9.5 * GB },
      shown: { avatar: 'Ё', username: 'ёжик', plan: 'pro', usage: '9,5 GB / 10 GB', used: '95%', free: '5%' },
      bar: ['95%', 'red'],
    },
    {
      name: 'over the quota',
      user: { ...demo, quota_used: 12 * GB },
      shown: { avatar: 'D', username: 'demo', plan: 'pro', usage: '12 GB / 10 GB', used: '120%', free: '0%' },
      bar: ['100%', 'red'],
    },
  ])('$name', async ({ user, shown, bar }) => {
    const { wrapper } = await mountProfile(user);
    expect({
      avatar: text(wrapper, 'avatar'),
      username: text(wrapper, 'username'),
      plan: text(wrapper, 'plan'),
      usage: text(wrapper, 'usage'),
      used: text(wrapper, 'used-percent'),
      free: text(wrapper, 'free-percent'),
    }).toEqual(shown);
    const element = wrapper.find('[data-test="bar"]');
    expect([(element.element as HTMLElement).style.width, element.classes().find((c) => c !== 'bar')]).toEqual(bar);
  });

  it('refreshes the account when shown, and again on "Обновить данные"', async () => {
    const { wrapper, account } = await mountProfile(demo);
    expect(fake.journal).toEqual(['invoke get_user_info']);
    answer('get_user_info', { ...demo, quota_used: GB });
    await wrapper.find('[data-test="refresh"]').trigger('click');
    await flushPromises();
    expect(account.user?.quota_used).toBe(GB);
    expect(text(wrapper, 'used-percent')).toBe('10%');
  });

  it.each([
    ['opens', undefined, []],
    ['logs a failure to open', 'xdg-open: not found', ['error Failed to open web page account: xdg-open: not found']],
  ])('"Настройки аккаунта" asks the core to open the account page: %s', async (_name, error, logged) => {
    const { wrapper } = await mountProfile(demo);
    fake.journal.length = 0;
    const asked: unknown[] = [];
    fake.answers.set('open_web_page', (args) => {
      asked.push(args);
      if (error !== undefined) throw error;
      return null;
    });
    await wrapper.find('[data-test="account-page"]').trigger('click');
    await flushPromises();
    expect([fake.journal, asked, fake.logged]).toEqual([['invoke open_web_page'], [{ page: 'account' }], logged]);
  });

  it.each([
    ['signs out', undefined, null],
    ['fails to sign out', 'disk full', demo],
  ])('"Выйти из аккаунта" %s and goes to the sign-in form', async (_name, error, user) => {
    const { wrapper, router, account } = await mountProfile(demo);
    answer('logout', null, error);
    await wrapper.find('[data-test="sign-out"]').trigger('click');
    await flushPromises();
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/login'));
    expect(account.user).toEqual(user);
  });
});
