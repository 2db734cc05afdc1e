import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answered, installFakeHost, type FakeHost } from './fakeHost';
import { shortcuts, type ShortcutEvent } from './shortcuts';

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost('main');
});

afterEach(async () => {
  // Module state outlives a test: drop every registration through the host it was made with.
  await answered(host, () => shortcuts.unregisterAll(), true, null);
  delete window.ravoBridge;
});

const press = (shortcut: string) => host.emit('shortcut', { shortcut, state: 'Pressed' });

async function register(accelerators: string[], ok = true, reply: unknown = null) {
  const seen: ShortcutEvent[] = [];
  const { call, result } = await answered(host, () => shortcuts.register(accelerators, (e) => seen.push(e)), ok, reply);
  return { seen, call, result };
}

describe('registering', () => {
  it('sends the accelerators unchanged and hands every report of them to the handler', async () => {
    const { seen, call, result } = await register(['CommandOrControl+Shift+4', 'CommandOrControl+Shift+3']);
    expect(call).toEqual({ name: 'shortcuts.register', args: { accelerators: ['CommandOrControl+Shift+4', 'CommandOrControl+Shift+3'] } });
    expect(result.ok).toBe(true);

    press('CommandOrControl+Shift+4');
    press('CommandOrControl+Shift+4');
    host.emit('shortcut', { shortcut: 'CommandOrControl+Shift+3', state: 'Released' });
    press('CommandOrControl+Shift+5');
    host.emit('shortcut', 'not a report');
    host.emit('tray-action', { shortcut: 'CommandOrControl+Shift+4' });

    expect(seen).toEqual([
      { shortcut: 'CommandOrControl+Shift+4', state: 'Pressed' },
      { shortcut: 'CommandOrControl+Shift+4', state: 'Pressed' },
      { shortcut: 'CommandOrControl+Shift+3', state: 'Released' },
    ]);
  });

  it('rejects with the host error and never runs the handler when the host refuses', async () => {
    const refusal = 'Invalid accelerator `Ctrl+Foo`: unknown key `Foo`';
    const { seen, result } = await register(['CommandOrControl+Shift+4', 'Ctrl+Foo'], false, refusal);
    expect(result).toEqual({ ok: false, error: refusal });
    press('CommandOrControl+Shift+4');
    expect(seen).toEqual([]);
  });

  it('keeps each handler to its own accelerators', async () => {
    const region = await register(['CommandOrControl+Shift+4']);
    const video = await register(['CommandOrControl+Shift+5']);
    press('CommandOrControl+Shift+5');
    press('CommandOrControl+Shift+4');
    expect(region.seen.map((e) => e.shortcut)).toEqual(['CommandOrControl+Shift+4']);
    expect(video.seen.map((e) => e.shortcut)).toEqual(['CommandOrControl+Shift+5']);
  });

  it('moves an accelerator registered again to the new handler, once', async () => {
    const first = await register(['CommandOrControl+Shift+4', 'CommandOrControl+Shift+3']);
    const second = await register(['CommandOrControl+Shift+4']);
    press('CommandOrControl+Shift+4');
    press('CommandOrControl+Shift+3');
    expect(first.seen.map((e) => e.shortcut)).toEqual(['CommandOrControl+Shift+3']);
    expect(second.seen.map((e) => e.shortcut)).toEqual(['CommandOrControl+Shift+4']);
  });

  it('leaves the earlier handler in place when registering again is refused', async () => {
    const first = await register(['CommandOrControl+Shift+4']);
    await register(['CommandOrControl+Shift+4'], false, 'Shortcut `CommandOrControl+Shift+4` is already registered');
    press('CommandOrControl+Shift+4');
    expect(first.seen).toHaveLength(1);
  });
});

describe('unregistering', () => {
  it('asks the host to drop every shortcut, after which no handler runs', async () => {
    const { seen } = await register(['CommandOrControl+Shift+4']);
    const { call, result } = await answered(host, () => shortcuts.unregisterAll(), true, null);
    expect(call).toEqual({ name: 'shortcuts.unregisterAll', args: {} });
    expect(result.ok).toBe(true);
    press('CommandOrControl+Shift+4');
    expect(seen).toEqual([]);
  });

  it('keeps the handlers when the host fails to unregister', async () => {
    const { seen } = await register(['CommandOrControl+Shift+4']);
    const { result } = await answered(host, () => shortcuts.unregisterAll(), false, 'X server gone');
    expect(result).toEqual({ ok: false, error: 'X server gone' });
    press('CommandOrControl+Shift+4');
    expect(seen).toHaveLength(1);
  });

});
