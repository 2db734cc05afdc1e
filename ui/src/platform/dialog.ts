// The native file dialogs. The path the user picks in the save dialog becomes readable and
// writable through `fs`; the open dialog only names a file for a core command to read.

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

export interface OpenDialogOptions {
  filters?: FileFilter[];
}

export const dialog = {
  /** The chosen path, or null when the user cancels. */
  async save(options: SaveDialogOptions = {}): Promise<string | null> {
    return service<string | null>('dialog.save', options);
  },
  /** The chosen existing file, or null when the user cancels. */
  async open(options: OpenDialogOptions = {}): Promise<string | null> {
    return service<string | null>('dialog.open', options);
  },
};
