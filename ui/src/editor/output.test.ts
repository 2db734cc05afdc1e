import { flushPromises } from '@vue/test-utils';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as platform from '../platform';
import { CONFIRMATION_MS, createOutput, type Renderer } from './output';

vi.mock('../platform', async () => ({
  errorText: (await import('../platform/errors')).errorText,
  invoke: vi.fn(),
  dialog: { save: vi.fn() },
  clipboard: { writeText: vi.fn() },
  imageClipboard: { writePng: vi.fn() },
  readLocalFile: vi.fn(),
  drag: { start: vi.fn() },
  fs: { writeFile: vi.fn() },
  base64ToBytes: (text: string) => new TextEncoder().encode(text),
  log: { info: vi.fn(), error: vi.fn() },
  notify: vi.fn(),
}));

const mocked = vi.mocked(platform, true);
const overlay = { data: 'T1ZFUg==', x: 4, y: 5, width: 10, height: 6 };
const blurs = [{ x: 40, y: 50, width: 300, height: 24 }];
const renderer: Renderer = { renderOverlay: () => overlay, blurBoxes: () => blurs, renderIcon: () => 'SUNPTg==' };

type Handler = (args: any) => unknown;
let commands: Record<string, Handler>;
let temps: number;

function calls(name: string) {
  return mocked.invoke.mock.calls.filter(([command]) => command === name).map(([, args]) => args);
}

function logged() {
  return [...mocked.log.info.mock.calls, ...mocked.log.error.mock.calls].map(([line]) => line);
}

function setup(options: { renderer?: Renderer | null; autoCopyLink?: boolean; showNotifications?: boolean } = {}) {
  const goHome = vi.fn();
  const output = createOutput({
    renderer: () => (options.renderer === undefined ? renderer : options.renderer),
    sourcePath: () => '/cache/ravo/capture.png',
    autoCopyLink: () => options.autoCopyLink ?? true,
    showNotifications: () => options.showNotifications ?? true,
    goHome,
  });
  return { output, goHome };
}

beforeEach(() => {
  vi.resetAllMocks();
  temps = 0;
  commands = {
    get_temp_path: () => `/cache/ravo/temp-${++temps}.png`,
    compose_screenshot: (args) => ({ success: true, path: args.targetPath, error: null }),
    upload_file: () => ({ success: true, link: 'https://ravo.test/s/abc', error: null }),
  };
  mocked.invoke.mockImplementation(async (name: string, args?: object) => {
    const handler = commands[name];
    if (!handler) throw `unexpected command ${name}`;
    return handler(args);
  });
  mocked.notify.mockResolvedValue(undefined);
  mocked.readLocalFile.mockResolvedValue(new Blob(['png'], { type: 'image/png' }));
});

describe('save', () => {
  it('offers "screenshot.png" as a PNG Image and composes the capture into the chosen file', async () => {
    mocked.dialog.save.mockResolvedValue('/home/u/shot.png');
    await setup().output.save();
    expect(mocked.dialog.save).toHaveBeenCalledWith({
      defaultPath: 'screenshot.png',
      filters: [{ name: 'Изображение PNG', extensions: ['png'] }],
    });
    expect(calls('compose_screenshot')).toEqual([
      {
        sourcePath: '/cache/ravo/capture.png',
        blurBoxes: blurs,
        overlay: 'T1ZFUg==',
        overlayX: 4,
        overlayY: 5,
        overlayWidth: 10,
        overlayHeight: 6,
        targetPath: '/home/u/shot.png',
      },
    ]);
    expect(logged()).toEqual(['Image saved to: /home/u/shot.png']);
  });

  it('writes nothing and shows nothing when the dialog is cancelled', async () => {
    mocked.dialog.save.mockResolvedValue(null);
    await setup().output.save();
    expect(calls('compose_screenshot')).toEqual([]);
    expect(logged()).toEqual([]);
  });

  it('composes the capture alone when nothing is drawn', async () => {
    mocked.dialog.save.mockResolvedValue('/home/u/shot.png');
    await setup({ renderer: { renderOverlay: () => null, blurBoxes: () => [], renderIcon: () => '' } }).output.save();
    expect(calls('compose_screenshot')[0]).toMatchObject({ overlay: null, overlayX: 0, overlayY: 0, blurBoxes: [] });
  });

  it('hands the blurs over even when nothing else is drawn: the core mosaics them', async () => {
    mocked.dialog.save.mockResolvedValue('/home/u/shot.png');
    await setup({ renderer: { renderOverlay: () => null, blurBoxes: () => blurs, renderIcon: () => '' } }).output.save();
    expect(calls('compose_screenshot')[0]).toMatchObject({ overlay: null, blurBoxes: blurs });
  });

  it('logs a target that cannot be written', async () => {
    mocked.dialog.save.mockResolvedValue('/root/x.png');
    commands.compose_screenshot = () => ({ success: false, path: null, error: 'Failed to save image: Permission denied' });
    await setup().output.save();
    expect(mocked.log.error).toHaveBeenCalledWith('Failed to save image: Failed to save image: Permission denied');
  });
});

