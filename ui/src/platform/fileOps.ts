// Whole-file operations that must not carry the bytes through the bridge: a recording is tens
// or hundreds of megabytes, so the host copies and removes it on the page's behalf.
//
// The host allows `remove` only inside the recording directory, and `copy` only from the
// capture directory to a path the user picked in a save dialog; anything else is refused with
// its "Access denied: …" text.

import { service } from './bridge';

export const fileOps = {
  /** Deletes one file. Rejects with the host's reason when it is refused or fails. */
  async remove(path: string): Promise<void> {
    await service('fs.removeFile', { path });
  },

  /** Copies `from` to `to`, replacing `to`. Rejects with the host's reason. */
  async copy(from: string, to: string): Promise<void> {
    await service('fs.copyFile', { from, to });
  },
};
