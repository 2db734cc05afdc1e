#include "capture/png_encoder.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "app/logger.h"
#include "capture/deflate_chain.h"
#include "platform/cpu_load.h"
#include "platform/replace_file.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::capture"); }

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;
// Smaller images are deflated whole: there a thread costs about what it saves.
constexpr std::size_t kBandMinimumBytes = std::size_t{4} << 20;
constexpr unsigned kMaxBands = 4;
// Every band but the last is walked once more after deflating (deflate_chain::unfinish), which
// costs about a sixth of deflating it on screen content, so those bands get fewer rows.
constexpr double kJoinedBandWeight = 0.85;

void put_u32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// Writes a chunk's length and type; the caller fills the data, then seals it with its CRC.
std::uint8_t* begin_chunk(std::uint8_t* out, const char* type, std::uint32_t length) {
  put_u32(out, length);
  std::memcpy(out + 4, type, 4);
  return out + 8;
}

std::uint8_t* seal_chunk(std::uint8_t* chunk_start, std::uint32_t length) {
  // The CRC covers the type and the data, not the length.
  const std::uint32_t crc = libdeflate_crc32(0, chunk_start + 4, length + 4);
  put_u32(chunk_start + 8 + length, crc);
  return chunk_start + 12 + length;
}

std::uint8_t colour_type(std::uint8_t channels) {
  switch (channels) {
    case 1:
      return 0;  // greyscale
    case 2:
      return 4;  // greyscale with alpha
    case 3:
      return 2;  // truecolour
    default:
      return 6;  // truecolour with alpha
  }
}

// The zlib stream's first two bytes: deflate with a 32 KiB window, and the level class that
// libdeflate itself would name for `level`.
std::array<std::uint8_t, 2> zlib_header(int level) {
  const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;
  unsigned flg = level_class << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

bool host_is_little_endian() {
  const std::uint16_t probe = 1;
  std::uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// The row as PNG stores it: 16-bit samples big-endian.
void copy_row(std::uint8_t* out, const std::uint8_t* in, std::size_t bytes, std::uint8_t bit_depth) {
  if (bit_depth == 16 && host_is_little_endian()) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      out[i] = in[i + 1];
      out[i + 1] = in[i];
    }
  } else {
    std::memcpy(out, in, bytes);
  }
}

// Written with vector types because the compiler's cheap vectorisation at -O2 leaves a loop of
// unknown length scalar, which triples its time.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Bytes16 load16(const std::uint8_t* in) {
  Bytes16 v;
  std::memcpy(&v, in, 16);
  return v;
}

void store16(std::uint8_t* out, Bytes16 v) { std::memcpy(out, &v, 16); }

std::uint32_t byte_cost(std::uint8_t filtered) {
  const auto value = static_cast<std::int8_t>(filtered);
  return static_cast<std::uint32_t>(value < 0 ? -value : value);
}

// The sum of filtered bytes' distances from zero (read as signed): the usual guess at how well
// a filtered row will compress.
class RowCost {
 public:
  void add(Bytes16 v) {
#if defined(__SSE2__)
    __m128i x;
    std::memcpy(&x, &v, 16);
    const __m128i zero = _mm_setzero_si128();
    const __m128i magnitude = _mm_min_epu8(x, _mm_sub_epi8(zero, x));
    sum_ = _mm_add_epi64(sum_, _mm_sad_epu8(magnitude, zero));
#else
    for (int i = 0; i < 16; ++i) scalar_ += byte_cost(v[i]);
#endif
  }
  void add(std::uint8_t filtered) { scalar_ += byte_cost(filtered); }
  std::uint64_t total() const {
#if defined(__SSE2__)
    std::uint64_t halves[2];
    std::memcpy(halves, &sum_, 16);
    return scalar_ + halves[0] + halves[1];
#else
    return scalar_;
#endif
  }

 private:
#if defined(__SSE2__)
  __m128i sum_ = _mm_setzero_si128();
#endif
  std::uint64_t scalar_ = 0;
};

// out = in - above, byte by byte (wrapping).
void subtract_row(std::uint8_t* __restrict out, const std::uint8_t* __restrict in,
                  const std::uint8_t* __restrict above, std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) store16(out + i, load16(in + i) - load16(above + i));
  for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] - above[i]);
}

