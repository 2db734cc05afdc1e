// A walk through every window's page in English: nothing rendered (text, tooltips, labels,
// placeholders) may hold a Cyrillic letter, and back in Russian each page reads as before.

import { flushPromises, mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from '../App.vue';
import { answer, emit, resetFakePlatform } from '../shell/testing/fakePlatform';
import { setLanguage } from './index';

vi.mock('../platform', async () => (await import('../shell/testing/fakePlatform')).platform);

const CYRILLIC = /[\u0400-\u04FF]/;

async function mountPage(path: string) {
  const router = (await import('../router')).createAppRouter(createMemoryHistory());
  await router.push(path);
  const wrapper = mount(App, { global: { plugins: [createPinia(), router] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

beforeEach(() => {
  vi.stubGlobal('matchMedia', () => ({ matches: false }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
  setLanguage('ru');
});

describe('every page in English', () => {
  it.each([
    // window label, route, settings beyond the language, signed in
    ['main', '/', {}, true],
    ['login', '/login', {}, false],
    ['profile', '/profile', {}, true],
    ['settings', '/settings', {}, true],
    ['settings', '/settings', { storage_type: 'ftp' }, false],
    ['settings', '/settings', { storage_type: 'sftp' }, true],
    ['settings', '/settings', { storage_type: 'dropbox' }, true],
    ['video-recorder', '/video-recorder', {}, true],
    ['editor-1', '/video-editor?path=%2Ftmp%2Fravo%2Frec.mp4', {}, true],
    ['editor-1', '/editor?waiting=1', {}, true],
  ])('window "%s" at %s (%j) shows no Cyrillic', async (label, path, extra, signedIn) => {
    resetFakePlatform(label);
    answer('get_settings', { language: 'ru', ...extra });
    answer('check_auth', signedIn);
    if (signedIn) {
      answer('get_user_info', { email: 'demo@ravo.test', username: 'demo', quota_total: 10485760, quota_used: 1572864, plan: 'free' });
    }
    const wrapper = await mountPage(path);
    const russian = wrapper.html();
    expect(russian).toMatch(CYRILLIC);

    emit('settings-saved', { language: 'en', ...extra });
    await flushPromises();
    const english = wrapper.html();
    const cyrillic = english.split('\n').filter((line) => CYRILLIC.test(line));
    expect(cyrillic).toEqual([]);

    emit('settings-saved', { language: 'ru', ...extra });
    await flushPromises();
    expect(wrapper.html()).toBe(russian);
    wrapper.unmount();
  });
});
