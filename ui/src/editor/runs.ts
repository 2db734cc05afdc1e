// The annotation overlay as the core takes it: 8-bit RGBA pixels (straight alpha, as a canvas
// gives them) in runs. A run starts with a 32-bit little-endian word: with the high bit set,
// the low 31 bits count repeats of the one pixel that follows; without it, they count the
// pixels that follow one by one. Annotations are mostly transparent or flat colour, so this
// is small and, unlike the canvas's own PNG encoder, fast enough for a 4K capture.

/** `pixels` holds one RGBA pixel per element, in memory order (little-endian machines). */
export function encodeRuns(pixels: Uint32Array): Uint8Array {
  const n = pixels.length;
  // Worst case: a repeat of two then one literal, four words per three pixels.
  const out = new Uint32Array(Math.ceil((n * 4) / 3) + 4);
  let o = 0;
  let i = 0;
  while (i < n) {
    const value = pixels[i];
    let j = i + 1;
    while (j < n && pixels[j] === value) j++;
    if (j - i >= 2) {
      out[o++] = 0x80000000 + (j - i);
      out[o++] = value;
      i = j;
      continue;
    }
    // One by one until a repeat begins.
    j = i + 1;
    while (j < n && !(j + 1 < n && pixels[j] === pixels[j + 1])) j++;
    out[o++] = j - i;
    out.set(pixels.subarray(i, j), o);
    o += j - i;
    i = j;
  }
  return new Uint8Array(out.buffer, 0, o * 4);
}