// out = in minus the pixel to the left (`bpp` bytes back); the first pixel stays as it is.
void subtract_left(std::uint8_t* __restrict out, const std::uint8_t* __restrict in, std::size_t bytes,
                   unsigned bpp) {
  std::size_t i = 0;
  for (; i < bpp && i < bytes; ++i) out[i] = in[i];
  for (; i + 16 <= bytes; i += 16) store16(out + i, load16(in + i) - load16(in + i - bpp));
  for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - bpp]);
}

// One 8-bit row, filter byte first: "Up" against `above` ("None" for the first row, which has
// no row above) or "Sub" with `bpp` bytes a pixel, whichever costs less. The costs are
// estimated on every fourth block of 16 bytes, so that choosing adds a quarter of a pass to
// the one pass that filters: computing both filters in full cost a third more CPU than
// filtering "Up" alone, and the estimate picks the same filter for nearly every row.
template <bool kAbove>
void filter_row(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* above, std::size_t bytes,
                unsigned bpp) {
  RowCost up_cost, sub_cost;
  for (std::size_t i = 16; i + 16 <= bytes; i += 64) {  // from 16: a whole pixel to the left
    const Bytes16 x = load16(in + i);
    up_cost.add(kAbove ? x - load16(above + i) : x);
    sub_cost.add(x - load16(in + i - bpp));
  }
  if (sub_cost.total() < up_cost.total()) {
    out[0] = kFilterSub;
    subtract_left(out + 1, in, bytes, bpp);
  } else if (kAbove) {
    out[0] = kFilterUp;
    subtract_row(out + 1, in, above, bytes);
  } else {
    out[0] = kFilterNone;
    std::memcpy(out + 1, in, bytes);
  }
}

// Filters rows [first, end) of the image into `out`, each row its filter byte and its bytes.
// The row above `first` is read from the image, so bands of rows filter independently.
// `scratch` holds two rows (used for 16-bit samples).
void filter_rows(const PixelView& pixels, std::uint32_t first, std::uint32_t end, std::uint8_t* out,
                 std::uint8_t* scratch) {
  const std::size_t pixel_bytes = std::size_t{pixels.channels} * pixels.bit_depth / 8;
  const std::size_t row_bytes = std::size_t{pixels.width} * pixel_bytes;
  const auto row = [&](std::uint32_t y) { return pixels.data + y * pixels.stride; };
  if (pixels.bit_depth == 8) {
    const auto bpp = static_cast<unsigned>(pixel_bytes);
    for (std::uint32_t y = first; y < end; ++y, out += row_bytes + 1) {
      if (y == 0) {
        filter_row<false>(out, row(y), nullptr, row_bytes, bpp);
      } else {
        filter_row<true>(out, row(y), row(y - 1), row_bytes, bpp);
      }
    }
    return;
  }
  // 16-bit samples are turned big-endian first and always filtered "Up".
  std::uint8_t* above = scratch;
  std::uint8_t* current = scratch + row_bytes;
  if (first > 0) copy_row(above, row(first - 1), row_bytes, pixels.bit_depth);
  for (std::uint32_t y = first; y < end; ++y, out += row_bytes + 1) {
    copy_row(current, row(y), row_bytes, pixels.bit_depth);
    if (y == 0) {
      out[0] = kFilterNone;
      std::memcpy(out + 1, current, row_bytes);
    } else {
      out[0] = kFilterUp;
      subtract_row(out + 1, current, above, row_bytes);
    }
    std::swap(above, current);
  }
}

}  // namespace

// What one band of rows needs while it is deflated on its own thread.
struct PngEncoder::Band {
  libdeflate_compressor* compressor = nullptr;
  LargeBuffer deflated;
  std::vector<std::uint8_t> scratch;
  std::uint32_t first_row = 0;
  std::uint32_t end_row = 0;
  std::size_t size = 0;  // deflated bytes, 0 when deflating failed
  std::uint32_t adler = 1;

  ~Band() {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
  }
};

PngEncoder::PngEncoder(int level, unsigned bands, StreamJoiner join)
    : level_(level), bands_(bands), join_(join) {}

