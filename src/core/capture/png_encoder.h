// A PNG writer built for speed on screen captures. Almost all of a capture's time goes into
// compression, so this writes the simplest valid PNG that compresses fast: every row "Up"
// filtered (screens repeat row after row), one IDAT deflated by libdeflate at level 2. On
// screen content libdeflate's level 2 is both faster and smaller than its level 1, and this
// writer beats libspng at its fast settings (Up filter, zlib level 1) by about half the time
// at a smaller file; bench/capture measures all of them on the same frame. The encoder keeps
// its buffers between images, because first-touching tens of megabytes costs more than the
// filtering does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/large_buffer.h"

struct libdeflate_compressor;

namespace ravo {

// Pixels to encode: `channels` 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA) samples of
// `bit_depth` 8 or 16 bits (16-bit samples in host byte order), rows `stride` bytes apart.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;
  std::uint8_t bit_depth = 8;
  std::size_t stride = 0;
};

class PngEncoder {
 public:
  explicit PngEncoder(int level = 2);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The whole PNG file; the span stays valid until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const PixelView& pixels);
  // Encodes and writes the file at `path` (replacing it whole, as write_whole_file does), with
  // the system's text on failure.
  std::expected<void, std::string> write(const PixelView& pixels, const std::filesystem::path& path);

 private:
  int level_;
  libdeflate_compressor* compressor_ = nullptr;
  LargeBuffer filtered_;
  LargeBuffer file_;
};

// Writes bytes to a file whole, replacing it through a temporary file beside it (see
// platform/replace_file.h); the system's text on failure.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace ravo
