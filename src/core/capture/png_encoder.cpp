#include "capture/png_encoder.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/replace_file.h"

namespace ravo {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kFilterUp = 2;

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

// out = in - above, byte by byte (wrapping). Written with vector types because the compiler's
// cheap vectorisation at -O2 leaves a loop of unknown length scalar, which triples its time.
void subtract_row(std::uint8_t* __restrict out, const std::uint8_t* __restrict in,
                  const std::uint8_t* __restrict above, std::size_t bytes) {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    Bytes16 a, b;
    std::memcpy(&a, in + i, 16);
    std::memcpy(&b, above + i, 16);
    a -= b;
    std::memcpy(out + i, &a, 16);
  }
  for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] - above[i]);
}

}  // namespace

PngEncoder::PngEncoder(int level) : level_(level) {}

PngEncoder::~PngEncoder() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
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
  if (compressor_ == nullptr) {
    compressor_ = libdeflate_alloc_compressor(level_);
    if (compressor_ == nullptr) return std::unexpected(std::string("out of memory"));
  }

  filtered_.resize(filtered_size);
  std::uint8_t* out = filtered_.data();
  // The first row has no row above it, so "Up" would leave it as it is: store it unfiltered.
  // Every later row stores its bytes minus the bytes right above it, in PNG byte order.
  *out++ = 0;
  copy_row(out, pixels.data, row_bytes, pixels.bit_depth);
  out += row_bytes;
  if (pixels.bit_depth == 8) {
    for (std::uint32_t y = 1; y < pixels.height; ++y) {
      *out++ = kFilterUp;
      const std::uint8_t* in = pixels.data + y * pixels.stride;
      subtract_row(out, in, in - pixels.stride, row_bytes);
      out += row_bytes;
    }
  } else {
    std::vector<std::uint8_t> above(row_bytes), current(row_bytes);
    copy_row(above.data(), pixels.data, row_bytes, pixels.bit_depth);
    for (std::uint32_t y = 1; y < pixels.height; ++y) {
      *out++ = kFilterUp;
      copy_row(current.data(), pixels.data + y * pixels.stride, row_bytes, pixels.bit_depth);
      subtract_row(out, current.data(), above.data(), row_bytes);
      above.swap(current);
      out += row_bytes;
    }
  }

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, filtered_size);
  const std::size_t header = kSignature.size() + 12 + 13;
  const std::size_t trailer = 12 + 12;
  file_.resize(header + 12 + bound + trailer);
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

  data = begin_chunk(chunk, "IDAT", 0);
  const std::size_t compressed =
      libdeflate_zlib_compress(compressor_, filtered_.data(), filtered_size, data, bound);
  if (compressed == 0) return std::unexpected(std::string("compression failed"));
  put_u32(chunk, static_cast<std::uint32_t>(compressed));
  chunk = seal_chunk(chunk, static_cast<std::uint32_t>(compressed));

  begin_chunk(chunk, "IEND", 0);
  chunk = seal_chunk(chunk, 0);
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
