// The footer's update controls: check, download and install through the core, one at a time,
// and what the footer shows for the last status.

import { ref } from 'vue';
import { BUILD_INFO } from '../build-info';
import { t } from '../i18n';
import { invoke } from '../platform';

/** One offered update as the core describes it. */
export interface UpdateInfo {
  version: string;
  critical?: boolean;
  link?: string;
  md5?: string;
}

/** "error" is the window's own: the core never answers it. */
export type UpdateState = 'upToDate' | 'available' | 'downloaded' | 'error';

/** What `check_for_updates` and `download_latest_update` answer. */
export interface UpdateStatus {
  currentVersion: string;
  state: UpdateState;
  update: UpdateInfo | null;
  downloadedPath: string | null;
  checkUrl: string;
  /** Shown to the user unchanged. */
  message: string;
}

// The window's own failure texts, in the language of the moment of the failure.
export const checkFailed = (): string => t('settings.updates.checkFailed');
export const downloadFailed = (): string => t('settings.updates.downloadFailed');
export const installFailed = (): string => t('settings.updates.installFailed');

/**
 * The status the window stores when an action failed. Only a failed installation keeps what
 * the previous status knew of the update, so the user can try installing again.
 */
export function errorStatus(message: string, keepFrom: UpdateStatus | null = null): UpdateStatus {
  return {
    currentVersion: BUILD_INFO.version,
    state: 'error',
    update: keepFrom?.update ?? null,
    downloadedPath: keepFrom?.downloadedPath ?? null,
    checkUrl: keepFrom?.checkUrl ?? '',
    message,
  };
}

/** What the footer offers after the check button for a stored status. */
export interface UpdateView {
  /** Text of the blue download button, or null when it is not shown. */
  download: string | null;
  /** Text of the green install button, or null when it is not shown. */
  install: string | null;
  /** Grey text after the buttons, or null. */
  message: string | null;
}

function withVersion(label: string, update: UpdateInfo | null | undefined): string {
  return update?.version ? `${label} v${update.version}` : label;
}

export function updateView(status: UpdateStatus | null): UpdateView {
  return {
    download: status?.state === 'available' ? withVersion(t('settings.updates.download'), status.update) : null,
    install: status?.state === 'downloaded' ? withVersion(t('settings.updates.install'), status.update) : null,
    message: status?.message ? status.message : null,
  };
}

export function checkButtonLabel(busy: boolean): string {
  return t(busy ? 'settings.updates.checking' : 'settings.updates.check');
}

function asStatus(value: unknown): UpdateStatus | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as UpdateStatus) : null;
}

/** The footer's state: the last status and the busy flag shared by the three buttons. */
export function useUpdates() {
  const status = ref<UpdateStatus | null>(null);
  const busy = ref(false);

  async function run(action: () => Promise<void>): Promise<void> {
    // The buttons are disabled while busy; this also holds off a second press that arrives
    // before the page has re-rendered.
    if (busy.value) return;
    busy.value = true;
    try {
      await action();
    } finally {
      busy.value = false;
    }
  }

  const check = () =>
    run(async () => {
      try {
        status.value = asStatus(await invoke('check_for_updates'));
      } catch (error) {
        console.error('Failed to check updates:', error);
        status.value = errorStatus(checkFailed());
      }
    });

  const download = () =>
    run(async () => {
      try {
        status.value = asStatus(await invoke('download_latest_update'));
      } catch (error) {
        console.error('Failed to download update:', error);
        status.value = errorStatus(downloadFailed());
      }
    });

  // Success needs nothing here: the core quits to let the installer run.
  const install = () =>
    run(async () => {
      try {
        await invoke('install_downloaded_update');
      } catch (error) {
        console.error('Failed to install update:', error);
        status.value = errorStatus(installFailed(), status.value);
      }
    });

  return { status, busy, check, download, install };
}
