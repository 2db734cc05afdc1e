// The recorder view's state and actions: FFmpeg presence and download, the recording options,
// start, stop, cancel, and the status poll. Everything here lives as long as one view: the view
// creates it when it opens and calls `leave` when it goes, which ends the poll.
//
// Actions never show anything themselves; those that must tell the user something answer the
// alert text and the view shows it.
//
// FFmpeg may also end a recording by itself (no audio server, the display gone, the disk
// full): the core then sends "recording-failed", the recorder leaves REC at once, keeps the
// message for the options view and tells the view where what was recorded can be watched.

import { shownError } from '../shell/failureText';
import { reactive } from 'vue';
import { t } from '../i18n';
import { invoke, listen, type Unlisten } from '../platform';

export type RecordingMode = 'fullscreen' | 'region' | 'camera';

export const POLL_INTERVAL_MS = 500;

/** The core's event for a recording whose FFmpeg exited on its own. */
export const RECORDING_FAILED_EVENT = 'recording-failed';

/** The core's event for a recording that started, wherever it was started from. */
export const RECORDING_STARTED_EVENT = 'recording-started';

/** A media input of the web view, as the device rows list it. */
export interface InputDevice {
  deviceId: string;
  label: string;
}

/** The part of the web view's media-device list the view reads. */
export interface MediaDeviceLike {
  kind: string;
  deviceId: string;
  label: string;
}

export type EnumerateDevices = () => Promise<MediaDeviceLike[]>;

import type { RecordingResult, RecordingStatus } from '../platform';

/** What a stop leads to: the editor on the finished file, or an alert and the options again. */
export type StopOutcome = { path: string } | { alert: string };

/** The payload of "recording-failed": why, and the file recorded so far when it plays. */
interface RecordingFailure {
  error: string;
  path: string | null;
}

/**
 * A recording that ended by itself, for the view: the message to show, and the file to open in
 * the video editor (null when nothing playable was recorded).
 */
export interface EndedRecording {
  message: string;
  path: string | null;
}

function asFailure(payload: unknown): RecordingFailure | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { error, path } = payload as Record<string, unknown>;
  if (typeof error !== 'string') return null;
  return { error, path: typeof path === 'string' && path !== '' ? path : null };
}

/** The device list's own label, or "Camera 2" / "Microphone 1" by 1-based position. */
export function deviceLabel(device: InputDevice, index: number, kind: 'video' | 'audio'): string {
  if (device.label) return device.label;
  return t(kind === 'video' ? 'recorder.cameraNumber' : 'recorder.microphoneNumber', { n: index + 1 });
}

function browserDevices(): Promise<MediaDeviceLike[]> {
  if (typeof navigator === 'undefined' || !navigator.mediaDevices?.enumerateDevices) {
    return Promise.reject(new Error('media devices are not available'));
  }
  return navigator.mediaDevices.enumerateDevices();
}

