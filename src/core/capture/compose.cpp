#include "capture/compose.h"

#include <spng.h>

#include <cstring>
#include <memory>

namespace ravo {
namespace {

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// One colour sample of a straight-alpha "over": overlay sample `o` at alpha `a` on base sample
// `b` at alpha `ab`, divided by the result's alpha (all scaled by 255 * 255), rounded.
inline std::uint8_t over_sample(unsigned o, unsigned a, unsigned b, unsigned ab, unsigned out_alpha_255) {
  const unsigned numerator = o * a * 255 + b * ab * (255 - a);
  return static_cast<std::uint8_t>((numerator + out_alpha_255 / 2) / out_alpha_255);
}

}  // namespace

std::expected<Image, std::string> decode_png_rgba8(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  const auto failed = [](int code) {
    return std::unexpected("Format error decoding Png: " + std::string(spng_strerror(code)));
  };
  spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return failed(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return failed(rc);
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return failed(rc);
  Image image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.channels = 4;
  image.bit_depth = 8;
  image.pixels.resize(size);
  if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return failed(rc);
  }
  return image;
}

void to_rgb8_or_rgba8(Image& image) {
  if (image.bit_depth == 8 && image.channels >= 3) return;
  const bool alpha = image.channels == 2 || image.channels == 4;
  const std::uint8_t out_channels = alpha ? 4 : 3;
  const std::size_t count = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> out(count * out_channels);
  const std::size_t in_bytes = image.pixel_bytes();
  const std::size_t sample_bytes = image.bit_depth / 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = image.pixels.data() + i * in_bytes;
    const auto sample = [&](std::size_t index) -> std::uint8_t {
      if (sample_bytes == 1) return in[index];
      std::uint16_t value;
      std::memcpy(&value, in + index * 2, 2);
      return static_cast<std::uint8_t>(value >> 8);
    };
    std::uint8_t* o = out.data() + i * out_channels;
    if (image.channels <= 2) {
      o[0] = o[1] = o[2] = sample(0);
      if (alpha) o[3] = sample(1);
    } else {
      for (std::size_t c = 0; c < out_channels; ++c) o[c] = sample(c);
    }
  }
  image.pixels = std::move(out);
  image.channels = out_channels;
  image.bit_depth = 8;
}

std::expected<void, std::string> lay_over(Image& base, const Image& overlay, std::uint32_t x, std::uint32_t y) {
  if (base.bit_depth != 8 || base.channels < 3) {
    return std::unexpected(std::string("the image must be 8-bit RGB or RGBA"));
  }
  if (overlay.bit_depth != 8 || overlay.channels != 4) {
    return std::unexpected(std::string("the overlay must be 8-bit RGBA"));
  }
  if (std::uint64_t{x} + overlay.width > base.width || std::uint64_t{y} + overlay.height > base.height) {
    return std::unexpected("the overlay " + size_text(overlay.width, overlay.height) + " at " + std::to_string(x) +
                           "," + std::to_string(y) + " does not fit the image " + size_text(base.width, base.height));
  }
  const std::size_t base_px = base.channels;
  const bool base_alpha = base.channels == 4;
  for (std::uint32_t row = 0; row < overlay.height; ++row) {
    const std::uint8_t* o = overlay.pixels.data() + std::size_t{row} * overlay.row_bytes();
    std::uint8_t* b = base.pixels.data() + (std::size_t{y} + row) * base.row_bytes() + std::size_t{x} * base_px;
    for (std::uint32_t col = 0; col < overlay.width; ++col, o += 4, b += base_px) {
      const unsigned a = o[3];
      if (a == 0) continue;
      if (a == 255) {
        b[0] = o[0];
        b[1] = o[1];
        b[2] = o[2];
        if (base_alpha) b[3] = 255;
        continue;
      }
      const unsigned ab = base_alpha ? b[3] : 255;
      const unsigned out_alpha_255 = a * 255 + ab * (255 - a);
      for (int c = 0; c < 3; ++c) b[c] = over_sample(o[c], a, b[c], ab, out_alpha_255);
      if (base_alpha) b[3] = static_cast<std::uint8_t>((out_alpha_255 + 127) / 255);
    }
  }
  return {};
}

std::expected<void, std::string> compose_png(const ComposeRequest& request) {
  auto base = read_image(request.source);
  if (!base) return std::unexpected("Failed to open source image: " + base.error());
  if (!request.overlay_png.empty()) {
    auto overlay = decode_png_rgba8(request.overlay_png);
    if (!overlay) return std::unexpected("Failed to read the annotations: " + overlay.error());
    to_rgb8_or_rgba8(*base);
    if (auto laid = lay_over(*base, *overlay, request.overlay_x, request.overlay_y); !laid) {
      return std::unexpected("Failed to lay the annotations over the image: " + laid.error());
    }
  }
  PngEncoder encoder;
  if (auto written = encoder.write(base->view(), request.target); !written) {
    return std::unexpected("Failed to save image: " + written.error());
  }
  return {};
}

}  // namespace ravo
