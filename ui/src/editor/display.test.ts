import { describe, expect, it } from 'vitest';
import { contentSize, displaySize } from './display';

describe('the size a capture is shown at', () => {
  // The editor maximised on 1920x1080 leaves about 1888x940 page pixels for the picture.
  const maximised = { width: 1888, height: 940 };
  it.each([
    { name: 'a small capture at scale 1 is shown 1:1', image: [640, 480], area: maximised, ratio: 1, shown: [640, 480] },
    { name: 'a capture that fits at scale 2 takes half as many page pixels', image: [1200, 800], area: maximised, ratio: 2, shown: [600, 400] },
    { name: 'at scale 1.5 one capture pixel is one physical pixel', image: [1500, 900], area: maximised, ratio: 1.5, shown: [1000, 600] },
    { name: 'a full 1080p capture in a maximised editor is fitted to its height, not to 800x600', image: [1920, 1080], area: maximised, ratio: 1, shown: [1671, 940] },
    { name: 'a 4K capture on a scale 2 screen fits its 1:1 size', image: [3840, 2160], area: { width: 1900, height: 1080 }, ratio: 2, shown: [1900, 1069] },
    { name: 'a tall capture is fitted to the height', image: [400, 4000], area: { width: 1000, height: 500 }, ratio: 1, shown: [50, 500] },
    { name: 'an area not laid out yet falls back to 800x600', image: [1920, 1080], area: { width: 0, height: 0 }, ratio: 1, shown: [800, 450] },
    { name: 'no ratio reported counts as 1', image: [300, 200], area: maximised, ratio: 0, shown: [300, 200] },
    { name: 'a sliver keeps a pixel', image: [10000, 1], area: { width: 100, height: 100 }, ratio: 1, shown: [100, 1] },
  ])('$name', ({ image, area, ratio, shown }) => {
    expect(displaySize({ width: image[0], height: image[1] }, area, ratio)).toEqual({ width: shown[0], height: shown[1] });
  });

  it('measures the area inside the padding', () => {
    const element = document.createElement('main');
    element.style.padding = '16px 10px';
    Object.defineProperty(element, 'clientWidth', { value: 1000 });
    Object.defineProperty(element, 'clientHeight', { value: 700 });
    document.body.append(element);
    expect(contentSize(element)).toEqual({ width: 980, height: 668 });
    element.remove();
    expect(contentSize(null)).toEqual({ width: 0, height: 0 });
  });
});
