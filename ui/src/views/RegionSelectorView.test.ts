import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answer, createdLabels, fake, resetFakePlatform } from '../shell/testing/fakePlatform';
import RegionSelectorView from './RegionSelectorView.vue';

vi.mock('../platform', async () => (await import('../shell/testing/fakePlatform')).platform);

/** Images load or fail as the test says, as soon as their source is set. */
function images(loads: boolean) {
  vi.stubGlobal(
    'Image',
    class {
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(_url: string) {
        queueMicrotask(() => (loads ? this.onload?.() : this.onerror?.()));
      }
    },
  );
}

async function mountSelector(bg = '/tmp/ravo/full.png') {
  const wrapper = mount(RegionSelectorView, { props: { bg }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

type Wrapper = Awaited<ReturnType<typeof mountSelector>>;

async function drag(wrapper: Wrapper, from: [number, number], to: [number, number]) {
  const layer = wrapper.find('.region-selector');
  await layer.trigger('mousedown', { button: 0, clientX: from[0], clientY: from[1] });
  await layer.trigger('mousemove', { clientX: to[0], clientY: to[1] });
  await layer.trigger('mouseup', { button: 0, clientX: to[0], clientY: to[1] });
}

function key(name: string) {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: name }));
}

const style = (wrapper: Wrapper, selector: string) => (wrapper.find(selector).element as HTMLElement).style;

beforeEach(() => {
  resetFakePlatform('region-selector');
  images(true);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('region selector view', () => {
  it('shows and focuses its window once the background has loaded', async () => {
    const wrapper = await mountSelector();
    expect(fake.journal).toEqual(['show region-selector', 'focus region-selector']);
    expect(style(wrapper, '.region-selector').backgroundImage).toContain('ravofile://local/tmp/ravo/full.png');
    wrapper.unmount();
  });

  it.each([
    ['cannot be loaded', '/tmp/ravo/gone.png', false],
    ['is missing', '', true],
    ['is not an absolute path', 'full.png', true],
  ])('closes itself without showing when the background %s', async (_name, bg, loads) => {
    images(loads);
    const wrapper = await mountSelector(bg);
    expect(fake.journal).toEqual(['close region-selector']);
    wrapper.unmount();
  });

  it('draws the dragged box with its size and, once released, the two buttons', async () => {
    const wrapper = await mountSelector();
    const layer = wrapper.find('.region-selector');
    await layer.trigger('mousedown', { button: 0, clientX: 300, clientY: 200 });
    await layer.trigger('mousemove', { clientX: 100, clientY: 100 });

    expect(style(wrapper, '[data-test="selection"]')).toMatchObject({ left: '100px', top: '100px', width: '200px', height: '100px' });
    expect(wrapper.find('[data-test="size-label"]').text()).toBe('200 x 100');
    expect(wrapper.findAll('.corner')).toHaveLength(4);
    expect(wrapper.find('[data-test="confirm"]').exists()).toBe(false);

    await layer.trigger('mouseup', { button: 0, clientX: 100, clientY: 100 });
    expect(style(wrapper, '[data-test="confirm"]')).toMatchObject({ left: '155px', top: '210px' });
    expect(style(wrapper, '[data-test="cancel"]')).toMatchObject({ left: '205px', top: '210px' });
    wrapper.unmount();
  });

  it('hides the size label on a small box', async () => {
    const wrapper = await mountSelector();
    await drag(wrapper, [0, 0], [50, 100]);
    expect(wrapper.find('[data-test="selection"]').exists()).toBe(true);
    expect(wrapper.find('[data-test="size-label"]').exists()).toBe(false);
    wrapper.unmount();
  });

  it('confirms with the button at device pixel ratio 2, cropping the doubled box', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    answer('crop_screenshot', { success: true, path: '/tmp/ravo/crop.png' });
    const wrapper = await mountSelector();
    fake.journal.length = 0;
    await drag(wrapper, [10, 20], [110, 70]);

    await wrapper.find('[data-test="confirm"]').trigger('mousedown', { button: 0 });
    await wrapper.find('[data-test="confirm"]').trigger('click');
    await flushPromises();

    const { invoke } = await import('../platform');
    expect(invoke).toHaveBeenCalledWith('crop_screenshot', {
      sourcePath: '/tmp/ravo/full.png',
      region: { x: 20, y: 40, width: 200, height: 100 },
    });
    expect(fake.journal).toEqual(['invoke crop_screenshot', `create ${createdLabels()[0]}`, 'close region-selector']);
    wrapper.unmount();
  });

  it('pressing a button does not start a new selection', async () => {
    const wrapper = await mountSelector();
    await drag(wrapper, [10, 20], [110, 70]);
    await wrapper.find('[data-test="cancel"]').trigger('mousedown', { button: 0 });
    expect(style(wrapper, '[data-test="selection"]')).toMatchObject({ width: '100px', height: '50px' });
    wrapper.unmount();
  });

  it.each([
    ['Enter with a selection', [[10, 20], [110, 70]], 'Enter', ['invoke crop_screenshot', 'close region-selector']],
    ['Enter with a 10 px wide selection', [[10, 20], [20, 220]], 'Enter', []],
    ['Enter without a selection', null, 'Enter', []],
    ['Escape', [[10, 20], [110, 70]], 'Escape', ['close region-selector']],
  ] as const)('%s', async (_name, dragged, pressed, expected) => {
    answer('crop_screenshot', { success: false, error: 'outside' });
    const wrapper = await mountSelector();
    fake.journal.length = 0;
    if (dragged) await drag(wrapper, dragged[0] as [number, number], dragged[1] as [number, number]);
    key(pressed);
    await flushPromises();
    expect(fake.journal).toEqual(expected);
    wrapper.unmount();
  });
});
