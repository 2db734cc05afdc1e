import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createRecorder,
  deviceLabel,
  POLL_INTERVAL_MS,
  RECORDING_FAILED_EVENT,
  RECORDING_STARTED_EVENT,
  type EndedRecording,
  type MediaDeviceLike,
  type RecordingMode,
} from './recorder';
import { deferred, installScriptedHost, type Handler, type ScriptedHost } from './scriptedHost';

const IDLE = { is_recording: false, frame_count: 0, duration_seconds: 0 };
const running = (seconds: number) => ({ is_recording: true, frame_count: Math.trunc(seconds * 30), duration_seconds: seconds });
const INSTALLED = { installed: true, version: '7.1', download_size_mb: 0 };
const MISSING = { installed: false, version: null, download_size_mb: 90 };
const STARTED = { success: true, path: '/c/ravo/recording/a.mp4', error: null };

const DEVICES: MediaDeviceLike[] = [
  { kind: 'audiooutput', deviceId: 'spk', label: 'Speakers' },
  { kind: 'audioinput', deviceId: 'mic-1', label: '' },
  { kind: 'videoinput', deviceId: 'cam-1', label: 'FaceTime HD' },
  { kind: 'audioinput', deviceId: 'mic-2', label: 'USB mic' },
];

let host: ScriptedHost;

function coreWith(overrides: Record<string, Handler> = {}): ScriptedHost {
  host = installScriptedHost({
    check_ffmpeg_status: () => INSTALLED,
    get_recording_status: () => IDLE,
    start_video_recording: () => STARTED,
    stop_video_recording: () => STARTED,
    cancel_video_recording: () => null,
    download_ffmpeg: () => 'FFmpeg 7.1 installed',
    ...overrides,
  });
  return host;
}

async function openedRecorder(devices: MediaDeviceLike[] = DEVICES) {
  const recorder = createRecorder(async () => devices);
  await recorder.open();
  return recorder;
}

const statusCalls = () => host.names().filter((n) => n === 'get_recording_status').length;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  delete window.ravoBridge;
});

