// The editor's annotation layer arrives from a page as runs of RGBA pixels. The first eight
// bytes of an input give the layer's width and height (kept small so that a run stays quick);
// the rest are the runs. The decoder must refuse any stream that does not fill the layer
// exactly, and a decoded layer must lie over a capture only where it fits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "capture/compose.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  width %= 513;
  height %= 513;
  const std::span<const std::uint8_t> runs(data + 8, size - 8);
  auto layer = ravo::decode_runs(runs, width, height);
  if (!layer) return 0;
  ravo::Image base;
  base.width = 256;
  base.height = 256;
  base.channels = 4;
  base.pixels.assign(std::size_t{256} * 256 * 4, 0x80);
  (void)ravo::lay_over(base, *layer, width % 7, height % 5);
  return 0;
}
