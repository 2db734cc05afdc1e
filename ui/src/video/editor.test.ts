import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createVideoEditor, isRecordingPath, progressPercent, UPLOAD_PROGRESS_EVENT, type Player, type UploadProgress } from './editor';
import { deferred, installScriptedHost, type Handler, type ScriptedHost } from './scriptedHost';

const VIDEO = '/home/u/.cache/ravo/recording/5f0c9a0e-1d7a-4a55-9a40-2b8f3d2c1e11.mp4';
const LINK = 'https://ravo.example/f/abc';

let host: ScriptedHost;

function shellWith(overrides: Record<string, Handler> = {}): ScriptedHost {
  host = installScriptedHost({
    'window.setSize': () => null,
    'window.center': () => null,
    'clipboard.writeText': () => null,
    'notify.send': () => null,
    'opener.openUrl': () => null,
    'dialog.save': () => '/home/u/Videos/clip.mp4',
    'fs.copyFile': () => null,
    'fs.removeFile': () => null,
    upload_file: () => ({ success: true, link: LINK, error: null }),
    ...overrides,
  });
  return host;
}

function fakePlayer(duration: number, currentTime = 0) {
  return {
    duration,
    currentTime,
    play: vi.fn(async () => {}),
    pause: vi.fn(),
  } satisfies Player;
}

/** An editor on VIDEO whose player has loaded its metadata. */
function readyEditor(player: Player) {
  const editor = createVideoEditor(VIDEO);
  editor.attach(player);
  editor.metadataLoaded();
  return editor;
}

const progress = (percent: number, filePath = VIDEO): UploadProgress => ({
  filePath,
  sent: percent * 10,
  total: 1000,
  percent,
});

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  delete window.ravoBridge;
});

describe('opening the editor', () => {
  it.each([
    ['a recording', VIDEO, `ravofile://local${VIDEO}`, ''],
    ['a name with a blank and a hash', '/tmp/ravo/recording/a b#1.mp4', 'ravofile://local/tmp/ravo/recording/a%20b%231.mp4', ''],
    ['no path', '', '', 'Видео файл не найден'],
    ['a relative path', 'recording/a.mp4', '', 'Видео файл не найден'],
  ])('%s', (_name, path, url, error) => {
    const { state } = createVideoEditor(path);
    expect({ fileUrl: state.fileUrl, error: state.error }).toEqual({ fileUrl: url, error });
  });

  it('grows the window to 500 x 600 and centres it', async () => {
    shellWith();
    await createVideoEditor(VIDEO).open();
    expect(host.sent.map((c) => [c.name, c.args])).toEqual([
      ['window.setSize', { width: 500, height: 600 }],
      ['window.center', {}],
    ]);
  });

  it('only logs a window that cannot be resized', async () => {
    shellWith({
      'window.setSize': () => {
        throw 'window `video-recorder` not found';
      },
    });
    const editor = createVideoEditor(VIDEO);
    await editor.open();
    expect(editor.state.error).toBe('');
    expect(console.error).toHaveBeenCalledWith('Failed to resize window:', 'window `video-recorder` not found');
  });

  it.each<[string, Handler]>([
    ['resizes', () => null],
    [
      'fails to resize',
      () => {
        throw 'no window';
      },
    ],
  ])('"Новая" shrinks the window to 400 x 360 (when it %s)', async (_name, setSize) => {
    shellWith({ 'window.setSize': setSize });
    await createVideoEditor(VIDEO).newRecording();
    expect(host.argsOf('window.setSize')).toEqual([{ width: 400, height: 360 }]);
  });
});