export function createRecorder(
  enumerateDevices: EnumerateDevices = browserDevices,
  onEnded: (ended: EndedRecording) => void = () => {},
) {
  const state = reactive({
    recording: false,
    elapsedSeconds: 0,
    frameCount: 0,
    mode: 'fullscreen' as RecordingMode,
    cameraEnabled: false,
    cameraDevice: '',
    microphoneEnabled: true,
    microphoneDevice: '',
    /** Why the microphone cannot be switched on (no input device), or null. */
    microphoneUnavailable: null as string | null,
    // Shown as a hint only: nothing records the system's own sound.
    systemSound: false,
    videoInputs: [] as InputDevice[],
    audioInputs: [] as InputDevice[],
    ffmpegInstalled: true,
    ffmpegVersion: null as string | null,
    downloading: false,
    downloadError: null as string | null,
    /** A start is between the click and the core's answer; a second click is ignored. */
    starting: false,
    stopping: false,
    /** The recording is paused: its clock stands still and the resume button goes on with it. */
    paused: false,
    /** A pause or resume is between the click and the core's answer. */
    pausing: false,
    /** Why the last recording ended by itself; shown with the options until the next start. */
    recordingError: null as string | null,
  });

  // The one poll timer. `pollGeneration` changes whenever polling stops, so a status answer
  // that was on its way when the user stopped or cancelled cannot bring the recording back.
  let pollTimer: ReturnType<typeof setInterval> | null = null;
  let pollGeneration = 0;
  let pollInFlight = false;
  let left = false;
  let stopListening: Unlisten | null = null;
  // A failure reported while a start or stop waits for its answer; that answer applies it.
  let pendingFailure: RecordingFailure | null = null;

  async function loadDevices(): Promise<void> {
    try {
      const devices = await enumerateDevices();
      const pick = (kind: string) =>
        devices.filter((d) => d.kind === kind).map((d) => ({ deviceId: d.deviceId, label: d.label }));
      state.videoInputs = pick('videoinput');
      state.audioInputs = pick('audioinput');
      if (!state.cameraDevice && state.videoInputs.length > 0) state.cameraDevice = state.videoInputs[0].deviceId;
      if (!state.microphoneDevice && state.audioInputs.length > 0) {
        state.microphoneDevice = state.audioInputs[0].deviceId;
      }
      // Without an input device a start with sound would fail at once; the switch says why.
      if (state.audioInputs.length === 0) {
        state.microphoneEnabled = false;
        state.microphoneUnavailable = t('recorder.noMicrophone');
      } else {
        state.microphoneUnavailable = null;
      }
    } catch (error) {
      console.error('Failed to enumerate devices:', error);
    }
  }

  async function checkFfmpeg(): Promise<void> {
    try {
      const status = await invoke('check_ffmpeg_status');
      state.ffmpegInstalled = status.installed === true;
      state.ffmpegVersion = status.version ?? null;
    } catch (error) {
      console.error('Failed to check FFmpeg status:', error);
      state.ffmpegInstalled = false;
    }
  }

  function applyStatus(status: RecordingStatus): void {
    state.recording = status.is_recording === true;
    state.paused = state.recording && status.paused === true;
    state.frameCount = status.frame_count ?? 0;
    state.elapsedSeconds = status.duration_seconds ?? 0;
  }

  async function pollOnce(): Promise<void> {
    if (pollInFlight) return; // a slow answer must not pile up calls behind it
    const generation = pollGeneration;
    pollInFlight = true;
    try {
      const status = await invoke('get_recording_status');
      if (generation !== pollGeneration || left) return;
      applyStatus(status);
      // The recording ended elsewhere (another window stopped it): back to the options, and
      // the timer goes with it; a new start brings a new one.
      if (!state.recording) stopPolling();
    } catch (error) {
      console.error('Status poll error:', error);
    } finally {
      pollInFlight = false;
    }
  }

  function startPolling(): void {
    if (pollTimer !== null || left) return;
    pollTimer = setInterval(() => void pollOnce(), POLL_INTERVAL_MS);
  }

  function stopPolling(): void {
    pollGeneration++;
    if (pollTimer !== null) {
      clearInterval(pollTimer);
      pollTimer = null;
    }
  }

  function endWithFailure(failure: RecordingFailure): void {
    stopPolling();
    pendingFailure = null;
    state.recording = false;
    state.paused = false;
    state.elapsedSeconds = 0;
    state.frameCount = 0;
    const message = failure.path
      ? t('recorder.stopped', { error: failure.error })
      : t('recorder.startFailed', { error: failure.error });
    console.error('Recording failed:', failure.error);
    state.recordingError = message;
    onEnded({ message, path: failure.path });
  }

  function recordingFailed(payload: unknown): void {
    const failure = asFailure(payload);
    if (!failure) {
      console.error(`Ignored "${RECORDING_FAILED_EVENT}" without an error:`, payload);
      return;
    }
    if (left) return;
    if (state.starting || state.stopping) {
      pendingFailure = failure;
      return;
    }
    endWithFailure(failure);
  }

  // A recording started elsewhere (the command line, a hotkey, the tray): this view shows it
  // and offers its stop instead of a start that would be refused.
  function recordingStarted(): void {
    if (left || state.starting || state.stopping) return;
    state.recording = true;
    state.paused = false;
    state.recordingError = null;
    startPolling();
    void pollOnce();
  }

  async function listenForFailures(): Promise<void> {
    try {
      const unlistenFailures = await listen(RECORDING_FAILED_EVENT, recordingFailed);
      const unlistenStarts = await listen(RECORDING_STARTED_EVENT, recordingStarted);
      const unlisten = () => {
        unlistenFailures();
        unlistenStarts();
      };
      if (left) unlisten();
      else stopListening = unlisten;
    } catch (error) {
      console.error('Failed to listen to recording failures:', error);
    }
  }

  /** The view opened: devices, FFmpeg, and a recording that may already be running. */
  async function open(): Promise<void> {
    await listenForFailures();
    await loadDevices();
    await checkFfmpeg();
    const generation = pollGeneration;
    try {
      const status = await invoke('get_recording_status');
      if (generation !== pollGeneration || left) return;
      applyStatus(status);
      if (state.recording) startPolling();
    } catch (error) {
      console.error('Status poll error:', error);
    }
  }

  /** Downloads FFmpeg unless a download is running already. */
  async function download(): Promise<void> {
    if (state.downloading) return;
    state.downloading = true;
    state.downloadError = null;
    try {
      await invoke('download_ffmpeg');
      state.ffmpegInstalled = true;
      await checkFfmpeg();
    } catch (error) {
      console.error('FFmpeg download failed:', error);
      state.downloadError = shownError(error);
    } finally {
      state.downloading = false;
    }
  }

  /** Start recording. Answers the alert to show, or null. */
  async function start(): Promise<string | null> {
    if (state.starting || state.recording || state.downloading) return null;
    state.starting = true;
    state.recordingError = null;
    pendingFailure = null;
    try {
      if (!state.ffmpegInstalled) {
        await download();
        if (!state.ffmpegInstalled) return null; // the download error is on screen
      }
      let result: RecordingResult;
      try {
        result = await invoke('start_video_recording', {
          fullscreen: state.mode === 'fullscreen',
          withAudio: state.microphoneEnabled,
        });
      } catch (error) {
        console.error('Start recording error:', error);
        return t('recorder.launchError', { error: shownError(error) });
      }
      if (result.success) {
        // FFmpeg may have given up before this answer arrived.
        if (pendingFailure) {
          endWithFailure(pendingFailure);
          return null;
        }
        state.recording = true;
        state.elapsedSeconds = 0;
        state.frameCount = 0;
        startPolling();
        return null;
      }
      console.error('Failed to start recording:', result.error);
      return t('recorder.error', { error: result.error ?? '' });
    } finally {
      state.starting = false;
    }
  }

  /** Stop. Answers where to go on: the finished file, or the alert to show. */
  async function stop(): Promise<StopOutcome | null> {
    if (state.stopping) return null;
    state.stopping = true;
    stopPolling();
    try {
      const result = await invoke('stop_video_recording');
      state.recording = false;
      state.paused = false;
      // FFmpeg ended the recording by itself just before the stop came: that report tells
      // what happened, not the stop's "No recording in progress".
      if (pendingFailure) {
        endWithFailure(pendingFailure);
        return null;
      }
      if (result.success && result.path) return { path: result.path };
      console.error('Failed to stop recording:', result.error);
      return { alert: t('recorder.stopError', { error: result.error ?? '' }) };
    } catch (error) {
      console.error('Stop recording error:', error);
      state.recording = false;
      if (pendingFailure) {
        endWithFailure(pendingFailure);
        return null;
      }
      return { alert: t('recorder.stopError', { error: shownError(error) }) };
    } finally {
      state.stopping = false;
    }
  }

  /** Pause or resume. Answers the alert to show, or null. */
  async function pauseOrResume(): Promise<string | null> {
    if (!state.recording || state.pausing || state.stopping) return null;
    state.pausing = true;
    const resuming = state.paused;
    try {
      const result = await invoke(resuming ? 'resume_video_recording' : 'pause_video_recording');
      if (!result.success) {
        console.error('Pause or resume refused:', result.error);
        return t('recorder.error', { error: result.error ?? '' });
      }
      state.paused = !resuming;
      return null;
    } catch (error) {
      console.error('Pause or resume error:', error);
      return t('recorder.error', { error: shownError(error) });
    } finally {
      state.pausing = false;
    }
  }

  /** Cancel: the core deletes the partial file; nothing is shown on failure. */
  async function cancel(): Promise<void> {
    stopPolling();
    try {
      await invoke('cancel_video_recording');
    } catch (error) {
      console.error('Cancel recording error:', error);
    }
    state.recording = false;
    state.paused = false;
    state.elapsedSeconds = 0;
    state.frameCount = 0;
  }

  /** The view is going away: no timer may outlive it. */
  function leave(): void {
    left = true;
    stopPolling();
    stopListening?.();
    stopListening = null;
  }

  return {
    state,
    open,
    download,
    start,
    stop,
    pauseOrResume,
    cancel,
    leave,
  };
}

export type Recorder = ReturnType<typeof createRecorder>;