PngEncoder::~PngEncoder() = default;

std::expected<unsigned, std::string> PngEncoder::plan_bands(std::uint32_t height, std::size_t row_bytes) {
  const std::size_t filtered_size = (row_bytes + 1) * height;
  unsigned bands = bands_ != 0                         ? bands_
                   : filtered_size < kBandMinimumBytes ? 1u
                                                       : std::min(cpu_load::free_cores_now(), kMaxBands);
  bands = std::min<std::uint32_t>(bands, height);
  while (band_state_.size() < bands) band_state_.push_back(std::make_unique<Band>());
  filtered_.resize(filtered_size);
  for (unsigned b = 0; b < bands; ++b) {
    Band& band = *band_state_[b];
    if (band.compressor == nullptr) {
      band.compressor = libdeflate_alloc_compressor(level_);
      if (band.compressor == nullptr) return std::unexpected(std::string("out of memory"));
    }
    const double weights = kJoinedBandWeight * (bands - 1) + 1;
    const auto boundary = [&](unsigned n) {
      return n == bands ? height : static_cast<std::uint32_t>(height * (kJoinedBandWeight * n / weights));
    };
    band.first_row = boundary(b);
    band.end_row = boundary(b + 1);
    const std::size_t bytes = (row_bytes + 1) * (band.end_row - band.first_row);
    band.deflated.resize(libdeflate_deflate_compress_bound(band.compressor, bytes) +
                         deflate_chain::kAddedBytes);
    band.scratch.resize(2 * row_bytes);
  }
  return bands;
}

void PngEncoder::prepare(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                         std::uint8_t bit_depth) {
  const std::size_t row_bytes = std::size_t{width} * channels * bit_depth / 8;
  if (width == 0 || height == 0 || (row_bytes + 1) * height > 0x7FFFFFFFu) return;
  try {
    auto bands = plan_bands(height, row_bytes);
    if (!bands) return;
    // First touches (cheap when they are not the first): the filtered rows' pages, and each
    // compressor's tables, which deflating anything sets up.
    touch_pages(filtered_);
    std::uint8_t nothing[64] = {};
    std::uint8_t out[256];
    for (unsigned b = 0; b < *bands; ++b) {
      libdeflate_deflate_compress(band_state_[b]->compressor, nothing, sizeof nothing, out, sizeof out);
    }
  } catch (const std::bad_alloc&) {
    // The encode itself will say so.
  }
}

