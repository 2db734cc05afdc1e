// The SFTP form's view of the server's host key: asked of the core once the host and port
// have stopped changing, so that typing a host name does not open a connection per letter.

import { shownError } from '../shell/failureText';
import { onBeforeUnmount, ref, watch } from 'vue';
import { invoke, type SftpHostKey } from '../platform';

/** The server the form names, or null while the form names none. */
export interface HostKeyTarget {
  host: string;
  port: number;
}

export interface HostKeyAnswer extends SftpHostKey {
  host: string;
  port: number;
}

/** How long the host and port must stay unchanged before the core is asked. */
export const HOST_KEY_DELAY_MS = 600;

/** The fingerprint without a leading "SHA256:", so that the text never doubles the prefix. */
export function bareFingerprint(fingerprint: string): string {
  return fingerprint.replace(/^SHA256:/, '');
}

export function useSftpHostKey(target: () => HostKeyTarget | null) {
  const answer = ref<HostKeyAnswer | null>(null);
  const error = ref('');
  const busy = ref(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Answers to an older host arrive after newer ones when a server is slow; only the last
  // question's answer is shown.
  let asked = 0;

  async function check(wanted: HostKeyTarget): Promise<void> {
    const serial = ++asked;
    busy.value = true;
    try {
      const key = await invoke('sftp_host_key', { host: wanted.host, port: wanted.port });
      if (serial !== asked) return;
      answer.value = { ...key, fingerprint: bareFingerprint(key.fingerprint), host: wanted.host, port: wanted.port };
      error.value = '';
    } catch (failure) {
      if (serial !== asked) return;
      answer.value = null;
      error.value = shownError(failure);
    } finally {
      if (serial === asked) busy.value = false;
    }
  }

  function schedule(wanted: HostKeyTarget | null): void {
    clearTimeout(timer);
    asked++;
    answer.value = null;
    error.value = '';
    busy.value = false;
    if (!wanted) return;
    timer = setTimeout(() => void check(wanted), HOST_KEY_DELAY_MS);
  }

  // Watched as one text so that only a change of host or port asks again.
  watch(
    () => {
      const wanted = target();
      return wanted && wanted.host.trim() ? JSON.stringify([wanted.host.trim(), wanted.port]) : '';
    },
    (key) => {
      const parsed = key ? (JSON.parse(key) as [string, number]) : null;
      schedule(parsed ? { host: parsed[0], port: parsed[1] } : null);
    },
    { immediate: true },
  );

  /** Adds the shown unknown key to the known hosts, then asks again to show the outcome. */
  async function trust(): Promise<void> {
    const shown = answer.value;
    if (!shown || shown.state !== 'unknown') return;
    busy.value = true;
    try {
      await invoke('trust_sftp_host_key', { host: shown.host, port: shown.port, fingerprint: shown.fingerprint });
    } catch (failure) {
      error.value = shownError(failure);
      busy.value = false;
      return;
    }
    await check({ host: shown.host, port: shown.port });
  }

  onBeforeUnmount(() => clearTimeout(timer));

  return { answer, error, busy, trust };
}
