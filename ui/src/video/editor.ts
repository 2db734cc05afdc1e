// The video editor view's state and actions: the recorded file as a local-file URL, playback
// driven through the page's media element, the upload with its transfer progress, the link
// actions, saving a copy, deleting the file, and the window's size while the view is shown.
//
// Like the recorder, it lives as long as one view and shows nothing itself: confirmations and
// navigation are the view's; failures land in `error` (the error panel) or `notice` (a line
// under the actions, for saving and deleting, which leave the video playable).

import { shownError } from '../shell/failureText';
import { reactive } from 'vue';
import { t } from '../i18n';
import {
  clipboard,
  dialog,
  fileOps,
  fileUrl,
  invoke,
  listen,
  notify,
  opener,
  windows,
  type Unlisten,
} from '../platform';
import type { UploadResult } from '../platform';

export const SKIP_SECONDS = 5;
export const EDITOR_SIZE = { width: 500, height: 600 } as const;
export const RECORDER_SIZE = { width: 400, height: 360 } as const;
export const UPLOAD_PROGRESS_EVENT = 'upload-progress';


/** The media element as the editor drives it; an HTMLVideoElement is one. */
export interface Player {
  currentTime: number;
  readonly duration: number;
  play(): Promise<void> | void;
  pause(): void;
}

/** What the core reports while `upload_file` sends a file. */
export interface UploadProgress {
  filePath: string;
  sent: number;
  total: number;
  percent: number;
}


/** Whole percent 0 … 100 of one progress report, or null when it says nothing usable. */
export function progressPercent(progress: Partial<UploadProgress>): number | null {
  let percent = Number(progress.percent);
  if (!Number.isFinite(percent)) {
    const sent = Number(progress.sent);
    const total = Number(progress.total);
    if (!Number.isFinite(sent) || !Number.isFinite(total) || total <= 0) return null;
    percent = (sent / total) * 100;
  }
  return Math.floor(Math.min(100, Math.max(0, percent)));
}

function knownDuration(duration: number): boolean {
  return Number.isFinite(duration) && duration > 0;
}

/**
 * Whether a path names a file directly inside a "ravo/recording" folder, with no "." or ".."
 * step on the way. The host decides where the recording directory really is and refuses
 * anything else; this only keeps the page from asking for a deletion it must never make.
 */
