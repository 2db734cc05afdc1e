import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../platform';
import { useAccountStore, type UserInfo } from './account';

vi.mock('../platform', async () => ({ invoke: vi.fn(), errorText: (await import('../platform/errors')).errorText }));

const invokeMock = vi.mocked(invoke);

const demo: UserInfo = {
  email: 'demo@ravo.test',
  username: 'demo',
  quota_total: 10 * 1024 ** 3,
  quota_used: 1536 * 1024 ** 2,
  plan: 'pro',
};

type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };
const ok = (value: unknown): Answer => ({ ok: true, value });
const fail = (error: unknown): Answer => ({ ok: false, error });

/** Answers each command from the table; a command missing from it fails the test. */
function answer(table: Record<string, Answer>) {
  invokeMock.mockImplementation(async (command: string) => {
    const row = table[command];
    if (!row) throw new Error(`unexpected command ${command}`);
    if (row.ok) return row.value as never;
    throw row.error;
  });
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  setActivePinia(createPinia());
  invokeMock.mockReset();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  consoleError.mockRestore();
});

describe('derived values', () => {
  it.each([
    ['no user', null, 0, '0 MB', '0 MB'],
    ['no quota', { ...demo, quota_total: 0, quota_used: 0 }, 0, '0 B', '0 B'],
    ['nothing used', { ...demo, quota_used: 0 }, 0, '0 B', '10 GB'],
    ['15 %', demo, 15, '1,5 GB', '10 GB'],
    ['rounded to the nearest', { ...demo, quota_total: 1000, quota_used: 125 }, 13, '125 B', '1000 B'],
    ['rounded down', { ...demo, quota_total: 1000, quota_used: 124 }, 12, '124 B', '1000 B'],
    ['over the quota', { ...demo, quota_total: 100, quota_used: 150 }, 150, '150 B', '100 B'],
  ])('%s', (_name, user, percent, used, total) => {
    const store = useAccountStore();
    store.user = user;
    expect([store.quotaPercent, store.quotaUsedFormatted, store.quotaTotalFormatted]).toEqual([percent, used, total]);
  });
});

describe('checkAuth', () => {
  it.each([
    ['a saved sign-in with its account', { check_auth: ok(true), get_user_info: ok(demo) }, demo, ''],
    ['no saved sign-in', { check_auth: ok(false) }, null, ''],
    ['a saved sign-in without an account', { check_auth: ok(true), get_user_info: ok(null) }, null, ''],
    ['a failing check', { check_auth: fail('no config') }, null, 'Auth check error:'],
    ['a failing account request', { check_auth: ok(true), get_user_info: fail('HTTP 401') }, null, 'Auth check error:'],
  ])('%s', async (_name, table, user, logged) => {
    answer(table);
    const store = useAccountStore();
    // A check again later (the main window shown again) must not keep a stale account.
    store.user = { ...demo, username: 'stale' };
    store.isAuthenticated = true;
    await store.checkAuth();
    expect(store.user).toEqual(user);
    expect(store.isAuthenticated).toBe(user !== null);
    if (logged) expect(consoleError).toHaveBeenCalledWith(logged, expect.anything());
    else expect(consoleError).not.toHaveBeenCalled();
  });

  it('asks for the account only after a saved sign-in is reported', async () => {
    answer({ check_auth: ok(0) });
    await useAccountStore().checkAuth();
    expect(invokeMock.mock.calls).toEqual([['check_auth']]);
  });
});

describe('login', () => {
  it.each([
    ['success with a user', ok({ success: true, user: demo, error: null }), true, demo, null],
    ['refused with the core text', ok({ success: false, user: null, error: 'Неверный пароль' }), false, null, 'Неверный пароль'],
    ['refused without a text', ok({ success: false }), false, null, 'Не удалось войти. Попробуйте ещё раз.'],
    ['success claimed without a user', ok({ success: true, user: null }), false, null, 'Не удалось войти. Попробуйте ещё раз.'],
    ['no answer at all', ok(null), false, null, 'Не удалось войти. Попробуйте ещё раз.'],
    [
      'refused with the server\'s JSON',
      ok({ success: false, user: null, error: 'Login failed: 401 Unauthorized - {"error":"invalid_grant"}' }),
      false,
      null,
      'Неверный email или пароль',
    ],
    ['an unreachable service', fail('Network error: connection refused'), false, null, 'Network error: connection refused'],
    ['an exception', fail(new Error('bridge gone')), false, null, 'bridge gone'],
  ])('%s', async (_name, reply, answered, user, error) => {
    answer({ login: reply });
    const store = useAccountStore();
    const result = await store.login('demo@ravo.test', 'secret');
    expect(invokeMock).toHaveBeenCalledWith('login', { email: 'demo@ravo.test', password: 'secret' });
    expect({ result, user: store.user, signedIn: store.isAuthenticated, error: store.error, loading: store.isLoading }).toEqual({
      result: answered,
      user,
      signedIn: answered,
      error,
      loading: false,
    });
  });

  it('clears the last error and is loading while the attempt runs', async () => {
    const reply = deferred<unknown>();
    invokeMock.mockImplementationOnce(async () => ({ success: false, error: 'wrong password' }) as never);
    const store = useAccountStore();
    await store.login('a@b.c', 'x');
    expect(store.error).toBe('wrong password');

    invokeMock.mockImplementationOnce(() => reply.promise as Promise<never>);
    const attempt = store.login('a@b.c', 'y');
    expect([store.isLoading, store.error]).toEqual([true, null]);
    reply.resolve({ success: true, user: demo });
    expect(await attempt).toBe(true);
    expect(store.isLoading).toBe(false);
  });
});

describe('logout', () => {
  it('forgets the account once the core has signed out', async () => {
    answer({ logout: ok(null) });
    const store = useAccountStore();
    store.user = demo;
    store.isAuthenticated = true;
    await store.logout();
    expect([store.user, store.isAuthenticated]).toEqual([null, false]);
  });

  it('keeps the account and logs when the core fails', async () => {
    answer({ logout: fail('disk full') });
    const store = useAccountStore();
    store.user = demo;
    store.isAuthenticated = true;
    await store.logout();
    expect([store.user, store.isAuthenticated]).toEqual([demo, true]);
    expect(consoleError).toHaveBeenCalledWith('Logout error:', 'disk full');
  });
});

describe('refreshUserInfo', () => {
  const fresher = { ...demo, quota_used: 0 };

  it.each([
    ['signed in, new account data', true, { get_user_info: ok(fresher) }, fresher, ''],
    ['signed in, no answer', true, { get_user_info: ok(null) }, demo, ''],
    ['signed in, failing', true, { get_user_info: fail('HTTP 500') }, demo, 'Failed to refresh user info:'],
    // Signed out: nothing is asked (the table is empty, so any command would fail the test).
    ['signed out', false, {}, demo, ''],
  ])('%s', async (_name, signedIn, table, user, logged) => {
    answer(table);
    const store = useAccountStore();
    store.user = demo;
    store.isAuthenticated = signedIn;
    await store.refreshUserInfo();
    expect(store.user).toEqual(user);
    if (logged) expect(consoleError).toHaveBeenCalledWith(logged, 'HTTP 500');
    else expect(consoleError).not.toHaveBeenCalled();
    if (!signedIn) expect(invokeMock).not.toHaveBeenCalled();
  });
});