describe('upload', () => {
  const uploaded = { success: true, link: 'https://ravo.test/s/abc', error: null };
  const notice = { title: 'Снимок загружен', body: 'Ссылка скопирована в буфер обмена' };
  const refused = (error: string | null) => ({ success: false, link: null, error });
  const rows = [
    {
      name: 'success: link on the clipboard, a notification, then the main view',
      upload: uploaded,
      settings: { autoCopyLink: true, showNotifications: true },
      expected: { clipboard: ['https://ravo.test/s/abc'], notified: [notice], home: 1, error: null, signIn: false, link: null },
    },
    {
      name: 'success with notifications off: no notification',
      upload: uploaded,
      settings: { autoCopyLink: true, showNotifications: false },
      expected: { clipboard: ['https://ravo.test/s/abc'], notified: [], home: 1, error: null, signIn: false, link: null },
    },
    {
      name: 'success without copying: the notification and the bar show the link',
      upload: uploaded,
      settings: { autoCopyLink: false, showNotifications: true },
      expected: {
        clipboard: [],
        notified: [{ title: 'Снимок загружен', body: 'https://ravo.test/s/abc' }],
        home: 0,
        error: null,
        signIn: false,
        link: 'https://ravo.test/s/abc',
      },
    },
    {
      name: 'both off: only the bar shows the link',
      upload: uploaded,
      settings: { autoCopyLink: false, showNotifications: false },
      expected: { clipboard: [], notified: [], home: 0, error: null, signIn: false, link: 'https://ravo.test/s/abc' },
    },
    {
      name: 'signed out: the catalogue\'s sentence and signing in offered',
      upload: refused('Not authenticated'),
      settings: {},
      expected: { clipboard: [], notified: [], home: 0, error: 'Войдите в аккаунт, чтобы загружать снимки', signIn: true, link: null },
    },
    {
      name: 'refused with the service\'s words: they are shown as they are',
      upload: refused('Файл слишком большой'),
      settings: {},
      expected: { clipboard: [], notified: [], home: 0, error: 'Файл слишком большой', signIn: false, link: null },
    },
    {
      name: 'refused with a JSON answer: its message, never the JSON',
      upload: refused('Failed to upload file: 413 Payload Too Large - {"error":"too_large","message":"File exceeds 50 MB"}'),
      settings: {},
      expected: { clipboard: [], notified: [], home: 0, error: 'Не удалось загрузить снимок: File exceeds 50 MB', signIn: false, link: null },
    },
    {
      name: 'refused with an HTML page: the status, never the page',
      upload: refused('Failed to init upload: 502 Bad Gateway - <html><body>nginx</body></html>'),
      settings: {},
      expected: { clipboard: [], notified: [], home: 0, error: 'Не удалось загрузить снимок (ошибка сервера 502)', signIn: false, link: null },
    },
    {
      name: 'failed without words',
      upload: refused(null),
      settings: {},
      expected: { clipboard: [], notified: [], home: 0, error: 'Не удалось загрузить снимок', signIn: false, link: null },
    },
    {
      name: 'success without a link counts as failed',
      upload: { success: true, link: null, error: null },
      settings: {},
      expected: { clipboard: [], notified: [], home: 0, error: 'Не удалось загрузить снимок', signIn: false, link: null },
    },
  ];

  it.each(rows)('$name', async ({ upload, settings, expected }) => {
    commands.upload_file = () => upload;
    const { output, goHome } = setup(settings);
    await output.upload();
    expect({
      clipboard: mocked.clipboard.writeText.mock.calls.map(([text]) => text),
      notified: mocked.notify.mock.calls.map(([shown]) => shown),
      home: goHome.mock.calls.length,
      error: output.uploadError.value,
      signIn: output.needsSignIn.value,
      link: output.uploadedLink.value,
    }).toEqual(expected);
    expect(output.uploading.value).toBe(false);
  });

  it('a notification that cannot be shown is logged and the upload still ends in the main view', async () => {
    mocked.notify.mockRejectedValue('no notification daemon');
    const { output, goHome } = setup();
    await output.upload();
    expect(goHome).toHaveBeenCalledOnce();
    expect(output.uploadError.value).toBeNull();
    expect(mocked.log.error).toHaveBeenCalledWith('Failed to show a notification: no notification daemon');
  });

  it('a sign-in offer goes away when the next upload starts', async () => {
    commands.upload_file = () => refused('Not authenticated');
    const { output } = setup();
    await output.upload();
    expect(output.needsSignIn.value).toBe(true);
    commands.upload_file = () => uploaded;
    await output.upload();
    expect([output.needsSignIn.value, output.uploadError.value]).toEqual([false, null]);
  });

  it('uploads the composed temporary file', async () => {
    await setup().output.upload();
    expect(calls('compose_screenshot')[0]).toMatchObject({ targetPath: '/cache/ravo/temp-1.png' });
    expect(calls('upload_file')).toEqual([{ filePath: '/cache/ravo/temp-1.png' }]);
    expect(logged()).toEqual(
      expect.arrayContaining(['Starting upload...', 'Temp path: /cache/ravo/temp-1.png', 'File saved, uploading...']),
    );
  });

  it('shows the text of a failure on the way (compose or the command itself)', async () => {
    commands.compose_screenshot = () => ({ success: false, path: null, error: 'Failed to open source image: gone' });
    const first = setup().output;
    await first.upload();
    expect(first.uploadError.value).toBe('Failed to open source image: gone');
    expect(calls('upload_file')).toEqual([]);

    commands.compose_screenshot = (args) => ({ success: true, path: args.targetPath, error: null });
    commands.upload_file = () => {
      throw 'invalid args `{}` for command `upload_file`: missing';
    };
    const second = setup().output;
    await second.upload();
    expect(second.uploadError.value).toBe('invalid args `{}` for command `upload_file`: missing');
    expect(mocked.log.error).toHaveBeenCalledWith('Upload error: invalid args `{}` for command `upload_file`: missing');
  });

  it('uploads once for two quick clicks, and clears the last error when the next starts', async () => {
    commands.upload_file = () => ({ success: false, link: null, error: 'boom' });
    const { output } = setup();
    await output.upload();
    expect(output.uploadError.value).toBe('boom');
    let release!: () => void;
    commands.upload_file = () => new Promise((resolve) => (release = () => resolve({ success: false, error: 'again' })));
    const first = output.upload();
    const second = output.upload();
    await flushPromises();
    expect([output.uploading.value, output.uploadError.value]).toEqual([true, null]);
    release();
    await Promise.all([first, second]);
    expect(calls('upload_file')).toHaveLength(2);
  });
});

