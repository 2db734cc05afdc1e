// Whole-file reads and writes through the host. The host allows them only inside the capture
// directory and at paths the user picked in a save dialog; anything else is refused with
// "Access denied: <path> is outside the allowed folders".

import { service } from './bridge';

// String.fromCharCode takes its bytes as arguments; chunks keep far below the engine's limit.
const CHUNK = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(start, start + CHUNK));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export const fs = {
  async readFile(path: string): Promise<Uint8Array> {
    return base64ToBytes(await service<string>('fs.readFile', { path }));
  },

  /** Creates or replaces the whole file. */
  async writeFile(path: string, data: Uint8Array): Promise<void> {
    await service('fs.writeFile', { path, data: bytesToBase64(data) });
  },
};