describe('opening the recorder', () => {
  it('lists the inputs by kind and chooses the first of each', async () => {
    coreWith();
    const { state } = await openedRecorder();
    expect(state.videoInputs.map((d) => d.deviceId)).toEqual(['cam-1']);
    expect(state.audioInputs.map((d) => d.deviceId)).toEqual(['mic-1', 'mic-2']);
    expect([state.cameraDevice, state.microphoneDevice]).toEqual(['cam-1', 'mic-1']);
    expect(state.audioInputs.map((d, i) => deviceLabel(d, i, 'audio'))).toEqual(['Микрофон 1', 'USB mic']);
  });

  it('keeps going when the device list cannot be read', async () => {
    coreWith({ get_recording_status: () => running(12) });
    const recorder = createRecorder(() => Promise.reject(new Error('NotAllowedError')));
    await recorder.open();
    expect(recorder.state.videoInputs).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to enumerate devices:', expect.anything());
    expect(recorder.state.recording).toBe(true);
  });

  it.each<[string, Handler, boolean, string | null]>([
    ['installed', () => INSTALLED, true, '7.1'],
    ['missing', () => MISSING, false, null],
    ['status check failing', () => {
      throw 'bridge gone';
    }, false, null],
  ])('FFmpeg %s', async (_name, handler, installed, version) => {
    coreWith({ check_ffmpeg_status: handler });
    const { state } = await openedRecorder();
    expect([state.ffmpegInstalled, state.ffmpegVersion]).toEqual([installed, version]);
  });

  it('shows a recording already running, with its elapsed time, and polls it', async () => {
    coreWith({ get_recording_status: () => running(75.9) });
    const { state } = await openedRecorder();
    expect([state.recording, state.elapsedSeconds, state.frameCount]).toEqual([true, 75.9, 2277]);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('does not poll when nothing records', async () => {
    coreWith();
    const { state } = await openedRecorder();
    expect(state.recording).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('polling', () => {
  it('asks for the status every 500 ms with one timer, across stop and a new start', async () => {
    let seconds = 0;
    coreWith({ get_recording_status: () => running((seconds += 0.5)) });
    const recorder = createRecorder(async () => []);
    await recorder.start();
    expect(vi.getTimerCount()).toBe(1);
    const before = statusCalls();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(statusCalls() - before).toBe(3);
    expect(recorder.state.elapsedSeconds).toBe(1.5);

    await recorder.stop();
    expect(vi.getTimerCount()).toBe(0);
    await recorder.start();
    await recorder.start(); // a second click while recording starts nothing
    expect(vi.getTimerCount()).toBe(1);
    expect(host.argsOf('start_video_recording')).toHaveLength(2);
  });

  it('keeps one timer when the opening status check answers after a start', async () => {
    const first = deferred();
    let calls = 0;
    coreWith({ get_recording_status: () => (++calls === 1 ? first.promise : running(1)) });
    const recorder = createRecorder(async () => []);
    const opening = recorder.open();
    await flushPromises();
    await recorder.start();
    first.resolve(running(0.2));
    await opening;
    expect(vi.getTimerCount()).toBe(1);
  });

  it('does not pile up calls behind a slow status answer', async () => {
    const slow = deferred();
    coreWith({ get_recording_status: () => slow.promise });
    const recorder = createRecorder(async () => []);
    await recorder.start();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 4);
    expect(statusCalls()).toBe(1);
    slow.resolve(running(2));
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(statusCalls()).toBe(2);
  });

  it('ignores a status answer that arrives after stop', async () => {
    const late = deferred();
    coreWith({ get_recording_status: () => late.promise });
    const recorder = createRecorder(async () => []);
    await recorder.start();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    await recorder.stop();
    late.resolve(running(4));
    await flushPromises();
    expect(recorder.state.recording).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('goes back to the options when a poll reports no recording', async () => {
    const statuses = [running(0.5), IDLE];
    coreWith({ get_recording_status: () => statuses.shift() ?? IDLE });
    const recorder = createRecorder(async () => []);
    await recorder.start();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(recorder.state.recording).toBe(true);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(recorder.state.recording).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('only logs a failing poll and keeps polling', async () => {
    coreWith({
      get_recording_status: () => {
        throw 'status failed';
      },
    });
    const recorder = createRecorder(async () => []);
    await recorder.start();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(console.error).toHaveBeenCalledWith('Status poll error:', 'status failed');
    expect(recorder.state.recording).toBe(true);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('leaves no timer and takes no late answer once the view is left', async () => {
    const late = deferred();
    coreWith({ get_recording_status: () => late.promise });
    const recorder = createRecorder(async () => []);
    const opening = recorder.open();
    await flushPromises();
    recorder.leave();
    late.resolve(running(3));
    await opening;
    expect(vi.getTimerCount()).toBe(0);
    expect(recorder.state.recording).toBe(false);
  });
});

describe('starting', () => {
  interface StartRow {
    name: string;
    ffmpeg?: Handler;
    download?: Handler;
    start?: Handler;
    mode?: RecordingMode;
    microphone?: boolean;
    calls: string[];
    startArgs?: object;
    alert: string | null;
    recording: boolean;
    downloadError?: string | null;
  }

  const rows: StartRow[] = [
    {
      name: 'whole screen with the microphone',
      calls: ['start_video_recording'],
      startArgs: { fullscreen: true, withAudio: true },
      alert: null,
      recording: true,
    },
    {
      name: 'region without the microphone',
      mode: 'region',
      microphone: false,
      calls: ['start_video_recording'],
      startArgs: { fullscreen: false, withAudio: false },
      alert: null,
      recording: true,
    },
    {
      name: 'camera mode',
      mode: 'camera',
      calls: ['start_video_recording'],
      startArgs: { fullscreen: false, withAudio: true },
      alert: null,
      recording: true,
    },
    {
      name: 'refused by the core',
      start: () => ({ success: false, path: null, error: 'Recording already in progress' }),
      calls: ['start_video_recording'],
      alert: 'Ошибка: Recording already in progress',
      recording: false,
    },
    {
      name: 'failing with an error string',
      start: () => {
        throw 'Failed to start ffmpeg: No such file or directory';
      },
      calls: ['start_video_recording'],
      alert: 'Ошибка запуска записи: Не удалось запустить FFmpeg: No such file or directory',
      recording: false,
    },
    {
      name: 'FFmpeg missing: download first, then record',
      ffmpeg: () => (host.names().includes('download_ffmpeg') ? INSTALLED : MISSING),
      calls: ['download_ffmpeg', 'check_ffmpeg_status', 'start_video_recording'],
      alert: null,
      recording: true,
      downloadError: null,
    },
    {
      name: 'FFmpeg missing and the download failing',
      ffmpeg: () => MISSING,
      download: () => {
        throw 'Download failed: Failed to download ffmpeg';
      },
      calls: ['download_ffmpeg'],
      alert: null,
      recording: false,
      downloadError: 'Download failed: Failed to download ffmpeg',
    },
    {
      name: 'FFmpeg still not running after the download',
      ffmpeg: () => MISSING,
      calls: ['download_ffmpeg', 'check_ffmpeg_status'],
      alert: null,
      recording: false,
      downloadError: null,
    },
  ];

  it.each(rows)('$name', async (row) => {
    coreWith({
      ...(row.ffmpeg && { check_ffmpeg_status: row.ffmpeg }),
      ...(row.download && { download_ffmpeg: row.download }),
      ...(row.start && { start_video_recording: row.start }),
    });
    const recorder = await openedRecorder();
    if (row.mode) recorder.state.mode = row.mode;
    if (row.microphone !== undefined) recorder.state.microphoneEnabled = row.microphone;
    const opened = host.sent.length;

    const alert = await recorder.start();

    expect(host.sent.slice(opened).map((c) => c.name)).toEqual(row.calls);
    if (row.startArgs) expect(host.argsOf('start_video_recording')).toEqual([row.startArgs]);
    expect(alert).toBe(row.alert);
    expect(recorder.state.recording).toBe(row.recording);
    expect(vi.getTimerCount()).toBe(row.recording ? 1 : 0);
    if (row.downloadError !== undefined) expect(recorder.state.downloadError).toBe(row.downloadError);
    expect(recorder.state.downloading).toBe(false);
  });

  it('shows the download while it runs and downloads once for repeated clicks', async () => {
    const download = deferred();
    let downloaded = false;
    coreWith({
      check_ffmpeg_status: () => (downloaded ? INSTALLED : MISSING),
      download_ffmpeg: () => download.promise.then(() => (downloaded = true)),
    });
    const recorder = await openedRecorder();
    const first = recorder.start();
    await flushPromises();
    expect(recorder.state.downloading).toBe(true);
    expect(await recorder.start()).toBeNull();
    await recorder.download();
    download.resolve(undefined);
    await first;
    expect(host.argsOf('download_ffmpeg')).toHaveLength(1);
    expect(host.argsOf('start_video_recording')).toHaveLength(1);
    expect([recorder.state.downloading, recorder.state.ffmpegInstalled, recorder.state.recording]).toEqual([
      false,
      true,
      true,
    ]);
  });

  it('clears the last download error when a new download starts', async () => {
    let attempt = 0;
    coreWith({
      check_ffmpeg_status: () => (attempt > 1 ? INSTALLED : MISSING),
      download_ffmpeg: () => {
        if (++attempt === 1) throw 'Download failed: Checksum mismatch';
        return 'FFmpeg 7.1 installed';
      },
    });
    const recorder = await openedRecorder();
    await recorder.start();
    expect(recorder.state.downloadError).toBe('Download failed: Checksum mismatch');
    await recorder.start();
    expect(recorder.state.downloadError).toBeNull();
    expect(recorder.state.recording).toBe(true);
  });
});

describe('stopping and cancelling', () => {
  it.each<[string, Handler, object]>([
    ['a finished file', () => ({ success: true, path: '/c/ravo/recording/a.mp4', error: null }), { path: '/c/ravo/recording/a.mp4' }],
    [
      'an empty file',
      () => ({ success: false, path: null, error: 'Video file not created or empty' }),
      { alert: 'Ошибка остановки записи: Video file not created or empty' },
    ],
    ['success without a path', () => ({ success: true, path: null, error: null }), { alert: 'Ошибка остановки записи: ' }],
    [
      'an error string',
      () => {
        throw 'bridge gone';
      },
      { alert: 'Ошибка остановки записи: bridge gone' },
    ],
  ])('stop with %s', async (_name, stop, outcome) => {
    coreWith({ get_recording_status: () => running(3), stop_video_recording: stop });
    const recorder = await openedRecorder();
    expect(await recorder.stop()).toEqual(outcome);
    expect(recorder.state.recording).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<[string, Handler]>([
    ['answered', () => null],
    [
      'failing',
      () => {
        throw 'No recording';
      },
    ],
  ])('cancel %s resets the recording state', async (_name, cancel) => {
    coreWith({ get_recording_status: () => running(9), cancel_video_recording: cancel });
    const recorder = await openedRecorder();
    await recorder.cancel();
    const { recording, elapsedSeconds, frameCount } = recorder.state;
    expect({ recording, elapsedSeconds, frameCount }).toEqual({ recording: false, elapsedSeconds: 0, frameCount: 0 });
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(host.names().filter((n) => n === 'get_recording_status')).toHaveLength(1);
  });
});

describe('a recording that FFmpeg ends by itself', () => {
  const NO_AUDIO = 'FFmpeg exited with code 1: default: No such process';
  const DISPLAY_GONE = 'FFmpeg exited with code 1: :0: Input/output error';
  const KEPT = '/c/ravo/recording/b.mp4';

  async function recordingWithReports(overrides: Record<string, Handler> = {}) {
    coreWith({ get_recording_status: () => running(4), ...overrides });
    const ended: EndedRecording[] = [];
    const recorder = createRecorder(async () => DEVICES, (report) => ended.push(report));
    await recorder.open();
    return { recorder, ended };
  }

  async function reportFailure(payload: unknown): Promise<void> {
    host.emit(RECORDING_FAILED_EVENT, payload);
    await flushPromises();
  }

  it.each<[string, unknown, EndedRecording]>([
    [
      'nothing playable',
      { error: NO_AUDIO, path: null },
      { message: `Не удалось начать запись: ${NO_AUDIO}`, path: null },
    ],
    [
      'a playable file',
      { error: DISPLAY_GONE, path: KEPT },
      { message: `Запись остановлена: ${DISPLAY_GONE}`, path: KEPT },
    ],
  ])('leaves REC at once with %s', async (_name, payload, expected) => {
    const { recorder, ended } = await recordingWithReports();
    expect(recorder.state.recording).toBe(true);
    await reportFailure(payload);
    const { recording, elapsedSeconds, recordingError } = recorder.state;
    expect({ recording, elapsedSeconds, recordingError }).toEqual({
      recording: false,
      elapsedSeconds: 0,
      recordingError: expected.message,
    });
    expect(ended).toEqual([expected]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<[string, unknown]>([
    ['no payload', null],
    ['a bare text', NO_AUDIO],
    ['a path without an error', { path: KEPT }],
  ])('ignores a report with %s', async (_name, payload) => {
    const { recorder, ended } = await recordingWithReports();
    await reportFailure(payload);
    expect(recorder.state.recording).toBe(true);
    expect(ended).toEqual([]);
  });

  it('applies a report that came before the start was answered, instead of showing REC', async () => {
    const answer = deferred();
    const { recorder, ended } = await recordingWithReports({
      get_recording_status: () => IDLE,
      start_video_recording: () => answer.promise,
    });
    const started = recorder.start();
    await flushPromises();
    await reportFailure({ error: NO_AUDIO, path: null });
    answer.resolve(STARTED);
    expect(await started).toBeNull();
    expect(recorder.state.recording).toBe(false);
    expect(recorder.state.recordingError).toBe(`Не удалось начать запись: ${NO_AUDIO}`);
    expect(ended).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('tells the report, not the stop that came too late', async () => {
    const answer = deferred();
    const { recorder, ended } = await recordingWithReports({ stop_video_recording: () => answer.promise });
    const stopped = recorder.stop();
    await flushPromises();
    await reportFailure({ error: DISPLAY_GONE, path: KEPT });
    answer.resolve({ success: false, path: null, error: 'No recording in progress' });
    expect(await stopped).toBeNull();
    expect(ended).toEqual([{ message: `Запись остановлена: ${DISPLAY_GONE}`, path: KEPT }]);
  });

  it('clears the reason at the next start', async () => {
    const { recorder } = await recordingWithReports();
    await reportFailure({ error: NO_AUDIO, path: null });
    host.handlers.get_recording_status = () => IDLE;
    await recorder.start();
    expect(recorder.state.recordingError).toBeNull();
    expect(recorder.state.recording).toBe(true);
  });

  it('stops listening when the view is left', async () => {
    const { recorder, ended } = await recordingWithReports();
    recorder.leave();
    await reportFailure({ error: NO_AUDIO, path: null });
    expect(ended).toEqual([]);
    expect(recorder.state.recording).toBe(true);
  });
});

describe('a recording started elsewhere', () => {
  it('shows it at once and offers its stop', async () => {
    coreWith();
    const recorder = await openedRecorder();
    expect(recorder.state.recording).toBe(false);
    host.handlers.get_recording_status = () => running(1.5);
    host.emit(RECORDING_STARTED_EVENT, '/c/ravo/recording/cli.mp4');
    await flushPromises();
    expect([recorder.state.recording, recorder.state.elapsedSeconds]).toEqual([true, 1.5]);
    expect(vi.getTimerCount()).toBe(1);
    // Its "Остановить" stops that recording, with no start in between.
    expect(await recorder.stop()).toEqual({ path: STARTED.path });
    expect(host.argsOf('start_video_recording')).toHaveLength(0);
  });

  it('keeps one timer when the event is about its own start', async () => {
    coreWith({ get_recording_status: () => running(0.5) });
    const recorder = await openedRecorder();
    await recorder.start();
    host.emit(RECORDING_STARTED_EVENT, STARTED.path);
    await flushPromises();
    expect(vi.getTimerCount()).toBe(1);
  });

  it('is not heard once the view is left', async () => {
    coreWith();
    const recorder = await openedRecorder();
    recorder.leave();
    host.emit(RECORDING_STARTED_EVENT, '/c/ravo/recording/cli.mp4');
    await flushPromises();
    expect(recorder.state.recording).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('pause', () => {
  const PAUSED_AT = { ...running(2), paused: true };

  it('pauses and resumes the running recording, the clock standing still meanwhile', async () => {
    let status: object = running(2);
    coreWith({
      get_recording_status: () => status,
      pause_video_recording: () => STARTED,
      resume_video_recording: () => STARTED,
    });
    const recorder = await openedRecorder();
    expect(await recorder.pauseOrResume()).toBeNull();
    expect(host.names()).toContain('pause_video_recording');
    expect(recorder.state.paused).toBe(true);
    status = PAUSED_AT;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect([recorder.state.recording, recorder.state.paused, recorder.state.elapsedSeconds]).toEqual([true, true, 2]);

    expect(await recorder.pauseOrResume()).toBeNull();
    expect(host.names()).toContain('resume_video_recording');
    expect(recorder.state.paused).toBe(false);
  });

  it.each<[string, Handler, string]>([
    ['refused', () => ({ success: false, path: null, error: 'This recording cannot be paused' }), 'Ошибка: This recording cannot be paused'],
    ['failing', () => {
      throw 'bridge gone';
    }, 'Ошибка: bridge gone'],
  ])('a %s pause shows why and keeps recording', async (_name, handler, alert) => {
    coreWith({ get_recording_status: () => running(3), pause_video_recording: handler });
    const recorder = await openedRecorder();
    expect(await recorder.pauseOrResume()).toBe(alert);
    expect([recorder.state.recording, recorder.state.paused]).toEqual([true, false]);
  });

  it('a paused recording opened later shows as paused', async () => {
    coreWith({ get_recording_status: () => PAUSED_AT });
    const recorder = await openedRecorder();
    expect([recorder.state.recording, recorder.state.paused]).toEqual([true, true]);
  });
});

describe('the microphone switch', () => {
  it('starts off and disabled, with the reason, when there is no input device', async () => {
    coreWith();
    const recorder = await openedRecorder(DEVICES.filter((d) => d.kind !== 'audioinput'));
    expect(recorder.state.microphoneEnabled).toBe(false);
    expect(recorder.state.microphoneUnavailable).toBe('Микрофон не найден');
    await recorder.start();
    expect(host.argsOf('start_video_recording')).toEqual([{ fullscreen: true, withAudio: false }]);
  });

  it('stays on with a device', async () => {
    coreWith();
    const recorder = await openedRecorder();
    expect(recorder.state.microphoneEnabled).toBe(true);
    expect(recorder.state.microphoneUnavailable).toBeNull();
  });
});
