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

  it('"GIF" and "Ещё" are disabled and do nothing', async () => {
    const wrapper = mount(MainWindow, { attachTo: document.body });
    for (const tile of ['gif', 'more']) {
      const button = wrapper.find(`[data-test="${tile}"]`);
      expect(button.attributes('disabled')).toBe('');
      await button.trigger('click');
    }
    await afterHiding();
    expect(fake.journal).toEqual([]);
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
