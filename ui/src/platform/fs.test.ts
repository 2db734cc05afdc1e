import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answered, installFakeHost, type FakeHost } from './fakeHost';
import { fs } from './fs';

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost('editor-1');
});

afterEach(() => {
  delete window.ravoBridge;
});

// Sizes around Base64's padding, every byte value, and one past the encoder's chunk size.
const samples: Array<[string, Uint8Array]> = [
  ['no bytes', new Uint8Array()],
  ['one byte', Uint8Array.of(0xff)],
  ['two bytes', Uint8Array.of(0, 0x80)],
  ['every byte value', Uint8Array.from({ length: 256 }, (_, i) => i)],
  ['40 000 bytes', Uint8Array.from({ length: 40_000 }, (_, i) => (i * 31 + 7) % 256)],
];

describe('files', () => {
  it.each(samples)('writeFile sends %s as standard Base64', async (_name, bytes) => {
    const { call, result } = await answered(host, () => fs.writeFile('/cache/ravo/a.png', bytes), true, null);
    expect(result.ok).toBe(true);
    expect(call).toEqual({
      name: 'fs.writeFile',
      args: { path: '/cache/ravo/a.png', data: Buffer.from(bytes).toString('base64') },
    });
  });

  it.each(samples)('readFile gives back %s exactly', async (_name, bytes) => {
    const { call, result } = await answered(host, () => fs.readFile('/cache/ravo/a.png'), true,
      Buffer.from(bytes).toString('base64'));
    expect(call).toEqual({ name: 'fs.readFile', args: { path: '/cache/ravo/a.png' } });
    expect(result).toEqual({ ok: true, value: bytes });
  });

  it.each<[string, () => Promise<unknown>]>([
    ['readFile', () => fs.readFile('/etc/hostname')],
    ['writeFile', () => fs.writeFile('/etc/hostname', Uint8Array.of(1))],
  ])('%s rejects with the host refusal', async (_name, act) => {
    const refusal = 'Access denied: /etc/hostname is outside the allowed folders';
    const { result } = await answered(host, act, false, refusal);
    expect(result).toEqual({ ok: false, error: refusal });
  });
});
