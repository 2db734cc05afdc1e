import { flushPromises, mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { shortcuts } from '../platform';
import HotkeysTab from './HotkeysTab.vue';

vi.mock('../platform', () => ({ invoke: vi.fn(), shortcuts: { road: vi.fn() } }));

const roadMock = vi.mocked(shortcuts.road);

async function mountTab() {
  const wrapper = mount(HotkeysTab, { global: { plugins: [createPinia()] } });
  await flushPromises();
  return wrapper;
}

beforeEach(() => roadMock.mockReset());

describe('the hotkeys tab', () => {
  it('shows the command lines to bind, and no hotkey fields, where the desktop gives no shortcuts', async () => {
    roadMock.mockResolvedValue('none');
    const wrapper = await mountTab();
    expect(wrapper.find('[data-hotkeys-unavailable]').exists()).toBe(true);
    expect(wrapper.findAll('[data-command-line] code').map((c) => c.text())).toEqual([
      'ravo capture region',
      'ravo capture fullscreen',
      'ravo record toggle',
      'ravo capture window',
    ]);
    expect(wrapper.findAll('[data-hotkey]')).toHaveLength(0);
  });

  it.each([
    ['key grabs', () => roadMock.mockResolvedValue('x11')],
    ['the shortcut portal', () => roadMock.mockResolvedValue('portal')],
  ])('edits the five hotkeys with %s', async (_, given) => {
    given();
    const wrapper = await mountTab();
    expect(wrapper.find('[data-hotkeys-unavailable]').exists()).toBe(false);
    expect(wrapper.findAll('[data-hotkey]').map((f) => f.attributes('data-hotkey'))).toEqual([
      'screenshot_region',
      'screenshot_fullscreen',
      'video_start',
      'video_stop',
      'screenshot_window',
    ]);
  });
});
