#include "capture/compose.h"

#include <cstring>
#include <memory>

namespace ravo {
namespace {

// What no screen produces is refused before memory is taken for it: 1 GiB of RGBA.
constexpr std::uint64_t kMaxOverlayBytes = std::uint64_t{1} << 30;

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

std::expected<Image, std::string> decode_runs(std::span<const std::uint8_t> runs, std::uint32_t width,
                                              std::uint32_t height) {
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count * 4 > kMaxOverlayBytes)
    return std::unexpected("the overlay is too large (" + size_text(width, height) + ")");
  Image image{width, height, 4, 8, std::vector<std::uint8_t>(count * 4)};
  const auto bad = [] { return std::unexpected(std::string("the overlay's runs are malformed")); };
  std::size_t in = 0;
  std::uint64_t done = 0;
  while (in < runs.size()) {
    if (runs.size() - in < 4) return bad();
    const std::uint32_t token = std::uint32_t{runs[in]} | std::uint32_t{runs[in + 1]} << 8 |
                                std::uint32_t{runs[in + 2]} << 16 | std::uint32_t{runs[in + 3]} << 24;
    in += 4;
    const std::uint64_t length = token & 0x7FFFFFFFu;
    if (length == 0 || length > count - done) return bad();
    std::uint8_t* out = image.pixels.data() + done * 4;
    if (token & 0x80000000u) {
      if (runs.size() - in < 4) return bad();
      for (std::uint64_t k = 0; k < length; ++k) std::memcpy(out + k * 4, runs.data() + in, 4);
      in += 4;
    } else {
      if ((runs.size() - in) / 4 < length) return bad();
      std::memcpy(out, runs.data() + in, length * 4);
      in += length * 4;
    }
    done += length;
  }
  if (done != count) return bad();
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

std::expected<void, std::string> lay_over(Image& base, const Image& overlay, std::uint32_t x,
                                          std::uint32_t y) {
  if (base.bit_depth != 8 || base.channels < 3) {
    return std::unexpected(std::string("the image must be 8-bit RGB or RGBA"));
  }
  if (overlay.bit_depth != 8 || overlay.channels != 4) {
    return std::unexpected(std::string("the overlay must be 8-bit RGBA"));
  }
  if (std::uint64_t{x} + overlay.width > base.width || std::uint64_t{y} + overlay.height > base.height) {
    return std::unexpected("the overlay " + size_text(overlay.width, overlay.height) + " at " +
                           std::to_string(x) + "," + std::to_string(y) + " does not fit the image " +
                           size_text(base.width, base.height));
  }
  const std::size_t base_px = base.channels;
  const bool base_alpha = base.channels == 4;
  for (std::uint32_t row = 0; row < overlay.height; ++row) {
    const std::uint8_t* o = overlay.pixels.data() + std::size_t{row} * overlay.row_bytes();
    std::uint8_t* b =
        base.pixels.data() + (std::size_t{y} + row) * base.row_bytes() + std::size_t{x} * base_px;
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
  if (!request.overlay_runs.empty()) {
    auto overlay = decode_runs(request.overlay_runs, request.overlay_width, request.overlay_height);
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