describe('playback', () => {
  it('drops the loading overlay and learns the duration when the metadata arrives', () => {
    const editor = createVideoEditor(VIDEO);
    editor.attach(fakePlayer(12.5));
    expect(editor.state.loading).toBe(true);
    editor.metadataLoaded();
    expect([editor.state.loading, editor.state.duration]).toEqual([false, 12.5]);
  });

  it.each<[string, number, number, (e: ReturnType<typeof readyEditor>) => void, number]>([
    ['back 5 s', 20, 10, (e) => e.skip(-5), 5],
    ['back 5 s near the start stops at 0', 20, 3, (e) => e.skip(-5), 0],
    ['forward 5 s', 20, 10, (e) => e.skip(5), 15],
    ['forward 5 s near the end stops at the end', 20, 18, (e) => e.skip(5), 20],
    ['bar at a quarter', 20, 0, (e) => e.seekToFraction(0.25), 5],
    ['bar past its right edge', 20, 0, (e) => e.seekToFraction(1.5), 20],
    ['bar left of its left edge', 20, 7, (e) => e.seekToFraction(-0.1), 0],
    ['bar with no width', 20, 7, (e) => e.seekToFraction(Number.NaN), 7],
    ['bar before the duration is known', Number.NaN, 7, (e) => e.seekToFraction(0.5), 7],
    ['forward while the duration is unbounded', Number.POSITIVE_INFINITY, 7, (e) => e.skip(5), 7],
    ['bar on a zero-length video', 0, 0, (e) => e.seekToFraction(0.5), 0],
  ])('%s', (_name, duration, start, act, expected) => {
    const player = fakePlayer(duration, start);
    const editor = readyEditor(player);
    editor.timeUpdated();
    act(editor);
    expect([player.currentTime, editor.state.currentTime]).toEqual([expected, expected]);
  });

  it.each([
    [0, 20, 0],
    [5, 20, 0.25],
    [20, 20, 1],
    [3, 0, 0],
  ])('the bar shows %s s of %s s as %s', (current, duration, fraction) => {
    const editor = readyEditor(fakePlayer(duration, current));
    editor.timeUpdated();
    expect(editor.progress()).toBe(fraction);
  });

  it('toggles play and pause, and returns to paused at the end', async () => {
    const player = fakePlayer(10);
    const editor = readyEditor(player);
    await editor.togglePlay();
    expect([editor.state.playing, player.play.mock.calls.length]).toEqual([true, 1]);
    await editor.togglePlay();
    expect([editor.state.playing, player.pause.mock.calls.length]).toEqual([false, 1]);
    await editor.togglePlay();
    editor.ended();
    expect(editor.state.playing).toBe(false);
  });

  it('stays paused when the player refuses to play', async () => {
    const player = fakePlayer(10);
    player.play.mockRejectedValueOnce(new DOMException('not allowed', 'NotAllowedError'));
    const editor = readyEditor(player);
    await editor.togglePlay();
    expect(editor.state.playing).toBe(false);
  });

  it.each([
    ['with the player’s message', 'DEMUXER_ERROR_COULD_NOT_OPEN', 'Ошибка загрузки видео: DEMUXER_ERROR_COULD_NOT_OPEN'],
    ['without one', '', 'Ошибка загрузки видео: неизвестная ошибка'],
    ['with none at all', undefined, 'Ошибка загрузки видео: неизвестная ошибка'],
  ])('a playback error %s shows the error panel', (_name, message, text) => {
    const editor = createVideoEditor(VIDEO);
    editor.mediaFailed(message);
    expect([editor.state.error, editor.state.loading]).toEqual([text, false]);
  });
});

describe('progressPercent', () => {
  it.each<[string, Partial<UploadProgress>, number | null]>([
    ['the reported percent', { sent: 1, total: 4, percent: 37.8 }, 37],
    ['sent of total when the percent is missing', { sent: 250, total: 1000 }, 25],
    ['above 100 is 100', { percent: 130 }, 100],
    ['below 0 is 0', { percent: -4 }, 0],
    ['an empty file', { sent: 0, total: 0 }, null],
    ['nothing usable', { percent: Number.NaN }, null],
  ])('%s', (_name, report, percent) => {
    expect(progressPercent(report)).toBe(percent);
  });
});

