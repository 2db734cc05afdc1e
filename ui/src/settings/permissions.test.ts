import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../platform';
import { RECHECK_AFTER_REQUEST_MS, usePermissions } from './permissions';

vi.mock('../platform', async () => ({ invoke: vi.fn(), errorText: (await import('../platform/errors')).errorText }));

const invokeMock = vi.mocked(invoke);

const allGranted = { screen_recording: true, accessibility: true, microphone: true, camera: true };

beforeEach(() => {
  invokeMock.mockReset();
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('usePermissions', () => {
  it('starts with every flag false and stores the answer of a check', async () => {
    const permissions = usePermissions();
    expect(Object.values(permissions.flags)).toEqual([false, false, false, false]);
    invokeMock.mockResolvedValueOnce({ ...allGranted, screen_recording: false });

    const checking = permissions.check();
    expect(permissions.checking.value).toBe(true);
    await checking;

    expect(invokeMock).toHaveBeenCalledWith('check_permissions');
    expect(permissions.checking.value).toBe(false);
    expect({ ...permissions.flags }).toEqual({ ...allGranted, screen_recording: false });
  });

  it.each([
    ['failed_check', () => Promise.reject('no tool')],
    ['null_answer', () => Promise.resolve(null)],
    ['non_boolean_flags', () => Promise.resolve({ screen_recording: 'yes', camera: 1 })],
  ])('%s keeps the old flags', async (_name, answer) => {
    const permissions = usePermissions();
    invokeMock.mockResolvedValueOnce(allGranted);
    await permissions.check();
    invokeMock.mockImplementationOnce(answer);

    await permissions.check();

    expect({ ...permissions.flags }).toEqual(allGranted);
    expect(permissions.checking.value).toBe(false);
  });

  it('logs a failed check', async () => {
    invokeMock.mockRejectedValueOnce('no tool');
    await usePermissions().check();
    expect(console.error).toHaveBeenCalledWith('Failed to check permissions:', 'no tool');
  });

  it('a request opens the settings page and checks again two seconds later', async () => {
    const permissions = usePermissions();
    invokeMock.mockResolvedValueOnce(true).mockResolvedValueOnce(allGranted);

    await permissions.request('microphone');
    expect(invokeMock).toHaveBeenCalledWith('request_permission', { permissionType: 'microphone' });

    vi.advanceTimersByTime(RECHECK_AFTER_REQUEST_MS - 1);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(invokeMock).toHaveBeenLastCalledWith('check_permissions');
    expect({ ...permissions.flags }).toEqual(allGranted);
  });

  it('a refused request is logged and checks nothing again', async () => {
    const permissions = usePermissions();
    invokeMock.mockRejectedValueOnce('Unknown permission type: network');

    await permissions.request('camera');
    await vi.advanceTimersByTimeAsync(RECHECK_AFTER_REQUEST_MS * 2);

    expect(console.error).toHaveBeenCalledWith('Failed to request permission:', 'Unknown permission type: network');
    expect(invokeMock).toHaveBeenCalledTimes(1);
  });

  it('a closed window drops the pending re-check', async () => {
    const permissions = usePermissions();
    invokeMock.mockResolvedValueOnce(true);

    await permissions.request('screen_recording');
    permissions.dispose();
    await vi.advanceTimersByTimeAsync(RECHECK_AFTER_REQUEST_MS * 2);

    expect(invokeMock).toHaveBeenCalledTimes(1);
  });
});
