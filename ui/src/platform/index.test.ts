import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeFakeHost, outcome, type FakeHost } from './fakeHost';
import { NO_BRIDGE_ERROR, invoke, listen, log, service, windows } from './index';

// The transport carries any command name; the typed map is for the app's own calls.
const untypedInvoke = invoke as unknown as (command: string, args?: object) => Promise<unknown>;

let host: FakeHost;

beforeEach(() => {
  host = makeFakeHost();
  window.ravoBridge = Promise.resolve(host.bridge);
});

afterEach(() => {
  delete window.ravoBridge;
});

describe('calls through the bridge', () => {
  it('matches each reply to its own call when replies come back out of order', async () => {
    const first = outcome(untypedInvoke('get_settings'));
    const second = outcome(service('window.current', { probe: 1 }));
    const third = outcome(untypedInvoke('capture_region', { region: { x: 0, y: 0, width: 800, height: 600 } }));
    await flushPromises();

    expect(host.sent.map(({ kind, name, args }) => ({ kind, name, args }))).toEqual([
      { kind: 'invoke', name: 'get_settings', args: {} },
      { kind: 'service', name: 'window.current', args: { probe: 1 } },
      { kind: 'invoke', name: 'capture_region', args: { region: { x: 0, y: 0, width: 800, height: 600 } } },
    ]);
    const ids = host.sent.map((call) => call.callId);
    expect(new Set(ids).size).toBe(3);

    host.reply(ids[2], true, { success: true, path: '/tmp/a.png', error: null });
    host.reply(ids[0], true, { theme: 'dark' });
    host.reply(ids[1], false, 'no such window');

    expect(await third).toEqual({ ok: true, value: { success: true, path: '/tmp/a.png', error: null } });
    expect(await first).toEqual({ ok: true, value: { theme: 'dark' } });
    expect(await second).toEqual({ ok: false, error: 'no such window' });
  });

  it.each([
    ['a text', '"hello"', 'hello'],
    ['null', 'null', null],
    ['false', 'false', false],
    ['a list', '[1,2]', [1, 2]],
  ])('resolves with %s decoded from the reply', async (_name, json, expected) => {
    const result = outcome(untypedInvoke('anything'));
    await flushPromises();
    host.replyRaw(host.sent[0].callId, true, json);
    expect(await result).toEqual({ ok: true, value: expected });
  });

  it('rejects with the error string of an error reply', async () => {
    const result = outcome(untypedInvoke('save_settings', { settings: {} }));
    await flushPromises();
    host.reply(host.sent[0].callId, false, 'invalid args `settings` for command `save_settings`: missing field `auto_start`');
    expect(await result).toEqual({
      ok: false,
      error: 'invalid args `settings` for command `save_settings`: missing field `auto_start`',
    });
  });

  it('ignores replies to unknown calls and a second reply to the same call', async () => {
    const result = outcome(untypedInvoke('get_settings'));
    await flushPromises();
    const { callId } = host.sent[0];
    host.reply(callId + 1000, false, 'not for us');
    host.reply(callId, true, 'first');
    host.reply(callId, false, 'second');
    expect(await result).toEqual({ ok: true, value: 'first' });
  });

  it('rejects rather than hangs when the reply is not JSON', async () => {
    const result = outcome(untypedInvoke('get_settings'));
    await flushPromises();
    host.replyRaw(host.sent[0].callId, true, '{broken');
    const settled = await result;
    expect(settled.ok).toBe(false);
    expect(String(settled.ok ? '' : settled.error)).toContain('{broken');
  });

  it('rejects a call the host throws on, and keeps working afterwards', async () => {
    host.bridge.invoke = () => {
      throw new Error('transport closed');
    };
    expect(await outcome(untypedInvoke('get_settings'))).toEqual({ ok: false, error: 'transport closed' });

    const next = outcome(service('log', { level: 3, message: 'still alive' }));
    await flushPromises();
    host.reply(host.sent[0].callId, true, null);
    expect(await next).toEqual({ ok: true, value: null });
  });

  it('connects to the host signals once, however many calls and listeners there are', async () => {
    void outcome(untypedInvoke('a'));
    void outcome(service('b'));
    await listen('tray-action', () => {});
    await listen('open-editor', () => {});
    expect(host.connections()).toEqual({ replied: 1, event: 1 });
  });
});