describe('copy', () => {
  it('puts the composed PNG on the clipboard as an image', async () => {
    await setup().output.copy();
    expect(mocked.readLocalFile).toHaveBeenCalledWith('/cache/ravo/temp-1.png');
    expect(mocked.imageClipboard.writePng).toHaveBeenCalledOnce();
    expect(mocked.clipboard.writeText).not.toHaveBeenCalled();
    expect(logged()).toEqual(['Image copied to clipboard']);
  });

  it('falls back to the data URL as text when the image clipboard refuses', async () => {
    mocked.imageClipboard.writePng.mockRejectedValue(new Error('Write permission denied.'));
    await setup().output.copy();
    expect(mocked.clipboard.writeText).toHaveBeenCalledWith('data:image/png;base64,cG5n');
    expect(logged()).toEqual(['Fallback: copied as base64', 'Failed to copy to clipboard: Write permission denied.']);
  });

  it('logs when the fallback fails too', async () => {
    mocked.imageClipboard.writePng.mockRejectedValue('no');
    mocked.clipboard.writeText.mockRejectedValue('no text either');
    await setup().output.copy();
    expect(mocked.log.error).toHaveBeenLastCalledWith('Fallback also failed: no text either');
  });
});

describe('what the bar says after save and copy', () => {
  type Outcome = { done: string | null; error: string | null };
  const rows: { name: string; prepare: () => void; act: (o: ReturnType<typeof setup>['output']) => Promise<void>; expected: Outcome }[] = [
    {
      name: 'saved',
      prepare: () => mocked.dialog.save.mockResolvedValue('/home/u/shot.png'),
      act: (o) => o.save(),
      expected: { done: 'Сохранено', error: null },
    },
    {
      name: 'save cancelled: nothing',
      prepare: () => mocked.dialog.save.mockResolvedValue(null),
      act: (o) => o.save(),
      expected: { done: null, error: null },
    },
    {
      name: 'save refused by the disk',
      prepare: () => {
        mocked.dialog.save.mockResolvedValue('/root/x.png');
        commands.compose_screenshot = () => ({ success: false, path: null, error: 'Permission denied' });
      },
      act: (o) => o.save(),
      expected: { done: null, error: 'Не удалось сохранить: Permission denied' },
    },
    {
      name: 'copied as an image',
      prepare: () => {},
      act: (o) => o.copy(),
      expected: { done: 'Скопировано в буфер обмена', error: null },
    },
    {
      name: 'copied through the text fallback',
      prepare: () => mocked.imageClipboard.writePng.mockRejectedValue('no image clipboard'),
      act: (o) => o.copy(),
      expected: { done: 'Скопировано в буфер обмена', error: null },
    },
    {
      name: 'copy failed both ways',
      prepare: () => {
        mocked.imageClipboard.writePng.mockRejectedValue('no image clipboard');
        mocked.clipboard.writeText.mockRejectedValue('no clipboard');
      },
      act: (o) => o.copy(),
      expected: { done: null, error: 'Не удалось скопировать: no clipboard' },
    },
  ];

  it.each(rows)('$name', async ({ prepare, act, expected }) => {
    prepare();
    const { output } = setup();
    await act(output);
    expect({ done: output.confirmation.value, error: output.actionError.value }).toEqual(expected);
  });

  it('a confirmation goes away by itself; a new action clears an old failure', async () => {
    vi.useFakeTimers();
    try {
      const { output } = setup();
      await output.copy();
      expect(output.confirmation.value).toBe('Скопировано в буфер обмена');
      await vi.advanceTimersByTimeAsync(CONFIRMATION_MS - 1);
      expect(output.confirmation.value).toBe('Скопировано в буфер обмена');
      await vi.advanceTimersByTimeAsync(1);
      expect(output.confirmation.value).toBeNull();

      mocked.imageClipboard.writePng.mockRejectedValueOnce('no image clipboard');
      mocked.clipboard.writeText.mockRejectedValueOnce('no clipboard');
      await output.copy();
      expect(output.actionError.value).toBe('Не удалось скопировать: no clipboard');
      await output.copy();
      expect([output.actionError.value, output.confirmation.value]).toEqual([null, 'Скопировано в буфер обмена']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('pin', () => {
  it('pins the composed picture, annotations and all, by its file', async () => {
    commands.pin_image = () => '/cache/ravo/temp-1.png';
    await setup().output.pin();
    expect(calls('compose_screenshot').map((args: any) => args.targetPath)).toEqual(['/cache/ravo/temp-1.png']);
    expect(calls('compose_screenshot')[0]).toMatchObject({ overlay: 'T1ZFUg==', blurBoxes: blurs });
    expect(calls('pin_image')).toEqual([{ path: '/cache/ravo/temp-1.png' }]);
    expect(logged()).toContain('Pinned: /cache/ravo/temp-1.png');
  });

  it.each([
    ['the desktop refusing', () => (commands.pin_image = () => Promise.reject('Pinning needs the desktop program'))],
    ['the compose failing', () => (commands.compose_screenshot = () => ({ success: false, path: null, error: 'disk full' }))],
  ])('shows why after %s', async (_name, prepare) => {
    prepare();
    const { output } = setup();
    await output.pin();
    expect(output.actionError.value).toMatch(/^Не удалось закрепить: /);
    expect(logged().some((line) => line.startsWith('Failed to pin: '))).toBe(true);
  });
});

describe('drag out', () => {
  it('writes the file and its icon, then starts the native drag with both', async () => {
    const press = new Event('mousedown', { cancelable: true });
    const { output } = setup();
    await output.startDrag(press);
    expect(press.defaultPrevented).toBe(true);
    expect(mocked.fs.writeFile).toHaveBeenCalledWith('/cache/ravo/temp-2.png', new TextEncoder().encode('SUNPTg=='));
    expect(mocked.drag.start).toHaveBeenCalledWith(['/cache/ravo/temp-1.png'], '/cache/ravo/temp-2.png');
    expect(mocked.log.info.mock.calls.map(([l]) => l)).toEqual([
      '[Drag] Creating temp file...',
      '[Drag] File created: /cache/ravo/temp-1.png',
      '[Drag] Icon created: /cache/ravo/temp-2.png',
      '[Drag] Starting native drag...',
      '[Drag] Drag completed successfully',
    ]);
    expect(output.preparingDrag.value).toBe(false);
  });

  it('prepares one drag at a time and logs a failure', async () => {
    mocked.drag.start.mockRejectedValue('no drag here');
    const { output } = setup();
    const first = output.startDrag();
    const second = output.startDrag();
    await Promise.all([first, second]);
    expect(mocked.drag.start).toHaveBeenCalledOnce();
    expect(mocked.log.error).toHaveBeenCalledWith('[Drag] Failed: no drag here');
    expect(output.preparingDrag.value).toBe(false);
  });
});

describe('recognize text', () => {
  const rows: { name: string; answer: Handler; box?: { x: number; y: number; width: number; height: number }; expected: { done: string | null; error: string | null } }[] = [
    { name: 'text found and copied by the core', answer: () => ({ text: 'Hello\nworld\n' }), expected: { done: 'Текст скопирован в буфер обмена', error: null } },
    { name: 'only blank space is no text', answer: () => ({ text: ' \n' }), expected: { done: 'Текст не найден', error: null } },
    {
      name: 'a box of the capture',
      answer: () => ({ text: 'Boxed\n' }),
      box: { x: 10, y: 20, width: 300, height: 40 },
      expected: { done: 'Текст скопирован в буфер обмена', error: null },
    },
    {
      name: 'the core refuses',
      answer: () => {
        throw 'No text recognition languages are installed';
      },
      expected: { done: null, error: 'Не удалось распознать текст: No text recognition languages are installed' },
    },
  ];

  it.each(rows)('$name', async ({ answer, box, expected }) => {
    commands.recognize_text = answer;
    const { output } = setup();
    await output.recognizeText(box);
    expect(calls('recognize_text')).toEqual([box ? { path: '/cache/ravo/capture.png', rect: box } : { path: '/cache/ravo/capture.png' }]);
    expect({ done: output.confirmation.value, error: output.actionError.value }).toEqual(expected);
    expect(output.recognizing.value).toBe(false);
  });

  it('recognizes once for two quick clicks', async () => {
    let finish: (value: unknown) => void = () => {};
    commands.recognize_text = () => new Promise((resolve) => (finish = resolve));
    const { output } = setup();
    const first = output.recognizeText();
    const second = output.recognizeText();
    await flushPromises();
    expect(output.recognizing.value).toBe(true);
    finish({ text: 'x' });
    await Promise.all([first, second]);
    expect(calls('recognize_text')).toHaveLength(1);
  });
});

it('does nothing at all while the canvas is not built', async () => {
  const { output } = setup({ renderer: null });
  await Promise.all([output.save(), output.copy(), output.startDrag(), output.upload()]);
  expect([mocked.invoke.mock.calls.length, mocked.dialog.save.mock.calls.length, logged().length]).toEqual([0, 0, 0]);
});
