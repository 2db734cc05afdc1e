import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILD_INFO } from '../build-info';
import { invoke } from '../platform';
import { checkFailed, downloadFailed, installFailed, updateView, useUpdates, type UpdateStatus } from './updates';

vi.mock('../platform', async () => ({ invoke: vi.fn(), errorText: (await import('../platform/errors')).errorText }));

const invokeMock = vi.mocked(invoke);

const info = { version: '5.0.2', critical: false, link: 'http://127.0.0.1:1/u.zip', md5: 'ab' };

function status(over: Partial<UpdateStatus>): UpdateStatus {
  return {
    currentVersion: '5.0.1',
    state: 'upToDate',
    update: null,
    downloadedPath: null,
    checkUrl: 'http://127.0.0.1:1/beta/current_version_linux',
    message: 'Нет доступных обновлений',
    ...over,
  };
}

const available = status({ state: 'available', update: info, message: 'Доступно обновление' });
const downloaded = status({
  state: 'downloaded',
  update: info,
  downloadedPath: '/home/u/.config/ravo/update/update.zip',
  message: 'Обновление загружено',
});

beforeEach(() => {
  invokeMock.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('updateView', () => {
  it.each([
    ['nothing_checked_yet', null, { download: null, install: null, message: null }],
    ['up_to_date', status({}), { download: null, install: null, message: 'Нет доступных обновлений' }],
    ['available', available, { download: 'Скачать v5.0.2', install: null, message: 'Доступно обновление' }],
    ['available_without_update', status({ state: 'available', message: '' }), { download: 'Скачать', install: null, message: null }],
    ['available_without_version', status({ state: 'available', update: { version: '' } }), { download: 'Скачать', install: null, message: 'Нет доступных обновлений' }],
    ['downloaded', downloaded, { download: null, install: 'Установить v5.0.2', message: 'Обновление загружено' }],
    ['error_keeps_update_but_offers_nothing', status({ state: 'error', update: info, message: installFailed() }), { download: null, install: null, message: installFailed() }],
  ])('%s', (_name, stored, view) => {
    expect(updateView(stored)).toEqual(view);
  });
});

describe('useUpdates', () => {
  it.each([
    ['check_available', 'check', 'check_for_updates', available],
    ['check_downloaded', 'check', 'check_for_updates', downloaded],
    ['download_done', 'download', 'download_latest_update', downloaded],
  ] as const)('%s stores the answer of the command', async (_name, action, command, answer) => {
    invokeMock.mockResolvedValueOnce(answer);
    const updates = useUpdates();

    await updates[action]();

    expect(invokeMock).toHaveBeenCalledWith(command);
    expect(updates.status.value).toEqual(answer);
    expect(updates.busy.value).toBe(false);
  });

  it.each([
    ['check', 'Failed to check updates:', checkFailed()],
    ['download', 'Failed to download update:', downloadFailed()],
  ] as const)('a failed %s stores an error status without the update', async (action, logText, message) => {
    const updates = useUpdates();
    updates.status.value = available;
    invokeMock.mockRejectedValueOnce('MD5 mismatch: expected ab, got cd');

    await updates[action]();

    expect(console.error).toHaveBeenCalledWith(logText, 'MD5 mismatch: expected ab, got cd');
    expect(updates.status.value).toEqual({
      currentVersion: BUILD_INFO.version,
      state: 'error',
      update: null,
      downloadedPath: null,
      checkUrl: '',
      message,
    });
    // A failed check offers no download button.
    expect(updateView(updates.status.value)).toEqual({ download: null, install: null, message });
  });

  it('a failed installation keeps what the previous status knew of the update', async () => {
    const updates = useUpdates();
    updates.status.value = downloaded;
    invokeMock.mockRejectedValueOnce('update.zip не найден');

    await updates.install();

    expect(invokeMock).toHaveBeenCalledWith('install_downloaded_update');
    expect(console.error).toHaveBeenCalledWith('Failed to install update:', 'update.zip не найден');
    expect(updates.status.value).toEqual({
      currentVersion: BUILD_INFO.version,
      state: 'error',
      update: info,
      downloadedPath: downloaded.downloadedPath,
      checkUrl: downloaded.checkUrl,
      message: installFailed(),
    });
  });

  it('a failed installation with no status before stores empty fields', async () => {
    const updates = useUpdates();
    invokeMock.mockRejectedValueOnce('boom');

    await updates.install();

    expect(updates.status.value).toMatchObject({ update: null, downloadedPath: null, checkUrl: '', message: installFailed() });
  });

  it('a successful installation leaves the status as it was', async () => {
    const updates = useUpdates();
    updates.status.value = downloaded;
    invokeMock.mockResolvedValueOnce(null);

    await updates.install();

    expect(updates.status.value).toEqual(downloaded);
  });

  it('one action at a time: the shared busy flag holds off the others until the first ends', async () => {
    let answer!: (value: unknown) => void;
    invokeMock.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const updates = useUpdates();

    const checking = updates.check();
    expect(updates.busy.value).toBe(true);
    await updates.download();
    await updates.install();
    expect(invokeMock).toHaveBeenCalledTimes(1);

    answer(available);
    await checking;
    expect(updates.busy.value).toBe(false);
    expect(updates.status.value).toEqual(available);
  });

  it('clears the busy flag after a failure too', async () => {
    invokeMock.mockRejectedValueOnce('offline');
    const updates = useUpdates();
    await updates.check();
    expect(updates.busy.value).toBe(false);
  });
});