describe('uploading', () => {
  it('follows the core’s progress reports for this file only, then 100 %', async () => {
    const answer = deferred();
    shellWith({
      upload_file: () => {
        // Reports sent at once, before the page awaits anything: listening must already run.
        host.emit(UPLOAD_PROGRESS_EVENT, progress(10));
        return answer.promise;
      },
    });
    const editor = createVideoEditor(VIDEO);
    const seen: number[] = [];
    const uploading = editor.upload();
    await flushPromises();
    seen.push(editor.state.uploadPercent);
    host.emit(UPLOAD_PROGRESS_EVENT, progress(64));
    seen.push(editor.state.uploadPercent);
    host.emit(UPLOAD_PROGRESS_EVENT, progress(90, '/tmp/ravo/other.mp4'));
    seen.push(editor.state.uploadPercent);
    host.emit(UPLOAD_PROGRESS_EVENT, progress(40)); // late, out of order
    seen.push(editor.state.uploadPercent);
    expect(editor.state.uploading).toBe(true);

    answer.resolve({ success: true, link: LINK, error: null });
    await uploading;
    host.emit(UPLOAD_PROGRESS_EVENT, progress(5)); // after the end: nobody listens
    expect(seen).toEqual([10, 64, 64, 64]);
    expect([editor.state.uploadPercent, editor.state.uploading]).toEqual([100, false]);
    expect(host.argsOf('upload_file')).toEqual([{ filePath: VIDEO }]);
  });

  it('copies the link and announces it after a successful upload', async () => {
    shellWith();
    const editor = createVideoEditor(VIDEO);
    await editor.upload();
    expect(editor.state.link).toBe(LINK);
    expect(host.argsOf('clipboard.writeText')).toEqual([{ text: LINK }]);
    expect(host.argsOf('notify.send')).toEqual([{ title: 'Видео загружено', body: 'Ссылка скопирована в буфер обмена' }]);
  });

  it.each([
    {
      name: 'copy off: the notification carries the link',
      autoCopyLink: false,
      showNotifications: true,
      clipboard: [],
      notes: [{ title: 'Видео загружено', body: LINK }],
    },
    {
      name: 'notifications off: copied, nothing shown',
      autoCopyLink: true,
      showNotifications: false,
      clipboard: [{ text: LINK }],
      notes: [],
    },
    { name: 'both off: the link only in the window', autoCopyLink: false, showNotifications: false, clipboard: [], notes: [] },
  ])('after an upload the settings decide: $name', async ({ autoCopyLink, showNotifications, clipboard, notes }) => {
    shellWith();
    const editor = createVideoEditor(VIDEO, { autoCopyLink: () => autoCopyLink, showNotifications: () => showNotifications });
    await editor.upload();
    expect(editor.state.link).toBe(LINK);
    expect(host.argsOf('clipboard.writeText')).toEqual(clipboard);
    expect(host.argsOf('notify.send')).toEqual(notes);
  });

  it('"Копировать" copies even with copying after uploads off, and stays quiet with notifications off', async () => {
    shellWith();
    const editor = createVideoEditor(VIDEO, { autoCopyLink: () => false, showNotifications: () => false });
    await editor.upload();
    await editor.copyLink();
    expect(host.argsOf('clipboard.writeText')).toEqual([{ text: LINK }]);
    expect(host.argsOf('notify.send')).toEqual([]);
  });

  it('keeps the link when the desktop cannot show notifications', async () => {
    shellWith({
      'notify.send': () => {
        throw 'Notifications are not available';
      },
    });
    const editor = createVideoEditor(VIDEO);
    await editor.upload();
    expect([editor.state.link, editor.state.error]).toEqual([LINK, '']);
  });

  it.each<[string, Handler, string]>([
    ['refused with a reason', () => ({ success: false, link: null, error: 'Not signed in' }), 'Not signed in'],
    ['refused without one', () => ({ success: false, link: null, error: null }), 'Ошибка загрузки'],
    ['answered without a link', () => ({ success: true, link: null, error: null }), 'Ошибка загрузки'],
    [
      'failing as a command',
      () => {
        throw 'invalid args `filePath` for command `upload_file`: missing';
      },
      'Ошибка загрузки: invalid args `filePath` for command `upload_file`: missing',
    ],
  ])('an upload %s shows the error panel', async (_name, upload, text) => {
    shellWith({ upload_file: upload });
    const editor = createVideoEditor(VIDEO);
    await editor.upload();
    expect([editor.state.error, editor.state.link, editor.state.uploading]).toEqual([text, '', false]);
    expect(host.argsOf('clipboard.writeText')).toEqual([]);
  });

  it('"Копировать" and "Открыть" act on the link', async () => {
    shellWith();
    const editor = createVideoEditor(VIDEO);
    await editor.upload();
    await editor.copyLink();
    await editor.openLink();
    expect(host.argsOf('notify.send').at(-1)).toEqual({ title: 'Скопировано', body: 'Ссылка скопирована в буфер обмена' });
    expect(host.argsOf('clipboard.writeText')).toHaveLength(2);
    expect(host.argsOf('opener.openUrl')).toEqual([{ url: LINK }]);
  });
});