describe('events', () => {
  it('delivers payloads to the listeners of that event until each unlistens', async () => {
    const editorA: unknown[] = [];
    const editorB: unknown[] = [];
    const tray: unknown[] = [];
    const stopA = await listen('open-editor', (p) => editorA.push(p));
    await listen('open-editor', (p) => editorB.push(p));
    await listen('tray-action', (p) => tray.push(p));

    host.emit('open-editor', '/cache/ravo/1.png');
    host.emit('tray-action', 'settings');
    stopA();
    host.emit('open-editor', '/cache/ravo/2.png');
    host.emit('unheard', 'x');

    expect(editorA).toEqual(['/cache/ravo/1.png']);
    expect(editorB).toEqual(['/cache/ravo/1.png', '/cache/ravo/2.png']);
    expect(tray).toEqual(['settings']);
  });

  it('keeps delivering to the other listeners when one throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const received: unknown[] = [];
    await listen('tray-action', () => {
      throw new Error('listener bug');
    });
    await listen('tray-action', (p) => received.push(p));

    host.emit('tray-action', 'history');

    expect(received).toEqual(['history']);
    expect(error).toHaveBeenCalled();
  });

  it('lets the same handler be registered twice and removed once', async () => {
    const received: unknown[] = [];
    const handler = (p: unknown) => received.push(p);
    const stopFirst = await listen('tray-action', handler);
    await listen('tray-action', handler);
    stopFirst();
    stopFirst();

    host.emit('tray-action', 'video_record');

    expect(received).toEqual(['video_record']);
  });
});

describe('without a host bridge', () => {
  beforeEach(() => {
    delete window.ravoBridge;
  });

  it.each([
    ['invoke', () => untypedInvoke('get_settings')],
    ['service', () => service('window.hide')],
    ['listen', () => listen('tray-action', () => {})],
    ['windows.currentLabel', () => windows.currentLabel()],
  ])('%s rejects with the missing-bridge error', async (_name, run) => {
    expect(await outcome(run())).toEqual({ ok: false, error: 'Ravo host bridge is not available' });
  });

  it('rejects when the injected bridge promise itself fails', async () => {
    const failing = Promise.reject(new Error('channel setup failed'));
    failing.catch(() => {});
    window.ravoBridge = failing;
    expect(await outcome(untypedInvoke('get_settings'))).toEqual({ ok: false, error: NO_BRIDGE_ERROR });
  });

  it('logging falls back to the console instead of rejecting', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(log.error('something broke')).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith(expect.stringContaining('something broke'), NO_BRIDGE_ERROR);
  });
});

describe('log', () => {
  it.each([
    ['trace', 1],
    ['debug', 2],
    ['info', 3],
    ['warn', 4],
    ['error', 5],
  ] as const)('%s writes through the log service at level %i', async (level, number) => {
    const written = log[level](`a ${level} line`);
    await flushPromises();
    expect(host.sent).toEqual([
      { kind: 'service', callId: expect.any(Number), name: 'log', args: { level: number, message: `a ${level} line` } },
    ]);
    host.reply(host.sent[0].callId, true, null);
    await expect(written).resolves.toBeUndefined();
  });
});

describe('windows', () => {
  it('takes the current label from the bridge without a round trip', async () => {
    host = makeFakeHost('settings');
    window.ravoBridge = Promise.resolve(host.bridge);
    expect(await windows.currentLabel()).toBe('settings');
    expect(host.sent).toEqual([]);
  });

  it('asks the window service when the bridge carries no label', async () => {
    host = makeFakeHost('');
    window.ravoBridge = Promise.resolve(host.bridge);
    const label = windows.currentLabel();
    await flushPromises();
    expect(host.sent).toMatchObject([{ kind: 'service', name: 'window.current', args: {} }]);
    host.reply(host.sent[0].callId, true, { label: 'editor-1700000000000' });
    expect(await label).toBe('editor-1700000000000');
  });

  it.each([
    ['its own window', undefined, {}],
    ['a window by label', 'main', { label: 'main' }],
  ])('hides %s', async (_name, label, args) => {
    const hidden = windows.hide(label);
    await flushPromises();
    expect(host.sent).toMatchObject([{ kind: 'service', name: 'window.hide', args }]);
    host.reply(host.sent[0].callId, true, null);
    await expect(hidden).resolves.toBeUndefined();
  });

  it('hide rejects with the service error', async () => {
    const hidden = outcome(windows.hide('nope'));
    await flushPromises();
    host.reply(host.sent[0].callId, false, 'window not found: nope');
    expect(await hidden).toEqual({ ok: false, error: 'window not found: nope' });
  });
});
