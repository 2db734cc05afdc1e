import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answer, createdLabels, fake, resetFakePlatform } from '../shell/testing/fakePlatform';
import MainWindow from './MainWindow.vue';

vi.mock('../platform', async () => (await import('../shell/testing/fakePlatform')).platform);

const editorLine = /^create editor-\d+$/;
const journal = () => fake.journal.map((line) => (editorLine.test(line) ? 'create editor-*' : line));
const core = () => fake.logged.filter((line) => line.startsWith('info [MainWindow] ')).map((line) => line.slice(18));

function platformText(text: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(text);
}

async function click(tile: string) {
  const wrapper = mount(MainWindow, { attachTo: document.body });
  await wrapper.find(`[data-test="${tile}"]`).trigger('click');
  await flushPromises();
  return wrapper;
}

/** Lets the 300 ms before a capture pass and everything after it settle. */
async function afterHiding() {
  await vi.advanceTimersByTimeAsync(300);
  await flushPromises();
}

beforeEach(() => {
  resetFakePlatform('main');
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  platformText('Linux x86_64');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('main view', () => {
  it('"Область" hides the window, waits, then selects interactively and opens the editor', async () => {
    answer('capture_region_interactive', { success: true, path: '/tmp/ravo/r.png' });
    const wrapper = await click('region');
    expect(journal()).toEqual(['hide main']);

    await afterHiding();

    expect(journal()).toEqual(['hide main', 'invoke capture_region_interactive', 'create editor-*']);
    expect(core()).toEqual([
      'captureRegion called',
      'window hidden',
      'invoking capture_region_interactive',
      'capture result: {"success":true,"path":"/tmp/ravo/r.png"}',
    ]);
    wrapper.unmount();
  });

  it('"Область" cancelled opens nothing and leaves the window hidden', async () => {
    answer('capture_region_interactive', { success: false, path: null, error: 'Cancelled' });
    const wrapper = await click('region');
    await afterHiding();
    expect(journal()).toEqual(['hide main', 'invoke capture_region_interactive']);
    wrapper.unmount();
  });

  it('"Область" on Windows opens the region selector over a full-screen capture', async () => {
    platformText('Win32');
    answer('capture_fullscreen', { success: true, path: '/tmp/ravo/full.png' });
    answer('get_monitors', [{ x: 0, y: 0, width: 1920, height: 1080 }]);
    const wrapper = await click('region');
    await afterHiding();
    expect(journal()).toEqual(['hide main', 'invoke capture_fullscreen', 'invoke get_monitors', 'create region-selector']);
    expect(core()).toContain('Windows detected - opening region selector window');
    expect(core()).toContain('Creating region selector window: 1920x1080 at (0, 0)');
    wrapper.unmount();
  });

  it('"Экран" hides the window, waits, captures and opens the editor', async () => {
    answer('capture_fullscreen', { success: true, path: '/tmp/ravo/f.png' });
    const wrapper = await click('screen');
    expect(journal()).toEqual(['hide main']);
    await afterHiding();
    expect(journal()).toEqual(['hide main', 'invoke capture_fullscreen', 'create editor-*']);
    expect(fake.created.get(createdLabels()[0])?.url).toBe('/editor?path=%2Ftmp%2Fravo%2Ff.png');
    expect(core()).toEqual(['captureFullscreen called']);
    wrapper.unmount();
  });

  it('"Экран" failing is logged and opens nothing', async () => {
    answer('capture_fullscreen', null, 'no screen');
    const wrapper = await click('screen');
    await afterHiding();
    expect(console.error).toHaveBeenCalledWith('Fullscreen capture failed:', 'no screen');
    expect(createdLabels()).toEqual([]);
    wrapper.unmount();
  });

  it.each([
    ['opens the recorder', false, ['find video-recorder', 'create video-recorder']],
    ['brings an open recorder forward', true, ['find video-recorder', 'show video-recorder', 'focus video-recorder']],
  ])('"Запись" %s', async (_name, open, expected) => {
    if (open) fake.windows.add('video-recorder');
    const wrapper = await click('record');
    expect(journal()).toEqual(expected);
    expect(core()).toEqual(['openVideoRecorder called']);
    wrapper.unmount();
  });

  it.each([
    ['shows the native menu', undefined, ['openMenuPopup called - using native menu', 'native menu shown']],
    ['logs a failing menu', 'no menu', ['openMenuPopup called - using native menu', 'openMenuPopup error: no menu']],
  ])('the menu button %s', async (_name, error, lines) => {
    answer('show_burger_menu', null, error);
    const wrapper = await click('menu');
    expect(journal()).toEqual(['invoke show_burger_menu']);
    expect(core()).toEqual(lines);
    wrapper.unmount();
  });

  it('"GIF" is disabled and does nothing', async () => {
    const wrapper = mount(MainWindow, { attachTo: document.body });
    const button = wrapper.find('[data-test="gif"]');
    expect(button.attributes('disabled')).toBe('');
    await button.trigger('click');
    await afterHiding();
    expect(fake.journal).toEqual([]);
    wrapper.unmount();
  });

  it('"Ещё" opens its menu and closes it again; opening asks nothing of the host', async () => {
    const wrapper = await click('more');
    expect(wrapper.find('[data-test="more"]').attributes('disabled')).toBeUndefined();
    const menu = wrapper.find('[data-test="more-menu"]');
    expect(menu.exists()).toBe(true);
    expect(menu.findAll('[role="menuitem"]').map((item) => item.text())).toEqual([
      'Снимок окна',
      '3 с',
      '5 с',
      '10 с',
      '3 с',
      '5 с',
      '10 с',
      '3 с',
      '5 с',
      '10 с',
      'Закрепить последний снимок',
    ]);
    expect(menu.text()).toContain('С задержкой');
    await wrapper.find('[data-test="more"]').trigger('click');
    expect(wrapper.find('[data-test="more-menu"]').exists()).toBe(false);
    expect(fake.journal).toEqual([]);
    wrapper.unmount();
  });

  it.each([
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a click elsewhere', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ])('%s closes the "Ещё" menu and leaves the window shown', async (_name, close) => {
    const wrapper = await click('more');
    close();
    await flushPromises();
    expect(wrapper.find('[data-test="more-menu"]').exists()).toBe(false);
    expect(fake.journal).toEqual([]);
    wrapper.unmount();
  });

  it.each([
    ['more-window', 'capture_window', {}],
    ['more-delay-region-3', 'capture_region_interactive', { delay: 3 }],
    ['more-delay-screen-5', 'capture_fullscreen', { delay: 5 }],
    ['more-delay-window-10', 'capture_window', { delay: 10 }],
  ])('"Ещё" → %s hides the window, captures and opens the editor', async (entry, command, args) => {
    const given: unknown[] = [];
    fake.answers.set(command, (sent) => {
      given.push(sent);
      return { success: true, path: '/tmp/ravo/m.png' };
    });
    const wrapper = await click('more');
    await wrapper.find(`[data-test="${entry}"]`).trigger('click');
    await flushPromises();
    expect(wrapper.find('[data-test="more-menu"]').exists()).toBe(false);
    expect(journal()).toEqual(['hide main']);
    await afterHiding();
    expect(journal()).toEqual(['hide main', `invoke ${command}`, 'create editor-*']);
    expect(given).toEqual([args]);
    expect(fake.created.get(createdLabels()[0])?.url).toBe('/editor?path=%2Ftmp%2Fravo%2Fm.png');
    wrapper.unmount();
  });

  it('a window capture from "Ещё" that is cancelled opens nothing', async () => {
    answer('capture_window', { success: false, path: null, error: 'Window capture cancelled or failed' });
    const wrapper = await click('more');
    await wrapper.find('[data-test="more-window"]').trigger('click');
    await afterHiding();
    expect(journal()).toEqual(['hide main', 'invoke capture_window']);
    wrapper.unmount();
  });

  it('"Закрепить последний снимок" pins without hiding the window; a failure is logged', async () => {
    const given: unknown[] = [];
    fake.answers.set('pin_image', (sent) => {
      given.push(sent);
      throw 'Nothing has been captured yet';
    });
    const wrapper = await click('more');
    await wrapper.find('[data-test="more-pin-last"]').trigger('click');
    await flushPromises();
    expect(journal()).toEqual(['invoke pin_image']);
    expect(given).toEqual([{}]);
    expect(core()).toContain('pin_image error: Nothing has been captured yet');
    wrapper.unmount();
  });

  it('Escape hides the window while the view is shown, and only then', async () => {
    const wrapper = mount(MainWindow, { attachTo: document.body });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(fake.journal).toEqual(['hide main']);

    wrapper.unmount();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(fake.journal).toEqual(['hide main']);
  });
});