describe('saving and deleting', () => {
  it('copies the video to the path picked in the save dialog', async () => {
    shellWith();
    const editor = createVideoEditor(VIDEO);
    await editor.save();
    expect(host.argsOf('dialog.save')).toEqual([
      { defaultPath: '5f0c9a0e-1d7a-4a55-9a40-2b8f3d2c1e11.mp4', filters: [{ name: 'Видео MP4', extensions: ['mp4'] }] },
    ]);
    expect(host.argsOf('fs.copyFile')).toEqual([{ from: VIDEO, to: '/home/u/Videos/clip.mp4' }]);
    expect(editor.state.notice).toBe('');
  });

  it('copies nothing when the dialog is cancelled', async () => {
    shellWith({ 'dialog.save': () => null });
    await createVideoEditor(VIDEO).save();
    expect(host.argsOf('fs.copyFile')).toEqual([]);
  });

  it('says why a copy failed and keeps the video', async () => {
    shellWith({
      'fs.copyFile': () => {
        throw 'No space left on device';
      },
    });
    const editor = createVideoEditor(VIDEO);
    await editor.save();
    expect([editor.state.notice, editor.state.error]).toEqual(['Не удалось сохранить видео: No space left on device', '']);
  });

  it.each<[string, Handler, boolean, string]>([
    ['removed', () => null, true, ''],
    [
      'refused',
      () => {
        throw 'Access denied: /etc/passwd is outside the allowed folders';
      },
      false,
      'Не удалось удалить видео: Access denied: /etc/passwd is outside the allowed folders',
    ],
  ])('delete %s', async (_name, remove, gone, notice) => {
    shellWith({ 'fs.removeFile': remove });
    const player = fakePlayer(10);
    const editor = readyEditor(player);
    expect(await editor.remove()).toBe(gone);
    expect(host.argsOf('fs.removeFile')).toEqual([{ path: VIDEO }]);
    expect(player.pause).toHaveBeenCalled();
    expect(editor.state.notice).toBe(notice);
  });
});

describe('isRecordingPath', () => {
  it.each([
    [VIDEO, true],
    ['/tmp/ravo/recording/a.mp4', true],
    ['/home/u/.cache/ravo/a.png', false],
    ['/home/u/.cache/ravo/recording/../../../.bashrc', false],
    ['/home/u/.cache/ravo/recording/./a.mp4', false],
    ['/home/u/.cache/ravo/recording//a.mp4', false],
    ['/home/u/.cache/ravo/recording/', false],
    ['/home/u/Videos/recording/a.mp4', false],
    ['ravo/recording/a.mp4', false],
  ])('%s: %s', (path, expected) => {
    expect(isRecordingPath(path)).toBe(expected);
  });

  it('keeps delete from asking for a file outside the recordings', async () => {
    shellWith();
    const editor = createVideoEditor('/home/u/.cache/ravo/shot.png');
    expect(await editor.remove()).toBe(false);
    expect(host.argsOf('fs.removeFile')).toEqual([]);
    expect(editor.state.notice).toBe('Не удалось удалить видео: файл не из папки записей');
  });
});
