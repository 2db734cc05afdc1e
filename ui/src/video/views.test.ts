import { createPinia } from 'pinia';
// The two views wired to their router: what a click leads to (another view, an alert, a
// confirmation), which the state modules leave to the view.

import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { createMemoryHistory, RouterView, type Router } from 'vue-router';
import { createAppRouter } from '../router';
import { installScriptedHost, type Handler, type ScriptedHost } from './scriptedHost';

const VIDEO = '/home/u/.cache/ravo/recording/a.mp4';
const RUNNING = { is_recording: true, frame_count: 90, duration_seconds: 75.9 };

let host: ScriptedHost;
let router: Router;

const Root = defineComponent({ render: () => h(RouterView) });

async function show(url: string, handlers: Record<string, Handler>) {
  host = installScriptedHost({
    check_ffmpeg_status: () => ({ installed: true, version: '7.1', download_size_mb: 0 }),
    get_recording_status: () => RUNNING,
    'window.setSize': () => null,
    'window.center': () => null,
    ...handlers,
  });
  router = createAppRouter(createMemoryHistory());
  await router.push(url);
  const wrapper = mount(Root, { global: { plugins: [router, createPinia()] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

/** Views load lazily: navigation ends only once the view's module is in. */
async function settled(done: () => boolean) {
  await vi.waitFor(() => {
    if (!done()) throw new Error('still navigating');
  }, { timeout: 10_000 });
  await flushPromises();
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { enumerateDevices: async () => [] },
  });
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.ravoBridge;
});

describe('the recorder view', () => {
  it('opens on a running recording with its time and stops into the editor on the file', async () => {
    const wrapper = await show('/video-recorder', {
      stop_video_recording: () => ({ success: true, path: VIDEO, error: null }),
    });
    expect(wrapper.get('[data-test="elapsed"]').text()).toBe('01:15');
    await wrapper.get('[data-test="stop"]').trigger('click');
    await settled(() => router.currentRoute.value.path === '/video-editor');
    expect(router.currentRoute.value.query).toEqual({ path: VIDEO });
    expect(wrapper.get('[data-test="video"]').attributes('src')).toBe(`ravofile://local${VIDEO}`);
    expect(host.argsOf('window.setSize')).toEqual([{ width: 500, height: 600 }]);
    wrapper.unmount();
  });

  it('alerts a failed stop and shows the options again', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const wrapper = await show('/video-recorder', {
      stop_video_recording: () => ({ success: false, path: null, error: 'Video file not created or empty' }),
    });
    await wrapper.get('[data-test="stop"]').trigger('click');
    await flushPromises();
    expect(alert).toHaveBeenCalledWith('Ошибка остановки записи: Video file not created or empty');
    expect(router.currentRoute.value.path).toBe('/video-recorder');
    expect(wrapper.find('[data-test="start"]').exists()).toBe(true);
    wrapper.unmount();
  });

  it('shows why a recording could not start, on the options, when FFmpeg gave up at once', async () => {
    const wrapper = await show('/video-recorder', {});
    expect(wrapper.find('[data-test="recording"]').exists()).toBe(true);
    host.emit('recording-failed', { error: 'FFmpeg exited with code 1: default: No such process', path: null });
    await flushPromises();
    expect(wrapper.find('[data-test="recording"]').exists()).toBe(false);
    expect(wrapper.get('[data-test="recording-error"]').text()).toBe(
      'Не удалось начать запись: FFmpeg exited with code 1: default: No such process',
    );
    expect(router.currentRoute.value.path).toBe('/video-recorder');
    wrapper.unmount();
  });

  it('opens what was recorded in the editor, with the reason, when FFmpeg stopped later', async () => {
    const wrapper = await show('/video-recorder', {});
    host.emit('recording-failed', { error: 'FFmpeg was ended by signal 9', path: VIDEO });
    await settled(() => router.currentRoute.value.path === '/video-editor');
    expect(router.currentRoute.value.query).toEqual({ path: VIDEO, reason: 'Запись остановлена: FFmpeg was ended by signal 9' });
    expect(wrapper.get('[data-test="ended-reason"]').text()).toBe('Запись остановлена: FFmpeg was ended by signal 9');
    expect(wrapper.get('[data-test="video"]').attributes('src')).toBe(`ravofile://local${VIDEO}`);
    wrapper.unmount();
  });

  it('shows the FFmpeg notice and the download error when FFmpeg is missing', async () => {
    const wrapper = await show('/video-recorder', {
      check_ffmpeg_status: () => ({ installed: false, version: null, download_size_mb: 90 }),
      get_recording_status: () => ({ is_recording: false, frame_count: 0, duration_seconds: 0 }),
      download_ffmpeg: () => {
        throw 'Download failed: Failed to download ffmpeg';
      },
    });
    expect(wrapper.get('[data-test="ffmpeg-notice"]').text()).toBe(
      'При первом запуске будет автоматически скачан FFmpeg (~90 МБ)',
    );
    await wrapper.get('[data-test="start"]').trigger('click');
    await flushPromises();
    expect(wrapper.get('[data-test="download-error"]').text()).toBe('Download failed: Failed to download ffmpeg');
    expect(host.argsOf('start_video_recording')).toEqual([]);
    wrapper.unmount();
  });
});

describe('the video editor view', () => {
  it.each([
    ['without a path', '/video-editor'],
    ['with a relative path', '/video-editor?path=a.mp4'],
  ])('shows "Видео файл не найден" %s and records again from the error panel', async (_name, url) => {
    const wrapper = await show(url, {});
    expect(wrapper.get('[data-test="error-text"]').text()).toBe('Видео файл не найден');
    expect(wrapper.find('video').exists()).toBe(false);
    await wrapper.get('[data-test="record-again"]').trigger('click');
    await settled(() => router.currentRoute.value.path === '/video-recorder');
    expect(router.currentRoute.value.path).toBe('/video-recorder');
    expect(host.argsOf('window.setSize').at(-1)).toEqual({ width: 400, height: 360 });
    wrapper.unmount();
  });

  it.each([
    [false, [], '/video-editor'],
    [true, [{ path: VIDEO }], '/'],
  ])('delete confirmed: %s', async (confirmed, removals, route) => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    const wrapper = await show(`/video-editor?path=${encodeURIComponent(VIDEO)}`, { 'fs.removeFile': () => null });
    await wrapper.get('[data-test="delete"]').trigger('click');
    await settled(() => router.currentRoute.value.path === route);
    expect(confirm).toHaveBeenCalledWith('Удалить это видео?');
    expect(host.argsOf('fs.removeFile')).toEqual(removals);
    expect(router.currentRoute.value.path).toBe(route);
    wrapper.unmount();
  });

  it('replaces the editor by the error panel when the upload fails', async () => {
    const wrapper = await show(`/video-editor?path=${encodeURIComponent(VIDEO)}`, {
      upload_file: () => ({ success: false, link: null, error: 'Upload failed: 401 Unauthorized - ' }),
    });
    await wrapper.get('[data-test="upload"]').trigger('click');
    await flushPromises();
    expect(wrapper.get('[data-test="error-text"]').text()).toBe('Upload failed: 401 Unauthorized -');
    expect(wrapper.find('[data-test="upload"]').exists()).toBe(false);
    wrapper.unmount();
  });
});
