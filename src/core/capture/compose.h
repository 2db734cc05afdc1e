// Lays what the editor drew over the capture it was drawn on. The page renders only its
// annotations (transparent elsewhere) at the capture's own resolution and hands them over as
// a PNG; laying them over here keeps every pixel outside the annotations exactly as captured
// and spares the page from encoding the whole picture and carrying it over the bridge.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "capture/image.h"

namespace ravo {

// A PNG in memory as 8-bit RGBA with straight (not premultiplied) alpha, whatever its type.
std::expected<Image, std::string> decode_png_rgba8(std::span<const std::uint8_t> png);

// Brings an image to 8-bit RGB or RGBA (grey is spread over the three colours, 16-bit samples
// keep their high byte), the forms `lay_over` works on. 8-bit RGB and RGBA stay as they are.
void to_rgb8_or_rgba8(Image& image);

// "Source over" of an 8-bit RGBA overlay onto `base` (8-bit RGB or RGBA) with its top-left
// corner at (x, y). Where the overlay is fully transparent the base stays bit for bit. An
// overlay that does not lie wholly inside the base is refused, leaving the base untouched.
std::expected<void, std::string> lay_over(Image& base, const Image& overlay, std::uint32_t x, std::uint32_t y);

struct ComposeRequest {
  std::filesystem::path source;
  // Empty when nothing was drawn: the capture is written as it is.
  std::span<const std::uint8_t> overlay_png;
  std::uint32_t overlay_x = 0;
  std::uint32_t overlay_y = 0;
  std::filesystem::path target;
};

// Reads the source, lays the overlay over it and writes the target with the fast PNG writer.
std::expected<void, std::string> compose_png(const ComposeRequest& request);

}  // namespace ravo
