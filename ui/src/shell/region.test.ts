import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { boundingBox, buttonPositions, canConfirm, normalise, Selection, showsSizeLabel, sizeLabel, toCaptureRegion } from './region';
import { cancelSelection, confirmSelection, openRegionSelector } from './regionSelector';
import { answer, createdLabels, fake, resetFakePlatform } from './testing/fakePlatform';

vi.mock('../platform', async () => (await import('./testing/fakePlatform')).platform);

const fhd = (x: number, y: number) => ({ x, y, width: 1920, height: 1080 });

describe('boundingBox', () => {
  it.each([
    ['no monitors', [], { x: 0, y: 0, width: 0, height: 0 }],
    ['one monitor', [fhd(0, 0)], { x: 0, y: 0, width: 1920, height: 1080 }],
    ['a second one to the right', [fhd(0, 0), fhd(1920, 0)], { x: 0, y: 0, width: 3840, height: 1080 }],
    ['a second one to the left', [fhd(0, 0), fhd(-1920, 0)], { x: -1920, y: 0, width: 3840, height: 1080 }],
    ['one above, shifted', [fhd(0, 0), fhd(500, -1080)], { x: 0, y: -1080, width: 2420, height: 2160 }],
    // The box always starts at 0, 0, even when no monitor touches it.
    ['all at positive coordinates', [fhd(100, 50)], { x: 0, y: 0, width: 2020, height: 1130 }],
    [
      'different sizes',
      [fhd(0, 0), { x: 1920, y: -200, width: 2560, height: 1440 }],
      { x: 0, y: -200, width: 4480, height: 1440 },
    ],
  ])('%s', (_name, monitors, box) => {
    expect(boundingBox(monitors)).toEqual(box);
  });
});

describe('selection box', () => {
  const box = { x: 10, y: 20, width: 100, height: 50 };
  it.each([
    ['top-left', { x: 10, y: 20 }, { x: 110, y: 70 }],
    ['bottom-right', { x: 110, y: 70 }, { x: 10, y: 20 }],
    ['top-right', { x: 110, y: 20 }, { x: 10, y: 70 }],
    ['bottom-left', { x: 10, y: 70 }, { x: 110, y: 20 }],
  ])('is the same when the drag starts %s', (_name, from, to) => {
    expect(normalise(from, to)).toEqual(box);
  });

  it.each([
    ['none', null, false],
    ['10 x 200', { x: 0, y: 0, width: 10, height: 200 }, false],
    ['200 x 10', { x: 0, y: 0, width: 200, height: 10 }, false],
    ['11 x 11', { x: 0, y: 0, width: 11, height: 11 }, true],
    ['10.5 x 300', { x: 0, y: 0, width: 10.5, height: 300 }, true],
  ])('%s can be confirmed: %s', (_name, selection, ok) => {
    expect(canConfirm(selection)).toBe(ok);
  });

  it.each([
    [{ x: 0, y: 0, width: 50, height: 100 }, false],
    [{ x: 0, y: 0, width: 51, height: 30 }, false],
    [{ x: 0, y: 0, width: 51, height: 31 }, true],
  ])('%j shows the size label: %s', (selection, shown) => {
    expect(showsSizeLabel(selection)).toBe(shown);
  });

  it('labels the size and centres the buttons 10 px under the box', () => {
    const selection = { x: 100, y: 100, width: 200, height: 100 };
    expect(sizeLabel(selection)).toBe('200 x 100');
    expect(buttonPositions(selection)).toEqual({ confirm: { x: 155, y: 210 }, cancel: { x: 205, y: 210 } });
  });
});

describe('toCaptureRegion', () => {
  it.each([
    ['ratio 2', 2, { x: 20, y: 40, width: 200, height: 100 }],
    ['ratio 1', 1, { x: 10, y: 20, width: 100, height: 50 }],
    ['no ratio reported', undefined, { x: 10, y: 20, width: 100, height: 50 }],
    ['a zero ratio', 0, { x: 10, y: 20, width: 100, height: 50 }],
    ['ratio 1.25, rounded', 1.25, { x: 13, y: 25, width: 125, height: 63 }],
  ])('%s', (_name, ratio, region) => {
    expect(toCaptureRegion({ x: 10, y: 20, width: 100, height: 50 }, ratio)).toEqual(region);
  });

  it('rounds each of the scaled numbers to the nearest integer', () => {
    expect(toCaptureRegion({ x: 10.3, y: 0.5, width: 99.6, height: 20.2 }, 1.5)).toEqual({ x: 15, y: 1, width: 149, height: 30 });
  });
});

