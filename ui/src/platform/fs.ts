// Whole-file reads and writes through the host. The host allows them only inside the capture
// directory and at paths the user picked in a save dialog; anything else is refused with
// "Access denied: <path> is outside the allowed folders".

import { base64ToBytes, bytesToBase64 } from './base64';
import { service } from './bridge';

export const fs = {
  async readFile(path: string): Promise<Uint8Array> {
    return base64ToBytes(await service<string>('fs.readFile', { path }));
  },

  /** Creates or replaces the whole file. */
  async writeFile(path: string, data: Uint8Array): Promise<void> {
    await service('fs.writeFile', { path, data: bytesToBase64(data) });
  },
};
