// Local files as URLs a page can load in an <img> or a <video>. The host serves them only
// from the capture directory, in byte ranges so that a video can seek. Qt WebEngine 6.4 does
// not let fetch() reach custom schemes; XMLHttpRequest, images and media elements work.

const PREFIX = 'ravofile://local';

/** The URL of an absolute local path, computed without asking the host. */
export function fileUrl(path: string): string {
  if (!path.startsWith('/')) throw new TypeError(`fileUrl needs an absolute path, got "${path}"`);
  // encodeURI keeps "?" and "#", which would end the path part of the URL.
  return PREFIX + encodeURI(path).replace(/[?#]/g, (c) => (c === '?' ? '%3F' : '%23'));
}
