import { flushPromises, mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from './App.vue';
import { invoke } from './platform';
import { createAppRouter } from './router';
import { stopPage } from './startup';

vi.mock('./platform', () => ({ invoke: vi.fn() }));

const invokeMock = vi.mocked(invoke);

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

/** Answers get_settings with what `settings` gives (or its rejection) and the rest with null. */
function answerCommands(settings: () => Promise<unknown>) {
  invokeMock.mockImplementation((command: string) =>
    command === 'get_settings' ? (settings() as Promise<never>) : Promise.resolve(null as never),
  );
}

async function mountPage() {
  const router = createAppRouter(createMemoryHistory());
  await router.push('/');
  const wrapper = mount(App, { global: { plugins: [createPinia(), router] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

function rightClick(): MouseEvent {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  invokeMock.mockReset();
  document.documentElement.classList.remove('dark');
  vi.stubGlobal('matchMedia', () => ({ matches: false }));
});

afterEach(() => {
  document.body.innerHTML = '';
});

describe('page start-up', () => {
  it('sets the task bar only after the settings have arrived', async () => {
    const settings = deferred<unknown>();
    answerCommands(() => settings.promise);

    const wrapper = await mountPage();
    expect(invokeMock.mock.calls.map(([command]) => command)).toEqual(['get_settings']);

    settings.resolve({ show_in_taskbar: true, theme: 'dark' });
    await flushPromises();

    expect(invokeMock.mock.calls).toEqual([['get_settings'], ['set_skip_taskbar', { skip: false }]]);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    wrapper.unmount();
  });

  it.each([
    ['shown in the task bar', { show_in_taskbar: true }, false],
    ['hidden from the task bar', { show_in_taskbar: false }, true],
    ['without the key', { theme: 'light' }, true],
  ])('passes the negation of the setting when %s', async (_name, stored, skip) => {
    answerCommands(() => Promise.resolve(stored));
    const wrapper = await mountPage();
    expect(invokeMock).toHaveBeenLastCalledWith('set_skip_taskbar', { skip });
    wrapper.unmount();
  });

  it('goes on with the defaults when the settings cannot be loaded', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    answerCommands(() => Promise.reject('Ravo host bridge is not available'));

    const wrapper = await mountPage();

    expect(invokeMock.mock.calls).toEqual([['get_settings'], ['set_skip_taskbar', { skip: true }]]);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    wrapper.unmount();
  });

  it('logs a refused task-bar change instead of failing the start-up', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invokeMock.mockImplementation((command: string) =>
      command === 'get_settings' ? Promise.resolve({} as never) : Promise.reject('no task bar'),
    );

    const wrapper = await mountPage();

    expect(invokeMock).toHaveBeenLastCalledWith('set_skip_taskbar', { skip: true });
    expect(error).toHaveBeenCalledWith(expect.any(String), 'no task bar');
    wrapper.unmount();
  });

  it('applies the theme from the loaded settings, not the defaults', async () => {
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    answerCommands(() => Promise.resolve({ theme: 'light' }));

    const wrapper = await mountPage();

    expect(document.documentElement.classList.contains('dark')).toBe(false);
    wrapper.unmount();
  });

  it('suppresses the context menu while the page is mounted', async () => {
    answerCommands(() => Promise.resolve({}));
    expect(rightClick().defaultPrevented).toBe(false);

    const wrapper = await mountPage();
    expect(rightClick().defaultPrevented).toBe(true);

    wrapper.unmount();
    await flushPromises();
    expect(rightClick().defaultPrevented).toBe(false);
  });
});

describe('stopPage', () => {
  it('runs every cleanup newest first, past a failing one, and only once', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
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
    expect(error).toHaveBeenCalledTimes(1);
  });
});
