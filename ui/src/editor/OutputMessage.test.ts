import { mount } from '@vue/test-utils';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { openLoginWindow } from '../shell/windows';
import OutputMessage from './OutputMessage.vue';

vi.mock('../shell/windows', () => ({ openLoginWindow: vi.fn(async () => {}) }));

const none = { uploadError: null, needsSignIn: false, actionError: null, confirmation: null, uploadedLink: null };

beforeEach(() => {
  vi.mocked(openLoginWindow).mockClear();
});

describe('the editor bar\'s message', () => {
  // When several things are known, a failure wins over a confirmation, which wins over the link.
  it.each([
    ['nothing', {}, null, null, false],
    ['the uploaded link', { uploadedLink: 'https://ravo.test/s/abc' }, 'link', 'https://ravo.test/s/abc', false],
    ['a confirmation over the link', { confirmation: 'Сохранено', uploadedLink: 'https://ravo.test/s/abc' }, 'done', 'Сохранено', false],
    ['a failed copy over a confirmation', { actionError: 'Не удалось скопировать: no clipboard', confirmation: 'Сохранено' }, 'error', 'Не удалось скопировать: no clipboard', false],
    ['a failed upload over everything', { uploadError: 'Не удалось загрузить снимок', actionError: 'x', confirmation: 'y' }, 'error', 'Не удалось загрузить снимок', false],
    ['signed out: the sentence and "Войти"', { uploadError: 'Войдите в аккаунт, чтобы загружать снимки', needsSignIn: true }, 'error', 'Войдите в аккаунт, чтобы загружать снимки', true],
  ] as const)('%s', (_name, given, kind, text, offersSignIn) => {
    const wrapper = mount(OutputMessage, { props: { ...none, ...given } });
    const shown = wrapper.findAll('[data-message]');
    expect(shown.map((node) => node.attributes('data-message'))).toEqual(kind ? [kind] : []);
    if (text) expect(shown[0].text()).toBe(text);
    expect(wrapper.find('[data-action="sign-in"]').exists()).toBe(offersSignIn);
  });

  it('"Войти" opens the sign-in window', async () => {
    const wrapper = mount(OutputMessage, { props: { ...none, uploadError: 'Войдите в аккаунт, чтобы загружать снимки', needsSignIn: true } });
    const button = wrapper.get('[data-action="sign-in"]');
    expect(button.text()).toBe('Войти');
    await button.trigger('click');
    expect(openLoginWindow).toHaveBeenCalledOnce();
  });

  it('a long failure keeps its whole text in the tooltip while the line is cut', () => {
    const long = `Не удалось загрузить снимок: ${'очень длинная причина '.repeat(20)}`.trim();
    const wrapper = mount(OutputMessage, { props: { ...none, uploadError: long } });
    expect(wrapper.get('[data-message="error"]').attributes('title')).toBe(long);
  });
});
