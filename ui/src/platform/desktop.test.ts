import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answered, installFakeHost, type FakeHost } from './fakeHost';
import { clipboard, dialog, drag, exit, notify, opener } from './index';

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost('editor-1');
});

afterEach(() => {
  delete window.ravoBridge;
});

// The names and arguments the host's services answer to.
const calls: Array<[string, () => Promise<unknown>, string, object]> = [
  ['clipboard.writeText', () => clipboard.writeText('https://r.example/f/1'), 'clipboard.writeText', { text: 'https://r.example/f/1' }],
  ['drag.start', () => drag.start(['/cache/ravo/a.png'], '/cache/ravo/icon.png'), 'drag.start',
    { paths: ['/cache/ravo/a.png'], icon: '/cache/ravo/icon.png' }],
  ['opener.openUrl', () => opener.openUrl('https://example.com/'), 'opener.openUrl', { url: 'https://example.com/' }],
  ['notify', () => notify({ title: 'Видео загружено', body: 'Ссылка скопирована в буфер обмена' }), 'notify.send',
    { title: 'Видео загружено', body: 'Ссылка скопирована в буфер обмена' }],
  ['exit', () => exit(), 'process.exit', { code: 0 }],
  ['exit with a code', () => exit(3), 'process.exit', { code: 3 }],
  ['dialog.save', () => dialog.save({ defaultPath: 'screenshot.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] }),
    'dialog.save', { defaultPath: 'screenshot.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] }],
  ['dialog.open', () => dialog.open({ filters: [{ name: 'Custom uploader', extensions: ['sxcu'] }] }),
    'dialog.open', { filters: [{ name: 'Custom uploader', extensions: ['sxcu'] }] }],
];

describe('desktop services', () => {
  it.each(calls)('%s reaches the host service with its arguments', async (_name, act, service, args) => {
    const { call, result } = await answered(host, act, true, null);
    expect(call).toEqual({ name: service, args });
    expect(result.ok).toBe(true);
  });

  it.each(calls)('%s rejects with the host error', async (_name, act) => {
    const { result } = await answered(host, act, false, 'refused');
    expect(result).toEqual({ ok: false, error: 'refused' });
  });

  it.each([
    ['the chosen path', '/home/u/Pictures/shot.png'],
    ['null when cancelled', null],
  ])('the save dialog answers %s', async (_name, answer) => {
    const { result } = await answered(host, () => dialog.save(), true, answer);
    expect(result).toEqual({ ok: true, value: answer });
  });

  it.each([
    ['the chosen file', '/home/u/Downloads/host.sxcu'],
    ['null when cancelled', null],
  ])('the open dialog answers %s', async (_name, answer) => {
    const { result } = await answered(host, () => dialog.open(), true, answer);
    expect(result).toEqual({ ok: true, value: answer });
  });
});
