// The PNG writer takes whatever pixels are on the screen, so any bytes at all must come back
// from its file unchanged. The input is a small header and then the pixels:
//   byte 0: channels (1-4) in bits 0-1, 16-bit samples when bit 2 is set
//   byte 1: bands (1-4) in bits 0-1; deflate level (0-12, libdeflate's range) in bits 4-7
//   bytes 2-3: the width, little-endian, taken modulo the row count that fits, at least 1
// and as many whole rows as the rest holds. The file is decoded by libspng, whose CRC and
// Adler-32 checks are on; anything but the same pixels, or a stream that the writer could not
// join from its bands (it falls back to one band rather than lose the picture, which would hide
// a fault of the joining here), aborts.
#include <spng.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/png_encoder.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "png_write: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto channels = static_cast<std::uint8_t>((data[0] & 3) + 1);
  const std::uint8_t bit_depth = (data[0] & 4) != 0 ? 16 : 8;
  const unsigned bands = (data[1] & 3) + 1u;
  const int level = std::min(12, data[1] >> 4);
  const std::size_t pixels_size = size - 4;
  const std::size_t pixel_bytes = std::size_t{channels} * bit_depth / 8;
  const std::size_t max_width = pixels_size / pixel_bytes;
  if (max_width == 0) return 0;
  const auto width =
      static_cast<std::uint32_t>(1 + (data[2] | data[3] << 8) % std::min<std::size_t>(max_width, 65536));
  const std::size_t row = width * pixel_bytes;
  const auto height = static_cast<std::uint32_t>(pixels_size / row);
  // 16-bit samples go in host order; the bytes are copied so that they are aligned.
  const std::vector<std::uint8_t> pixels(data + 4, data + 4 + row * height);

  ravo::PngEncoder encoder(level, bands);
  auto png = encoder.encode({pixels.data(), width, height, channels, bit_depth, row});
  if (!png) fail("the writer refused pixels it takes");
  if (encoder.last_band_count() != std::min<std::uint32_t>(bands, height)) fail("the bands were not joined");

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png->data(), png->size());
  std::size_t decoded_size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &decoded_size) != 0) fail("no image size");
  if (decoded_size != pixels.size()) fail("the decoded size differs");
  std::vector<std::uint8_t> decoded(decoded_size);
  if (spng_decode_image(ctx.get(), decoded.data(), decoded.size(), SPNG_FMT_PNG, 0) != 0)
    fail("not decodable");
  if (decoded != pixels) fail("the pixels differ");
  return 0;
}
