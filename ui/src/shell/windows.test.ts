import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createdLabels, fake, resetFakePlatform } from './testing/fakePlatform';
import {
  EDITOR_CAPTURE_EVENT,
  SPARE_DELAY_MS,
  SPARE_FALLBACK_MS,
  SPARE_READY_WAIT_MS,
  editorPainted,
  WAITING_EDITOR_URL,
  dropSpareEditor,
  keepSpareEditor,
  nextEditorLabel,
  openEditorWindow,
  spareEditorReady,
  openLoginWindow,
  openProfileWindow,
  openRegionSelectorWindow,
  openVideoWindow,
  requestWindow,
  showOrOpenWindow,
} from './windows';

vi.mock('../platform', async () => (await import('./testing/fakePlatform')).platform);

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetFakePlatform('main');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

const dialog = { center: true, decorations: true, visible: true, focus: true };

describe('window table', () => {
  it.each([
    ['video-recorder', { ...dialog, url: '/video-recorder', title: 'Ravo - Запись видео', width: 400, height: 360, resizable: false }],
    ['settings', { ...dialog, url: '/settings', title: 'Ravo - Настройки', width: 600, height: 700, resizable: true }],
    ['login', { ...dialog, url: '/login', title: 'Ravo - Вход', width: 450, height: 550, resizable: false }],
    ['profile', { ...dialog, url: '/profile', title: 'Ravo - Профиль', width: 450, height: 620, resizable: false }],
  ] as const)('"%s" opens with its route, title, size and options', async (name, options) => {
    expect(await requestWindow(name)).toBe(true);
    expect(fake.created.get(name)).toEqual(options);
  });

  it('opens an editor on the encoded path, resizable down to 600 x 400', async () => {
    const label = await openEditorWindow('/tmp/ravo/a&b #1?.png');
    expect(label).toMatch(/^editor-\d+$/);
    expect(fake.created.get(label!)).toEqual({
      ...dialog,
      url: '/editor?path=%2Ftmp%2Fravo%2Fa%26b%20%231%3F.png',
      title: 'Ravo - Редактор',
      width: 1000,
      height: 700,
      minWidth: 600,
      minHeight: 400,
      resizable: true,
    });
  });

  it('opens the region selector hidden, borderless and on top over the given box', async () => {
    await openRegionSelectorWindow('/tmp/ravo/full.png', { x: -1920, y: 0, width: 3840, height: 1080 });
    expect(fake.created.get('region-selector')).toEqual({
      url: '/region-selector?bg=%2Ftmp%2Fravo%2Ffull.png',
      title: '',
      x: -1920,
      y: 0,
      width: 3840,
      height: 1080,
      resizable: false,
      decorations: false,
      alwaysOnTop: true,
      skipTaskbar: true,
      visible: false,
      focus: true,
    });
  });
});

describe('reuse', () => {
  it.each([
    ['login', openLoginWindow],
    ['profile', openProfileWindow],
  ] as const)('an open "%s" window is shown and focused, not opened twice', async (name, open) => {
    expect(await open()).toBe(true);
    expect(await open()).toBe(true);
    expect(fake.journal).toEqual([`find ${name}`, `create ${name}`, `find ${name}`, `show ${name}`, `focus ${name}`]);
  });

  it('a request for an open window changes nothing and answers false', async () => {
    fake.windows.add('settings');
    expect(await requestWindow('settings')).toBe(false);
    expect(createdLabels()).toEqual([]);
    expect(consoleError).toHaveBeenCalledWith('Failed to open settings window:', expect.stringContaining('already exists'));
  });

  it('a window service that fails answers false instead of throwing', async () => {
    fake.failing.add('find');
    expect(await showOrOpenWindow('login')).toBe(false);
    fake.failing.add('create');
    expect(await openEditorWindow('/tmp/a.png')).toBeNull();
  });
});

describe('the video window on a finished recording', () => {
  const editorLook = { ...dialog, title: 'Ravo - Запись видео', width: 400, height: 360, resizable: false };

  it('opens on the video editor with the encoded path', async () => {
    expect(await openVideoWindow('/c/ravo/recording/a b#1.mp4')).toBe(true);
    expect(fake.created.get('video-recorder')).toEqual({
      ...editorLook,
      url: '/video-editor?path=%2Fc%2Fravo%2Frecording%2Fa%20b%231.mp4',
    });
  });

  it('replaces an open video window, which would still show the ended recording', async () => {
    fake.windows.add('video-recorder');
    expect(await openVideoWindow('/c/r.mp4')).toBe(true);
    expect(fake.journal).toEqual(['find video-recorder', 'close video-recorder', 'create video-recorder']);
    expect(fake.created.get('video-recorder')).toEqual({ ...editorLook, url: '/video-editor?path=%2Fc%2Fr.mp4' });
  });
});

