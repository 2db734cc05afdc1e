// Failures as a person reads them. The core passes a refusing server's answer on as it came
// ("Login failed: 401 Unauthorized - {"error":"invalid_grant",...}"); a window shows the
// server's own sentence from it, or one of ours, and never the raw JSON or HTML.

import { t } from '../i18n';
import { errorText } from '../platform/errors';

// The fields servers put their sentence in, most specific first.
const MESSAGE_FIELDS = ['error_description', 'message', 'error_message', 'detail', 'description', 'msg', 'error', 'errors'];

// "invalid_grant", "E_AUTH": a code for programs, not a sentence for people.
const CODE = /^[A-Za-z0-9_.:-]+$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function sentenceIn(value: unknown, depth: number): string | null {
  if (depth > 3) return null;
  if (typeof value === 'string') {
    const text = value.trim();
    return text !== '' && !CODE.test(text) ? text : null;
  }
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = sentenceIn(item, depth + 1);
      if (found) return found;
    }
    return null;
  }
  if (!isRecord(value)) return null;
  for (const field of MESSAGE_FIELDS) {
    const found = sentenceIn(value[field], depth + 1);
    if (found) return found;
  }
  return null;
}

/** The server's own sentence in a failure text that quotes a JSON answer, if it has one. */
export function serverMessage(raw: string): string | null {
  const start = raw.indexOf('{');
  if (start < 0) return null;
  try {
    return sentenceIn(JSON.parse(raw.slice(start)), 0);
  } catch {
    return null;
  }
}

/** The HTTP status a failure text names ("…: 401 Unauthorized - …"), if it names one. */
export function failureStatus(raw: string): number | null {
  const match = /:\s([1-5]\d\d)\b/.exec(raw);
  return match ? Number(match[1]) : null;
}

/** Whether a text carries a quoted server answer (JSON or HTML) rather than a sentence. */
function quotesAnswer(raw: string): boolean {
  if (/<(?:!doctype|html|body|head)\b/i.test(raw)) return true;
  const start = raw.search(/[{[]/);
  if (start < 0) return false;
  try {
    JSON.parse(raw.slice(start));
    return true;
  } catch {
    return false;
  }
}

/** A failed sign-in as one sentence. */
export function signInFailure(raw: string | null | undefined): string {
  const text = (raw ?? '').trim();
  if (text === '') return t('login.failed');
  const message = serverMessage(text);
  if (message) return t('login.failedBecause', { reason: message });
  const status = failureStatus(text);
  if (status === 400 || status === 401 || status === 403) return t('login.wrongCredentials');
  if (status !== null) return t('login.serverFailed', { status });
  return quotesAnswer(text) ? t('login.failed') : text;
}

/** The core's refusal of an upload when nobody is signed in. */
export const NOT_AUTHENTICATED = 'Not authenticated';

/** A failed upload as one sentence. */
export function uploadFailure(raw: string | null | undefined): string {
  const text = (raw ?? '').trim();
  if (text === '') return t('editor.uploadFailed');
  if (text === NOT_AUTHENTICATED) return t('editor.signedOut');
  const message = serverMessage(text);
  if (message) return t('editor.uploadFailedBecause', { reason: message });
  const status = failureStatus(text);
  if (quotesAnswer(text)) return status !== null ? t('editor.uploadFailedStatus', { status }) : t('editor.uploadFailed');
  return text;
}

// The core's failures that reach a window, in the window's language. The core answers in
// English (its log lines and the command line stay English); a failure it adds a detail to
// keeps the detail as it came.
export const CORE_ERRORS: Record<string, string> = {
  'Recording already in progress': 'common.coreErrors.alreadyRecording',
  'No recording in progress': 'common.coreErrors.notRecording',
  'Region selection cancelled or failed': 'common.coreErrors.regionCancelled',
  'Upload cancelled': 'common.coreErrors.uploadCancelled',
  'Video file not created or empty': 'common.coreErrors.videoEmpty',
  'Video file not found or empty after recording': 'common.coreErrors.videoEmpty',
  'No custom uploader is chosen': 'common.coreErrors.noUploaderChosen',
  'Checksum mismatch': 'common.coreErrors.checksumMismatch',
  [NOT_AUTHENTICATED]: 'common.coreErrors.signedOut',
};
export const CORE_ERROR_PREFIXES: [string, string][] = [
  ['Failed to start ffmpeg: ', 'common.coreErrors.ffmpegStart'],
  ['Failed to unpack ffmpeg: ', 'common.coreErrors.ffmpegUnpack'],
  ['Invalid port: ', 'common.coreErrors.invalidPort'],
];

/** A failure as a window shows it: the core's known failures in the page's language. */
export function shownError(error: unknown): string {
  const text = errorText(error).trim();
  const key = Object.hasOwn(CORE_ERRORS, text) ? CORE_ERRORS[text] : undefined;
  if (key) return t(key);
  for (const [prefix, prefixKey] of CORE_ERROR_PREFIXES) {
    if (text.startsWith(prefix)) return t(prefixKey, { detail: text.slice(prefix.length) });
  }
  return text;
}
