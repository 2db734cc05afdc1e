// Lays what the editor drew over the capture it was drawn on. The page renders only its
// annotations (transparent elsewhere) at the capture's own resolution and hands them over in
// runs of RGBA pixels; laying them over here keeps every pixel outside the annotations exactly
// as captured and spares the page from encoding the whole picture and carrying it over the
// bridge. Runs rather than a PNG: the page's own PNG encoder needs about a second for a 4K
// overlay, and run-length coding of mostly transparent or flat pixels costs a few ms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "capture/image.h"
#include "capture/mosaic.h"

namespace ravo {

// 8-bit RGBA pixels (straight alpha) of `width` x `height` from runs: each run starts with a
// 32-bit little-endian word; with its high bit set the low 31 bits count repeats of the one
// 4-byte pixel that follows, otherwise they count the pixels that follow one by one. Streams
// that end early, run past the last pixel, hold an empty run or bytes after the end are refused.
std::expected<Image, std::string> decode_runs(std::span<const std::uint8_t> runs, std::uint32_t width,
                                              std::uint32_t height);

// decode_runs into `pixels` (at least `width` x `height` x 4 bytes), which are written only
// once the whole stream has passed check_runs: a malformed stream leaves them untouched.
std::expected<void, std::string> decode_runs_into(std::span<const std::uint8_t> runs, std::uint32_t width,
                                                  std::uint32_t height, std::span<std::uint8_t> pixels);

// decode_runs' checks alone, with no buffer of the overlay's size: the runs add up to exactly
// `width` x `height` pixels, and that is within the overlay limit (1 GiB of RGBA).
std::expected<void, std::string> check_runs(std::span<const std::uint8_t> runs, std::uint32_t width,
                                            std::uint32_t height);

// Brings an image to 8-bit RGB or RGBA (grey is spread over the three colours, 16-bit samples
// keep their high byte), the forms `lay_over` works on. 8-bit RGB and RGBA stay as they are.
void to_rgb8_or_rgba8(Image& image);

// "Source over" of an 8-bit RGBA overlay onto `base` (8-bit RGB or RGBA) with its top-left
// corner at (x, y). Where the overlay is fully transparent the base stays bit for bit. An
// overlay that does not lie wholly inside the base is refused, leaving the base untouched.
std::expected<void, std::string> lay_over(Image& base, const Image& overlay, std::uint32_t x,
                                          std::uint32_t y);

// Reads an image as `read_image` does; 8-bit RGB and RGBA PNGs (what captures are) by a faster way.
std::expected<Image, std::string> read_capture(const std::filesystem::path& path);

struct ComposeRequest {
  std::filesystem::path source;
  // Empty when nothing was drawn: the capture is written as it is.
  std::span<const std::uint8_t> overlay_runs;
  std::uint32_t overlay_x = 0;
  std::uint32_t overlay_y = 0;
  std::uint32_t overlay_width = 0;
  std::uint32_t overlay_height = 0;
  std::filesystem::path target;
  // The editor's blur boxes: mosaicked in the capture before the overlay is laid over it.
  std::span<const PixelBox> blur_boxes = {};
};

// Reads the source (by read_image_file's rules), mosaics the blur boxes, lays the overlay over
// it and writes the target with the fast PNG writer. The overlay is checked (its runs, and that
// it lies within the size the source declares) before anything is decoded. Without an overlay
// or blur boxes a PNG source that decodes is copied as it is. On any failure the target is left
// as it was.
std::expected<void, std::string> compose_png(const ComposeRequest& request);

}  // namespace ravo
