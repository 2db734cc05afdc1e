// The permissions tab's state: the four consents as the core last reported them, a check
// under way, and requests that open the system's settings page and look again a little later.

import { reactive, ref } from 'vue';
import { t } from '../i18n';
import { invoke } from '../platform';

export type PermissionType = 'screen_recording' | 'microphone' | 'camera' | 'accessibility';

export type PermissionFlags = Record<PermissionType, boolean>;

/** How long after a request the consents are checked again: time for the user to act. */
export const RECHECK_AFTER_REQUEST_MS = 2000;

export interface PermissionRow {
  type: PermissionType;
  name: string;
  /** Badge text while the consent is missing. */
  missing: string;
  /** Badge colour while it is missing (a granted one is always green). */
  missingTone: 'red' | 'yellow';
  hint: string;
  /** Style of the request button. */
  button: 'primary' | 'secondary';
}

// Texts are read when shown, so the tab follows the page's language.
function row(
  type: PermissionType,
  key: string,
  required: boolean,
): PermissionRow {
  return {
    type,
    get name() {
      return t(`settings.permissions.${key}`);
    },
    get missing() {
      return t(required ? 'settings.permissions.required' : 'settings.permissions.optional');
    },
    missingTone: required ? 'red' : 'yellow',
    get hint() {
      return t(`settings.permissions.${key}Hint`);
    },
    button: required ? 'primary' : 'secondary',
  };
}

export const PERMISSION_ROWS: readonly PermissionRow[] = [
  row('screen_recording', 'screenRecording', true),
  row('microphone', 'microphone', false),
  row('camera', 'camera', false),
  row('accessibility', 'accessibility', false),
];

const TYPES: readonly PermissionType[] = PERMISSION_ROWS.map((row) => row.type);

export function usePermissions() {
  const flags = reactive<PermissionFlags>({
    screen_recording: false,
    accessibility: false,
    microphone: false,
    camera: false,
  });
  const checking = ref(false);

  async function check(): Promise<void> {
    checking.value = true;
    try {
      const answer = await invoke('check_permissions');
      // Only the four known flags are taken, and only when they are booleans, so a strange
      // answer cannot put a non-boolean into a badge.
      for (const type of TYPES) {
        const value = answer?.[type];
        if (typeof value === 'boolean') flags[type] = value;
      }
    } catch (error) {
      console.error('Failed to check permissions:', error);
    } finally {
      checking.value = false;
    }
  }

  const timers = new Set<ReturnType<typeof setTimeout>>();

  async function request(type: PermissionType): Promise<void> {
    try {
      await invoke('request_permission', { permissionType: type });
    } catch (error) {
      console.error('Failed to request permission:', error);
      return;
    }
    const timer = setTimeout(() => {
      timers.delete(timer);
      void check();
    }, RECHECK_AFTER_REQUEST_MS);
    timers.add(timer);
  }

  /** Drops the pending re-checks; the window is going away. */
  function dispose(): void {
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
  }

  return { flags, checking, check, request, dispose };
}