export function isRecordingPath(path: string): boolean {
  if (!path.startsWith('/')) return false;
  const steps = path.split('/').slice(1);
  if (steps.some((step) => step === '' || step === '.' || step === '..')) return false;
  return steps.length >= 3 && steps[steps.length - 3] === 'ravo' && steps[steps.length - 2] === 'recording';
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

async function quietly(what: string, action: () => Promise<unknown>): Promise<void> {
  try {
    await action();
  } catch (error) {
    console.error(what, error);
  }
}

/** The settings' switches for what follows an upload, read when the link comes. */
export interface LinkSwitches {
  /** The "copy the link after uploading" setting. */
  autoCopyLink(): boolean;
  /** The "show notifications" setting. */
  showNotifications(): boolean;
}

const ALL_ON: LinkSwitches = { autoCopyLink: () => true, showNotifications: () => true };

export function createVideoEditor(path: string, switches: LinkSwitches = ALL_ON) {
  const state = reactive({
    filePath: '',
    fileUrl: '',
    playing: false,
    currentTime: 0,
    duration: 0,
    loading: true,
    uploading: false,
    uploadPercent: 0,
    link: '',
    error: '',
    notice: '',
    saving: false,
  });

  let player: Player | null = null;
  let unlistenProgress: Unlisten | null = null;

  // Decided before the first render: the view must never hand the player an empty source,
  // whose load failure would hide why the file is missing.
  if (path) {
    try {
      state.fileUrl = fileUrl(path);
      state.filePath = path;
    } catch {
      // Only absolute paths become URLs; anything else cannot be a recording of ours.
    }
  }
  if (!state.filePath) state.error = t('video.notFound');

  function stopListening(): void {
    unlistenProgress?.();
    unlistenProgress = null;
  }

  /** The view opened: the window grows for the player. */
  async function open(): Promise<void> {
    console.log('VideoEditor mounted, path:', path);
    if (state.fileUrl) console.log('Video source URL:', state.fileUrl);
    try {
      await windows.setSize(EDITOR_SIZE.width, EDITOR_SIZE.height);
      await windows.center();
    } catch (error) {
      console.error('Failed to resize window:', error);
    }
  }

  function attach(element: Player | null): void {
    player = element;
  }

  function metadataLoaded(): void {
    state.loading = false;
    durationChanged();
  }

  function durationChanged(): void {
    if (player && knownDuration(player.duration)) state.duration = player.duration;
  }

  function timeUpdated(): void {
    if (player) state.currentTime = player.currentTime;
  }

  function ended(): void {
    state.playing = false;
  }

  /** A playback failure replaces the editor with the error panel. */
  function mediaFailed(message?: string | null): void {
    console.error('Video error:', message);
    state.error = t('video.loadError', { error: message || t('video.unknownError') });
    state.loading = false;
    state.playing = false;
  }

  async function togglePlay(): Promise<void> {
    if (!player) return;
    if (state.playing) {
      player.pause();
      state.playing = false;
      return;
    }
    state.playing = true;
    try {
      await player.play();
    } catch (error) {
      // Refused or interrupted (by a pause, say): the media element stays paused.
      console.error('Video error:', error);
      state.playing = false;
    }
  }

  function seekTo(seconds: number): void {
    if (!player || !knownDuration(state.duration)) return;
    const target = Math.min(state.duration, Math.max(0, seconds));
    player.currentTime = target;
    state.currentTime = target;
  }

  /** ±5 s from where the player is, kept inside the video. */
  function skip(seconds: number): void {
    seekTo(state.currentTime + seconds);
  }

  /** A click on the bar at `fraction` of its width; ignored until the duration is known. */
  function seekToFraction(fraction: number): void {
    if (!Number.isFinite(fraction)) return;
    seekTo(Math.min(1, Math.max(0, fraction)) * state.duration);
  }

  /** Current time ÷ duration, 0 … 1, for the bar. */
  function progress(): number {
    if (!knownDuration(state.duration)) return 0;
    return Math.min(1, Math.max(0, state.currentTime / state.duration));
  }

  /**
   * The link after an upload (`copy` as the settings say) or after "Copy" (always): on the
   * clipboard, and in a notification unless notifications are off. A link left off the
   * clipboard is the notification's text, so the user still sees it.
   */
  async function announceLink(title: string, copy: boolean): Promise<void> {
    if (copy) await quietly('Failed to copy the link:', () => clipboard.writeText(state.link));
    if (!switches.showNotifications()) return;
    const body = copy ? t('video.linkCopied') : state.link;
    await quietly('Failed to show a notification:', () => notify({ title, body }));
  }

  /** Upload: the percent follows the core's progress reports for this file. */
  async function upload(): Promise<void> {
    if (state.uploading || !state.filePath) return;
    state.uploading = true;
    state.uploadPercent = 0;
    state.error = '';
    try {
      stopListening();
      // Listening starts before the command so that no early report is missed.
      try {
        unlistenProgress = await listen<UploadProgress>(UPLOAD_PROGRESS_EVENT, (payload) => {
          if (!payload || payload.filePath !== state.filePath) return; // another window's upload
          const percent = progressPercent(payload);
          if (percent !== null && percent > state.uploadPercent) state.uploadPercent = percent;
        });
      } catch (error) {
        console.error('Upload progress is not available:', error);
      }
      let result: UploadResult;
      try {
        result = await invoke('upload_file', { filePath: state.filePath });
      } catch (error) {
        console.error('Upload error:', error);
        state.error = t('video.uploadError', { error: shownError(error) });
        return;
      } finally {
        stopListening();
        state.uploadPercent = 100;
      }
      if (result.success && result.link) {
        state.link = result.link;
        await announceLink(t('video.uploaded'), switches.autoCopyLink());
      } else {
        state.error = result.error || t('video.uploadFailed');
      }
    } finally {
      state.uploading = false;
    }
  }

  /** Copy: the link again, with its notification. */
  async function copyLink(): Promise<void> {
    if (state.link) await announceLink(t('video.copied'), true);
  }

  /** Open: the uploaded file's page in the browser. */
  async function openLink(): Promise<void> {
    if (state.link) await quietly('Failed to open the link:', () => opener.openUrl(state.link));
  }

  /** Save: a copy of the video where the user chooses. */
  async function save(): Promise<void> {
    if (!state.filePath || state.saving) return;
    console.log('Save locally:', state.filePath);
    state.notice = '';
    state.saving = true;
    try {
      const target = await dialog.save({
        defaultPath: baseName(state.filePath),
        filters: [{ name: t('video.saveFilter'), extensions: ['mp4'] }],
      });
      if (!target) return;
      await fileOps.copy(state.filePath, target);
      await quietly('Failed to show a notification:', () => notify({ title: t('video.saved'), body: target }));
    } catch (error) {
      console.error('Failed to save the video:', error);
      state.notice = t('video.saveFailed', { error: shownError(error) });
    } finally {
      state.saving = false;
    }
  }

  /**
   * Deletes the recording once the user has confirmed. Answers whether it is gone; when it is
   * not, the reason is in `notice` and the video stays.
   */
  async function remove(): Promise<boolean> {
    if (!state.filePath) return false;
    state.notice = '';
    if (!isRecordingPath(state.filePath)) {
      state.notice = t('video.deleteOutside');
      return false;
    }
    player?.pause();
    state.playing = false;
    try {
      await fileOps.remove(state.filePath);
      console.log('Video deleted:', state.filePath);
      return true;
    } catch (error) {
      console.error('Failed to delete the video:', error);
      state.notice = t('video.deleteFailed', { error: shownError(error) });
      return false;
    }
  }

  /** New and record again: the window back to the recorder's size. */
  async function newRecording(): Promise<void> {
    try {
      await windows.setSize(RECORDER_SIZE.width, RECORDER_SIZE.height);
    } catch (error) {
      console.error('Failed to resize window:', error);
    }
  }

  function leave(): void {
    stopListening();
    player?.pause();
    player = null;
  }

  return {
    state,
    open,
    attach,
    metadataLoaded,
    durationChanged,
    timeUpdated,
    ended,
    mediaFailed,
    togglePlay,
    skip,
    seekToFraction,
    progress,
    upload,
    copyLink,
    openLink,
    save,
    remove,
    newRecording,
    leave,
  };
}

export type VideoEditor = ReturnType<typeof createVideoEditor>;
