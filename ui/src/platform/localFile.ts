// Reading a capture-directory file as a Blob through its local-file URL (no Base64 over the
// bridge), and putting a PNG on the clipboard as an image through the page's own clipboard.
// XMLHttpRequest, because fetch() does not reach the host's custom schemes.

import { fileUrl } from './fileUrl';

/** Rejects with a text when the host refuses the path or the file cannot be read. */
export function readLocalFile(path: string, type = 'image/png'): Promise<Blob> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', fileUrl(path));
    request.responseType = 'arraybuffer';
    request.onload = () => {
      // Custom schemes answer with status 0; a refused or missing file ends in onerror.
      if (request.status === 0 || (request.status >= 200 && request.status < 300)) {
        resolve(new Blob([request.response as ArrayBuffer], { type }));
      } else {
        reject(`Could not read ${path}: status ${request.status}`);
      }
    };
    request.onerror = () => reject(`Could not read ${path}`);
    request.send();
  });
}

export const imageClipboard = {
  /** One clipboard item of type image/png. */
  async writePng(png: Blob): Promise<void> {
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
  },
};
