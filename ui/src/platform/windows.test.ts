import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answered, installFakeHost, type FakeHost } from './fakeHost';
import { windows, type WindowHandle } from './windows';

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost('main');
});

afterEach(() => {
  delete window.ravoBridge;
});

const EDITOR = {
  url: '/editor?path=%2Ftmp%2Fa.png',
  title: 'Ravo - Редактор',
  width: 1000,
  height: 700,
  minWidth: 600,
  minHeight: 400,
  resizable: true,
  center: true,
  decorations: true,
  visible: true,
  focus: true,
};

describe('creating and finding windows', () => {
  it('sends every option with the label and hands back a handle on that window', async () => {
    const { call, result } = await answered(host, () => windows.create('editor-1700000000000', EDITOR), true, null);
    expect(call).toEqual({ name: 'window.create', args: { ...EDITOR, label: 'editor-1700000000000' } });
    expect(result.ok && result.value.label).toBe('editor-1700000000000');
  });

  it('rejects with the host error when the label is taken', async () => {
    const refusal = 'a window with label `settings` already exists';
    const { result } = await answered(host, () => windows.create('settings', { url: '/settings' }), false, refusal);
    expect(result).toEqual({ ok: false, error: refusal });
  });

  it.each([
    [true, 'video-recorder'],
    [false, null],
  ])('find answers a handle only when the window exists (exists: %s)', async (exists, label) => {
    const { call, result } = await answered(host, () => windows.find('video-recorder'), true, exists);
    expect(call).toEqual({ name: 'window.exists', args: { label: 'video-recorder' } });
    expect(result.ok && (result.value?.label ?? null)).toBe(label);
  });
});

describe('acting on a window', () => {
  const handleCases: Array<[string, (w: WindowHandle) => Promise<unknown>, string, object]> = [
    ['show', (w) => w.show(), 'window.show', {}],
    ['hide', (w) => w.hide(), 'window.hide', {}],
    ['focus', (w) => w.focus(), 'window.focus', {}],
    ['close', (w) => w.close(), 'window.close', {}],
    ['center', (w) => w.center(), 'window.center', {}],
    ['setSize', (w) => w.setSize(500, 600), 'window.setSize', { width: 500, height: 600 }],
    ['isVisible', (w) => w.isVisible(), 'window.isVisible', {}],
  ];

  it.each(handleCases)('a handle’s %s names its window', async (_name, act, service, extra) => {
    const handle = (await answered(host, () => windows.create('login', { url: '/login' }), true, null)).result;
    if (!handle.ok) throw new Error('create failed');
    const { call } = await answered(host, () => act(handle.value), true, null);
    expect(call).toEqual({ name: service, args: { label: 'login', ...extra } });
  });

  it.each<[string, () => Promise<unknown>, string, object]>([
    ['setSize', () => windows.setSize(400, 360), 'window.setSize', { width: 400, height: 360 }],
    ['center', () => windows.center(), 'window.center', {}],
    ['close', () => windows.close(), 'window.close', {}],
    ['isVisible', () => windows.isVisible(), 'window.isVisible', {}],
    ['setSkipTaskbar', () => windows.setSkipTaskbar(true), 'window.setSkipTaskbar', { skip: true }],
  ])('%s without a label acts on the page’s own window', async (_name, act, service, args) => {
    const { call } = await answered(host, act, true, null);
    expect(call).toEqual({ name: service, args });
  });

  it.each<[string, () => Promise<unknown>, string, object]>([
    ['setSkipTaskbar', () => windows.setSkipTaskbar(false, 'editor-5'), 'window.setSkipTaskbar', { label: 'editor-5', skip: false }],
    ['send', () => windows.send('editor-5', 'editor-capture', '/tmp/a.png'), 'window.send', { label: 'editor-5', event: 'editor-capture', payload: '/tmp/a.png' }],
    ['send', () => windows.send('main', 'ready', { n: [1] }), 'window.send', { label: 'main', event: 'ready', payload: { n: [1] } }],
  ])('%s names its window and carries its arguments', async (_name, act, service, args) => {
    const { call } = await answered(host, act, true, null);
    expect(call).toEqual({ name: service, args });
  });

  it('answers whether the window is visible', async () => {
    const { result } = await answered(host, () => windows.isVisible('main'), true, false);
    expect(result).toEqual({ ok: true, value: false });
  });

  it('the current window is the page’s own, by the bridge’s label', async () => {
    host = installFakeHost('editor-5');
    const current = await windows.current();
    expect(current.label).toBe('editor-5');
    expect(host.sent).toEqual([]);
  });

  it('rejects with the host error for a window that is gone', async () => {
    const { result } = await answered(host, () => windows.show('editor-5'), false, 'window `editor-5` not found');
    expect(result).toEqual({ ok: false, error: 'window `editor-5` not found' });
  });
});
