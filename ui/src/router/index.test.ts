import { flushPromises, mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { RouterView, createMemoryHistory } from 'vue-router';
import RegionSelectorView from '../views/RegionSelectorView.vue';
import ScreenshotEditor from '../views/ScreenshotEditor.vue';
import VideoEditor from '../views/VideoEditor.vue';
import { resetFakePlatform } from '../shell/testing/fakePlatform';
import { createAppRouter } from './index';

// Views talk to the host when they appear; here nobody answers.
vi.mock('../platform', async () => (await import('../shell/testing/fakePlatform')).platform);

// The editor's canvas library needs a real canvas; routing needs only the view's name and props.
vi.mock('../views/ScreenshotEditor.vue', async () => {
  const { defineComponent, h } = await import('vue');
  return {
    default: defineComponent({
      name: 'ScreenshotEditor',
      props: { path: { type: String, required: true } },
      render: () => h('div', { class: 'screenshot-editor' }),
    }),
  };
});

beforeEach(() => {
  resetFakePlatform('main');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const VIEW_CLASSES = [
  'main-window',
  'login',
  'settings',
  'profile',
  'screenshot-editor',
  'video-recorder',
  'video-editor',
  'region-selector-view',
];

const Host = defineComponent({ render: () => h(RouterView) });

async function show(url: string) {
  const router = createAppRouter(createMemoryHistory());
  await router.push(url);
  const wrapper = mount(Host, { global: { plugins: [createPinia(), router] } });
  await flushPromises();
  const shown = VIEW_CLASSES.filter((name) => wrapper.find(`.${name}`).exists());
  return { wrapper, shown };
}

describe('routes', () => {
  it.each([
    ['/', 'main-window'],
    ['/login', 'login'],
    ['/settings', 'settings'],
    ['/profile', 'profile'],
    ['/editor?path=%2Ftmp%2Fa.png', 'screenshot-editor'],
    ['/video-recorder', 'video-recorder'],
    ['/video-editor?path=%2Ftmp%2Fv.mp4', 'video-editor'],
    ['/region-selector?bg=%2Ftmp%2Fbg.png', 'region-selector-view'],
  ])('%s shows only %s', async (url, view) => {
    const { shown } = await show(url);
    expect(shown).toEqual([view]);
  });

  it.each([
    ['/editor?path=%2Fhome%2Fa%20b%2F%D1%81%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%20%231.png', ScreenshotEditor, 'path', '/home/a b/снимок #1.png'],
    ['/video-editor?path=%2Ftmp%2Fv.mp4&path=%2Fother.mp4', VideoEditor, 'path', '/tmp/v.mp4'],
    ['/video-editor?path=%2Ftmp%2Fv.mp4&reason=FFmpeg%20a%26b', VideoEditor, 'reason', 'FFmpeg a&b'],
    ['/video-editor?path=%2Ftmp%2Fv.mp4', VideoEditor, 'reason', ''],
    ['/region-selector?bg=%2Ftmp%2Fbg%26x.png', RegionSelectorView, 'bg', '/tmp/bg&x.png'],
    ['/editor', ScreenshotEditor, 'path', ''],
  ])('%s hands the view its argument decoded', async (url, view, prop, expected) => {
    const { wrapper } = await show(url);
    expect((wrapper.findComponent(view).props() as unknown as Record<string, unknown>)[prop]).toBe(expected);
  });

  it.each(['/nothing-here', '/editor/extra', '/settings/x/y'])('%s shows an empty page', async (url) => {
    const { wrapper, shown } = await show(url);
    expect(shown).toEqual([]);
    expect(wrapper.text()).toBe('');
    expect(wrapper.element.nodeType).toBe(Node.COMMENT_NODE);
  });
});
