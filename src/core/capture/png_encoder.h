// A PNG writer built for speed on screen captures. Almost all of a capture's time goes into
// compression, so this writes the simplest PNG that compresses fast and small:
//   - each row filtered "Up" or "Sub", whichever leaves the smaller sum of byte distances from
//     zero, estimated on a sample of the row (screens repeat row after row, and runs of one
//     colour along a row); the first row "None" or "Sub". Measured on screen-like frames: 0.6 %
//     (4K) to 3 % (1920x1080) smaller than all "Up", for no more CPU; "Paeth" in the choice
//     saved 2 % more but costs more to compute than it saves.
//   - libdeflate at level 2: on screen content both faster and smaller than its level 1.
//   - a large image is cut into bands of rows, one per free core, each filtered and deflated on its
//     own thread, and the streams joined into the one zlib stream of a single IDAT (see
//     deflate_chain.h); each band starts with an empty history, which costs under 0.1 %.
// bench/capture measures it against libspng and other settings on the same frame. The encoder
// keeps its buffers between images, because first-touching tens of megabytes costs more than
// the filtering does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/deflate_chain.h"
#include "platform/large_buffer.h"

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
  // Rewrites a band's finished raw deflate stream to lead on into the next band's (see
  // deflate_chain::unfinish, the one used but by tests).
  using StreamJoiner = std::optional<std::size_t> (*)(std::span<std::uint8_t> buffer, std::size_t length);

  // `bands` 0 cuts images of a few megabytes or more into one band per core that other programs
  // leave free at the time of the encode (at most four: bands queued behind busy cores lose to
  // one band) and leaves smaller ones whole; a number cuts every image into that many (fewer
  // when it has fewer rows). When the bands' streams cannot be joined, the image is deflated whole: a
  // picture is never lost to the joining.
  explicit PngEncoder(int level = 2, unsigned bands = 0, StreamJoiner join = deflate_chain::unfinish);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // Sizes and first touches the buffers for images of this shape, so that a first encode pays
  // no more than a later one; meant for another thread while the pixels are being fetched.
  // Failures are left for the encode to report.
  void prepare(std::uint32_t width, std::uint32_t height, std::uint8_t channels, std::uint8_t bit_depth);

  // The whole PNG file; the span stays valid until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const PixelView& pixels);
  // How many bands the last encoded image's stream was joined from (1 when it was deflated whole).
  unsigned last_band_count() const { return last_band_count_; }
  // How many bands the last image was cut into (the joined count when nothing fell back).
  unsigned last_planned_band_count() const { return last_planned_band_count_; }
  // Encodes and writes the file at `path` (replacing it whole, as write_whole_file does), with
  // the system's text on failure.
  std::expected<void, std::string> write(const PixelView& pixels, const std::filesystem::path& path);

 private:
  struct Band;
  // Makes the bands' compressors and buffers for `height` rows of `row_bytes`; their number.
  std::expected<unsigned, std::string> plan_bands(std::uint32_t height, std::size_t row_bytes);

  int level_;
  unsigned bands_;
  StreamJoiner join_;
  std::vector<std::unique_ptr<Band>> band_state_;
  unsigned last_band_count_ = 0;
  unsigned last_planned_band_count_ = 0;
  LargeBuffer filtered_;
  LargeBuffer file_;
};

// Writes bytes to a file whole, replacing it through a temporary file beside it (see
// platform/replace_file.h); the system's text on failure.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace ravo