describe('editor labels', () => {
  it('are the time in milliseconds, and never repeat within one millisecond', () => {
    const first = nextEditorLabel(5_000_000_000_000);
    const second = nextEditorLabel(5_000_000_000_000);
    const later = nextEditorLabel(5_000_000_000_100);
    expect([first, second, later]).toEqual(['editor-5000000000000', 'editor-5000000000001', 'editor-5000000000100']);
  });
});

describe('the waiting editor window', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  afterEach(async () => {
    await dropSpareEditor();
    vi.useRealTimers();
  });

  const later = (ms = SPARE_DELAY_MS) => vi.advanceTimersByTimeAsync(ms);

  /** Keeps a waiting editor and lets it load; answers its label. */
  async function waiting(ready = true): Promise<string> {
    keepSpareEditor();
    await later();
    const label = createdLabels().at(-1)!;
    if (ready) spareEditorReady(label);
    fake.journal.length = 0;
    return label;
  }

  it('is loaded hidden, out of the task bar, on the editor route without a capture', async () => {
    keepSpareEditor();
    await later(SPARE_DELAY_MS - 1);
    expect(createdLabels()).toEqual([]);
    await later(1);
    const [label] = createdLabels();
    expect(label).toMatch(/^editor-\d+$/);
    expect(fake.created.get(label)).toEqual({
      url: WAITING_EDITOR_URL,
      title: 'Ravo - Редактор',
      width: 1000,
      height: 700,
      minWidth: 600,
      minHeight: 400,
      resizable: true,
      center: true,
      decorations: true,
      visible: false,
      focus: false,
      skipTaskbar: true,
    });
  });

  it('takes the next capture, and the next one loads as soon as that capture is painted', async () => {
    const label = await waiting();
    expect(await openEditorWindow('/tmp/ravo/a b.png')).toBe(label);
    expect(fake.journal).toEqual([`send ${label} ${EDITOR_CAPTURE_EVENT} "/tmp/ravo/a b.png"`]);
    expect(createdLabels()).toEqual([label]);
    await later(100);
    expect(createdLabels()).toEqual([label]);
    editorPainted(label);
    await later(0);
    expect(createdLabels()).toHaveLength(2);
    // One waiting window at a time: a second report loads no third.
    editorPainted('editor-0');
    await later(SPARE_FALLBACK_MS);
    expect(createdLabels()).toHaveLength(2);
  });

  it('loads the next one anyway when no paint is reported', async () => {
    await waiting();
    await openEditorWindow('/tmp/ravo/a.png');
    await later(SPARE_FALLBACK_MS - 1);
    expect(createdLabels()).toHaveLength(1);
    await later(1);
    expect(createdLabels()).toHaveLength(2);
  });

  it('a capture waits for a window still loading and takes it once it is ready', async () => {
    const label = await waiting(false);
    const opened = openEditorWindow('/tmp/ravo/a.png');
    await later(SPARE_READY_WAIT_MS / 2);
    spareEditorReady(label);
    expect(await opened).toBe(label);
    expect(createdLabels()).toEqual([label]);
  });

  it.each([
    ['not ready in time', false, () => {}],
    ['gone', true, (label: string) => fake.windows.delete(label)],
  ])('when it is %s, a new window opens on the capture', async (_name, ready, spoil) => {
    const label = await waiting(ready);
    spoil(label);
    const pending = openEditorWindow('/tmp/ravo/a.png');
    await later(SPARE_READY_WAIT_MS);
    const opened = await pending;
    expect(opened).not.toBe(label);
    expect(fake.created.get(opened!)?.url).toBe('/editor?path=%2Ftmp%2Fravo%2Fa.png');
    expect(fake.journal).not.toContain(`show ${label}`);
  });

  it('one window is handed over once: two captures in a row give two windows', async () => {
    const label = await waiting();
    const first = await openEditorWindow('/tmp/ravo/1.png');
    const second = await openEditorWindow('/tmp/ravo/2.png');
    expect(first).toBe(label);
    expect(second).not.toBe(label);
    expect(fake.created.get(second!)?.url).toBe('/editor?path=%2Ftmp%2Fravo%2F2.png');
    expect(fake.journal.filter((line) => line.startsWith('send '))).toHaveLength(1);
  });

  it('a ready report from another window does not make the waiting one ready', async () => {
    const label = await waiting(false);
    spareEditorReady('editor-1');
    spareEditorReady({ label });
    const pending = openEditorWindow('/tmp/ravo/a.png');
    await later(SPARE_READY_WAIT_MS);
    expect(await pending).not.toBe(label);
  });

  it('is kept only by a page that asked for it', async () => {
    await openEditorWindow('/tmp/ravo/a.png');
    await later(10 * SPARE_DELAY_MS);
    expect(createdLabels()).toHaveLength(1);
  });

  it('is closed when the page stops keeping it, and no other loads', async () => {
    const label = await waiting();
    await dropSpareEditor();
    expect(fake.journal).toEqual([`close ${label}`]);
    await openEditorWindow('/tmp/ravo/a.png');
    await later();
    expect(createdLabels()).toHaveLength(2);
  });
});
