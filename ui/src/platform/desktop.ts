// The small services of the desktop: the clipboard, dragging files out of a window, opening
// web addresses in the browser, system notifications and quitting.

import { service } from './bridge';

export const clipboard = {
  async writeText(text: string): Promise<void> {
    await service('clipboard.writeText', { text });
  },
};

export const drag = {
  /**
   * Starts a native drag of the files from this page's window at the pointer, shown with the
   * icon image file. Meant for a mouse press that is still held; resolves when the drag ends.
   */
  async start(paths: string[], icon: string): Promise<void> {
    await service('drag.start', { paths, icon });
  },
};

export const opener = {
  /** Only http and https addresses; the host refuses anything else. */
  async openUrl(url: string): Promise<void> {
    await service('opener.openUrl', { url });
  },
};

export interface Notification {
  title: string;
  body: string;
}

/** Rejects when the desktop could not show it (no notification service, for one). */
export async function notify(notification: Notification): Promise<void> {
  await service('notify.send', { title: notification.title, body: notification.body });
}

/** Ends the program with the code (0 to 255). */
export async function exit(code = 0): Promise<void> {
  await service('process.exit', { code });
}
