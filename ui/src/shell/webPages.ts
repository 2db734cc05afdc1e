// The service's own web pages (password reset, sign-up, account), opened in the browser. The core
// builds the address from the program's web base, so the page only names the page it wants.

import { invoke, log } from '../platform';

export type WebPage = 'password_reset' | 'register' | 'account';

/** Opens one of the service's pages in the browser; a failure is logged, never thrown. */
export async function openWebPage(page: WebPage): Promise<void> {
  try {
    await invoke('open_web_page', { page });
  } catch (error) {
    await log.error(`Failed to open web page ${page}: ${String(error)}`);
  }
}
