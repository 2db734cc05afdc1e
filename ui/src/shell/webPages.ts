// The service's own web pages (sign-up, password reset, account), opened in the browser.

import { opener } from '../platform';

/**
 * The service's web site, scheme and host without a trailing slash. Chosen when the page is
 * built (VITE_RAVO_WEB_BASE); the default is the local development service.
 */
export const WEB_BASE: string = (import.meta.env.VITE_RAVO_WEB_BASE as string | undefined)?.replace(/\/+$/, '') || 'http://127.0.0.1:8765';

export const WEB_PAGES = {
  passwordReset: '/password/reset',
  register: '/register',
  account: '/account',
} as const;

export function webPageUrl(path: string): string {
  return WEB_BASE + path;
}

/** Opens one of the service's pages in the browser; a failure is logged, never thrown. */
export async function openWebPage(path: string): Promise<void> {
  try {
    await opener.openUrl(webPageUrl(path));
  } catch (error) {
    console.error('Failed to open web page:', error);
  }
}
