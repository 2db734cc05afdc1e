import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { CORE_ERROR_PREFIXES, CORE_ERRORS, shownError, signInFailure, uploadFailure } from './failureText';

const CORE_DIR = path.resolve(__dirname, '../../../src/core');

afterEach(() => {
  setLanguage('ru');
});

describe('a failed sign-in', () => {
  it.each([
    [
      'the server\'s sentence from an OAuth answer',
      'Login failed: 401 Unauthorized - {"error":"invalid_grant","error_description":"Invalid credentials"}',
      'Не удалось войти: Invalid credentials',
    ],
    ['a "message" field', 'Login failed: 422 Unprocessable Entity - {"message":"Account is locked"}', 'Не удалось войти: Account is locked'],
    ['a nested list of errors', 'Login failed: 400 Bad Request - {"errors":[{"detail":"E-mail is not confirmed"}]}', 'Не удалось войти: E-mail is not confirmed'],
    ['only a code, refused as unauthorized', 'Login failed: 401 Unauthorized - {"error":"invalid_grant"}', 'Неверный email или пароль'],
    ['an empty body, refused as a bad request', 'Login failed: 400 Bad Request - ', 'Неверный email или пароль'],
    [
      'a server error page',
      'Login failed: 500 Internal Server Error - <!DOCTYPE html><html><body><h1>Oops</h1></body></html>',
      'Сервер не смог выполнить вход (ошибка 500). Попробуйте позже.',
    ],
    ['a sentence from the core, as it is', 'Network error: Connection refused', 'Network error: Connection refused'],
    ['a sentence in the user\'s language, as it is', 'Неверный пароль', 'Неверный пароль'],
    ['no words at all', '', 'Не удалось войти. Попробуйте ещё раз.'],
    ['a JSON answer with no status and no sentence', '{"ok":false}', 'Не удалось войти. Попробуйте ещё раз.'],
  ])('%s', (_name, raw, shown) => {
    expect(signInFailure(raw)).toBe(shown);
  });

  it('never shows JSON or markup, in either language', () => {
    const raws = [
      'Login failed: 401 Unauthorized - {"error":"invalid_grant"}',
      'Login failed: 503 Service Unavailable - <html>down</html>',
      '{"ok":false}',
    ];
    for (const language of ['ru', 'en'] as const) {
      setLanguage(language);
      for (const raw of raws) expect(signInFailure(raw)).not.toMatch(/[{}<>]/);
    }
  });

  it('null and undefined read as no words', () => {
    expect(signInFailure(null)).toBe('Не удалось войти. Попробуйте ещё раз.');
    expect(signInFailure(undefined)).toBe('Не удалось войти. Попробуйте ещё раз.');
  });
});

describe('a failed upload', () => {
  it.each([
    ['signed out', 'Not authenticated', 'Войдите в аккаунт, чтобы загружать снимки'],
    ['the server\'s sentence', 'Failed to upload file: 413 Payload Too Large - {"message":"File exceeds 50 MB"}', 'Не удалось загрузить снимок: File exceeds 50 MB'],
    ['an HTML page', 'Failed to init upload: 502 Bad Gateway - <html><body>nginx</body></html>', 'Не удалось загрузить снимок (ошибка сервера 502)'],
    ['a JSON answer without a sentence or status', '{"status":"error"}', 'Не удалось загрузить снимок'],
    ['a core sentence that merely holds braces', 'invalid args `{}` for command `upload_file`: missing', 'invalid args `{}` for command `upload_file`: missing'],
    ['no words', '', 'Не удалось загрузить снимок'],
  ])('%s', (_name, raw, shown) => {
    expect(uploadFailure(raw)).toBe(shown);
  });
});

describe('a failure the core answers, as a window shows it', () => {
  it.each([
    ['ru', 'Recording already in progress', 'Запись уже идёт'],
    ['en', 'Recording already in progress', 'A recording is already in progress'],
    ['ru', 'Video file not found or empty after recording', 'Файл записи не создан или пуст'],
    ['ru', 'Failed to start ffmpeg: No such file or directory', 'Не удалось запустить FFmpeg: No such file or directory'],
    ['en', 'Failed to unpack ffmpeg: bad zip', 'Could not unpack FFmpeg: bad zip'],
    ['ru', '  Upload cancelled\n', 'Загрузка отменена'],
    // Failures it does not know pass as they came, thrown ones by their message.
    ['ru', 'Something new went wrong', 'Something new went wrong'],
    ['ru', new Error('Network error: Connection refused'), 'Network error: Connection refused'],
    // A known failure inside a longer text is not that failure.
    ['en', 'Upload cancelled by the server', 'Upload cancelled by the server'],
    ['ru', 'toString', 'toString'],
  ])('%s: %j', (language, raw, shown) => {
    setLanguage(language);
    expect(shownError(raw)).toBe(shown);
  });

  it('knows only failures the core really answers, word for word', () => {
    const sources = readdirSync(CORE_DIR, { recursive: true, encoding: 'utf8' })
      .filter((name) => name.endsWith('.cpp'))
      .map((name) => readFileSync(path.join(CORE_DIR, name), 'utf8'))
      .join('\n');
    for (const text of [...Object.keys(CORE_ERRORS), ...CORE_ERROR_PREFIXES.map(([prefix]) => prefix)]) {
      expect(sources, text).toContain(`"${text}`);
    }
  });
});