std::expected<std::span<const std::uint8_t>, std::string> PngEncoder::encode(const PixelView& pixels) {
  if (pixels.width == 0 || pixels.height == 0) {
    return std::unexpected("cannot encode an empty image (" + std::to_string(pixels.width) + "x" +
                           std::to_string(pixels.height) + "): PNG needs at least one pixel");
  }
  if (pixels.channels < 1 || pixels.channels > 4 || (pixels.bit_depth != 8 && pixels.bit_depth != 16)) {
    return std::unexpected(std::string("unsupported pixel format for PNG"));
  }
  // PNG limits each dimension to 2^31 - 1; a single IDAT must stay below that many bytes too.
  const std::size_t pixel_bytes = std::size_t{pixels.channels} * pixels.bit_depth / 8;
  const std::size_t row_bytes = std::size_t{pixels.width} * pixel_bytes;
  const std::size_t filtered_size = (row_bytes + 1) * pixels.height;
  if (pixels.width > 0x7FFFFFFFu || pixels.height > 0x7FFFFFFFu || filtered_size > 0x7FFFFFFFu) {
    return std::unexpected(std::string("image too large for PNG"));
  }

  // Everything that can fail for want of memory happens here, before any thread starts.
  auto planned = plan_bands(pixels.height, row_bytes);
  if (!planned) return std::unexpected(planned.error());
  const unsigned bands = *planned;
  last_planned_band_count_ = bands;

  const auto run = [&](unsigned b) noexcept {
    Band& band = *band_state_[b];
    std::uint8_t* filtered = filtered_.data() + (row_bytes + 1) * band.first_row;
    const std::size_t bytes = (row_bytes + 1) * (band.end_row - band.first_row);
    filter_rows(pixels, band.first_row, band.end_row, filtered, band.scratch.data());
    band.size = libdeflate_deflate_compress(band.compressor, filtered, bytes, band.deflated.data(),
                                            band.deflated.size() - deflate_chain::kAddedBytes);
    // Every band but the last must lead on into the next one.
    if (band.size != 0 && b + 1 < bands) band.size = join_(band.deflated.bytes(), band.size).value_or(0);
    band.adler = libdeflate_adler32(1, filtered, bytes);
  };
  {
    std::vector<std::jthread> helpers;
    unsigned inline_from = bands;
    for (unsigned b = 1; b < bands; ++b) {
      try {
        helpers.emplace_back(run, b);
      } catch (const std::system_error&) {  // no thread to be had: the rest on this one
        inline_from = b;
        break;
      }
    }
    run(0);
    for (unsigned b = inline_from; b < bands; ++b) run(b);
  }

  std::uint32_t adler = 1;
  for (unsigned b = 0; b < bands; ++b) {
    const Band& band = *band_state_[b];
    const std::size_t bytes = (row_bytes + 1) * (band.end_row - band.first_row);
    adler = static_cast<std::uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(bytes)));
  }
  unsigned joined = bands;
  if (bands > 1 && std::any_of(band_state_.begin(), band_state_.begin() + bands,
                               [](const auto& band) { return band->size == 0; })) {
    // The rows are all filtered already, the same bytes whatever the bands: deflated whole,
    // they make the one stream without any joining.
    logger()->warn("The image's {} bands could not be joined into one stream; it is deflated whole", bands);
    Band& whole = *band_state_[0];
    try {
      whole.deflated.resize(libdeflate_deflate_compress_bound(whole.compressor, filtered_size));
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("out of memory"));
    }
    whole.size = libdeflate_deflate_compress(whole.compressor, filtered_.data(), filtered_size,
                                             whole.deflated.data(), whole.deflated.size());
    joined = 1;
  }
  std::size_t deflated = 0;
  for (unsigned b = 0; b < joined; ++b) {
    const Band& band = *band_state_[b];
    if (band.size == 0) return std::unexpected(std::string("compression failed"));
    deflated += band.size;
  }
  const std::size_t idat = 2 + deflated + 4;
  if (idat > 0x7FFFFFFFu) return std::unexpected(std::string("image too large for PNG"));

  file_.resize(kSignature.size() + (12 + 13) + (12 + idat) + 12);
  std::uint8_t* file = file_.data();
  std::memcpy(file, kSignature.data(), kSignature.size());
  std::uint8_t* chunk = file + kSignature.size();
  std::uint8_t* data = begin_chunk(chunk, "IHDR", 13);
  put_u32(data, pixels.width);
  put_u32(data + 4, pixels.height);
  data[8] = pixels.bit_depth;
  data[9] = colour_type(pixels.channels);
  data[10] = 0;  // deflate
  data[11] = 0;  // adaptive filtering
  data[12] = 0;  // no interlace
  chunk = seal_chunk(chunk, 13);

  data = begin_chunk(chunk, "IDAT", static_cast<std::uint32_t>(idat));
  const auto header = zlib_header(level_);
  std::memcpy(data, header.data(), header.size());
  data += header.size();
  for (unsigned b = 0; b < joined; ++b) {
    const Band& band = *band_state_[b];
    std::memcpy(data, band.deflated.data(), band.size);
    data += band.size;
  }
  put_u32(data, adler);
  chunk = seal_chunk(chunk, static_cast<std::uint32_t>(idat));

  begin_chunk(chunk, "IEND", 0);
  chunk = seal_chunk(chunk, 0);
  last_band_count_ = joined;
  return std::span<const std::uint8_t>(file_.data(), static_cast<std::size_t>(chunk - file_.data()));
}

std::expected<void, std::string> PngEncoder::write(const PixelView& pixels,
                                                   const std::filesystem::path& path) {
  auto png = encode(pixels);
  if (!png) return std::unexpected(png.error());
  return write_whole_file(path, *png);
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes) {
  return replace_file(path, bytes);
}

}  // namespace ravo