describe('Selection', () => {
  it('a press alone selects nothing; a drag selects; a new press drops the old selection', () => {
    const s = new Selection();
    s.press({ x: 5, y: 5 });
    s.release({ x: 5, y: 5 });
    expect(s.box).toBeNull();

    s.press({ x: 200, y: 100 });
    s.move({ x: 150, y: 60 });
    expect([s.dragging, s.box]).toEqual([true, { x: 150, y: 60, width: 50, height: 40 }]);
    s.release({ x: 100, y: 50 });
    expect([s.dragging, s.box]).toEqual([false, { x: 100, y: 50, width: 100, height: 50 }]);

    s.move({ x: 0, y: 0 });
    expect(s.box).toEqual({ x: 100, y: 50, width: 100, height: 50 });

    s.press({ x: 300, y: 300 });
    expect(s.box).toBeNull();
  });
});

describe('region selector window', () => {
  let consoleLog: ReturnType<typeof vi.spyOn>;
  let consoleError: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    resetFakePlatform('region-selector');
    consoleLog = vi.spyOn(console, 'log').mockImplementation(() => {});
    consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('opens over the box of all monitors on a fresh capture', async () => {
    resetFakePlatform('main');
    answer('capture_fullscreen', { success: true, path: '/tmp/ravo/full.png' });
    answer('get_monitors', [fhd(0, 0), fhd(-1920, 0)]);
    const lines: string[] = [];

    expect(await openRegionSelector((line) => lines.push(line))).toBe(true);

    expect(fake.created.get('region-selector')).toMatchObject({ x: -1920, y: 0, width: 3840, height: 1080, url: '/region-selector?bg=%2Ftmp%2Fravo%2Ffull.png' });
    expect(lines).toEqual([
      'Capturing fullscreen for region selector background',
      'Fullscreen captured: /tmp/ravo/full.png',
      `Monitors: ${JSON.stringify([fhd(0, 0), fhd(-1920, 0)])}`,
      'Creating region selector window: 3840x1080 at (-1920, 0)',
    ]);
  });

  it.each([
    ['a failed capture', { success: false, error: 'no screen' }],
    ['a capture without a path', { success: true, path: null }],
  ])('stops after %s', async (_name, shot) => {
    resetFakePlatform('main');
    answer('capture_fullscreen', shot);
    const lines: string[] = [];
    expect(await openRegionSelector((line) => lines.push(line))).toBe(false);
    expect(lines.at(-1)).toBe('Failed to capture fullscreen for region selector');
    expect(fake.journal).toEqual(['invoke capture_fullscreen']);
  });

  it('crops in physical pixels, opens the editor and closes itself', async () => {
    answer('crop_screenshot', { success: true, path: '/tmp/ravo/crop.png' });

    await confirmSelection({ x: 10, y: 20, width: 100, height: 50 }, '/tmp/ravo/full.png', 2);
    await flushPromises();

    const { invoke } = await import('../platform');
    expect(invoke).toHaveBeenCalledWith('crop_screenshot', {
      sourcePath: '/tmp/ravo/full.png',
      region: { x: 20, y: 40, width: 200, height: 100 },
    });
    expect(fake.journal).toEqual(['invoke crop_screenshot', `create ${createdLabels()[0]}`, 'close region-selector']);
    expect(fake.created.get(createdLabels()[0])?.url).toBe('/editor?path=%2Ftmp%2Fravo%2Fcrop.png');
  });

  it.each([
    ['a failed crop', () => answer('crop_screenshot', { success: false, error: 'outside' }), 'Crop failed:'],
    ['a throwing crop', () => answer('crop_screenshot', null, 'bridge gone'), 'Capture failed:'],
    ['a window that will not close', () => {
      answer('crop_screenshot', { success: false, error: 'outside' });
      fake.failing.add('close');
    }, 'Crop failed:'],
  ])('after %s closes without an editor', async (_name, setup, logged) => {
    setup();
    await expect(confirmSelection({ x: 0, y: 0, width: 50, height: 50 }, '/tmp/ravo/full.png', 1)).resolves.toBeUndefined();
    expect(createdLabels()).toEqual([]);
    expect(fake.journal.at(-1)).toBe('close region-selector');
    expect(consoleError).toHaveBeenCalledWith(logged, expect.anything());
  });

  it.each([
    ['no selection', null, '/tmp/ravo/full.png', 'Selection too small or no selection'],
    ['a thin selection', { x: 0, y: 0, width: 10, height: 200 }, '/tmp/ravo/full.png', 'Selection too small or no selection'],
    ['no background', { x: 0, y: 0, width: 50, height: 50 }, '', 'No background image path'],
  ])('does nothing and stays open with %s', async (_name, box, bg, logged) => {
    await confirmSelection(box, bg, 1);
    expect(fake.journal).toEqual([]);
    expect([...consoleLog.mock.calls, ...consoleError.mock.calls].map((c) => c[0])).toContain(logged);
  });

  it('cancel closes the window', async () => {
    await cancelSelection();
    expect(fake.journal).toEqual(['close region-selector']);
  });
});
