// The native save dialog. The path the user picks becomes readable and writable through `fs`.

import { service } from './bridge';

export interface FileFilter {
  name: string;
  /** Without the dot: "png". */
  extensions: string[];
}

export interface SaveDialogOptions {
  /** A proposed file name ("screenshot.png") or a full path. */
  defaultPath?: string;
  filters?: FileFilter[];
}

export const dialog = {
  /** The chosen path, or null when the user cancels. */
  async save(options: SaveDialogOptions = {}): Promise<string | null> {
    return service<string | null>('dialog.save', options);
  },
};
