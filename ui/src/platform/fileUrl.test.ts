import { describe, expect, it } from 'vitest';
import { fileUrl } from './fileUrl';

describe('fileUrl', () => {
  it.each([
    ['/home/u/.cache/ravo/3f1c.png', 'ravofile://local/home/u/.cache/ravo/3f1c.png'],
    ['/tmp/a b/запись.mp4', 'ravofile://local/tmp/a%20b/%D0%B7%D0%B0%D0%BF%D0%B8%D1%81%D1%8C.mp4'],
    ['/tmp/100%.png', 'ravofile://local/tmp/100%25.png'],
    ['/tmp/what?#.png', 'ravofile://local/tmp/what%3F%23.png'],
  ])('%s becomes %s', (path, url) => {
    expect(fileUrl(path)).toBe(url);
  });

  it('decodes back to the same path, as the host reads it', () => {
    const path = '/tmp/a b/c?d#e%f/ё.mp4';
    expect(decodeURIComponent(new URL(fileUrl(path)).pathname)).toBe(path);
  });

  it.each(['relative.png', '', 'C:/x.png'])('refuses the path %j, which is not absolute', (path) => {
    expect(() => fileUrl(path)).toThrow(TypeError);
  });
});
