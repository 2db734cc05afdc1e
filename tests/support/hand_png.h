// PNG files written by hand for the readers' tests: every row's filter chosen, the image data
// split into chunks of a chosen size, extra chunks, and the chunk list open to damage (a CRC
// made wrong, a size declared that the data cannot fill, a chunk cut short) before the bytes
// are put together.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture/image.h"

namespace ravo::testing {

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
  bool bad_crc = false;
};

// How to write an 8-bit image: each row filtered with `filters[row % size]`, the deflated data
// split into IDAT chunks of at most `idat_size` bytes, and any `extra` chunks before the first
// IDAT. With a `palette` (RGB triples) the image's one channel holds indices (colour type 3).
struct HandPng {
  std::vector<std::uint8_t> filters = {0};
  std::size_t idat_size = 1 << 20;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extra;
  std::uint8_t interlace = 0;
  std::vector<std::uint8_t> palette;
};

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& bytes, int level = 6) {
  auto* compressor = libdeflate_alloc_compressor(level);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, bytes.size()));
  out.resize(libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

inline std::vector<std::uint8_t> ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t colour,
                                           std::uint8_t interlace = 0) {
  std::vector<std::uint8_t> data;
  put_be32(data, width);
  put_be32(data, height);
  data.insert(data.end(), {8, colour, 0, 0, interlace});
  return data;
}

inline std::vector<PngChunk> png_chunks(const Image& image, const HandPng& how = {}) {
  const std::size_t row = image.row_bytes();
  const std::size_t bpp = image.pixel_bytes();
  std::vector<std::uint8_t> filtered;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t filter = how.filters[y % how.filters.size()];
    filtered.push_back(filter);
    const std::uint8_t* in = image.pixels.data() + y * row;
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= bpp ? in[i - bpp] : 0;
      const int b = y > 0 ? in[i - row] : 0;
      const int c = i >= bpp && y > 0 ? in[i - row - bpp] : 0;
      int predicted = 0;
      if (filter == 1) predicted = a;
      if (filter == 2) predicted = b;
      if (filter == 3) predicted = (a + b) / 2;
      if (filter == 4) {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      filtered.push_back(static_cast<std::uint8_t>(in[i] - predicted));
    }
  }
  const std::vector<std::uint8_t> data = deflated(filtered);

  static constexpr std::uint8_t kColour[] = {0, 0, 4, 2, 6};
  const std::uint8_t colour = how.palette.empty() ? kColour[image.channels] : 3;
  std::vector<PngChunk> chunks;
  chunks.push_back({"IHDR", ihdr_data(image.width, image.height, colour, how.interlace)});
  if (!how.palette.empty()) chunks.push_back({"PLTE", how.palette});
  for (const auto& [type, extra] : how.extra) chunks.push_back({type, extra});
  for (std::size_t at = 0; at < data.size(); at += how.idat_size) {
    const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + how.idat_size));
    chunks.push_back({"IDAT", std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at), end)});
  }
  chunks.push_back({"IEND", {}});
  return chunks;
}

inline std::vector<std::uint8_t> png_bytes(const std::vector<PngChunk>& chunks) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const PngChunk& chunk : chunks) {
    put_be32(png, static_cast<std::uint32_t>(chunk.data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), chunk.type.begin(), chunk.type.end());
    png.insert(png.end(), chunk.data.begin(), chunk.data.end());
    std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(0, png.data() + start, png.size() - start));
    put_be32(png, chunk.bad_crc ? crc ^ 0x00010000u : crc);
  }
  return png;
}

inline std::vector<std::uint8_t> hand_png(const Image& image, const HandPng& how = {}) {
  return png_bytes(png_chunks(image, how));
}

// Rows that differ from each other and from pixel to pixel, so that every filter has work to do.
inline Image varied(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  Image image{width, height, channels, 8, {}};
  image.pixels.resize(image.row_bytes() * height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>((i * 37) ^ (i / image.row_bytes() * 11) ^ (i >> 5));
  return image;
}

// A PNG damaged one way, and the start of the reason the readers give for it.
struct HostilePng {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string reason;
};

// The damage that files carry by accident or by design: CRCs wrong in critical and ancillary
// chunks, a critical chunk no reader knows, sizes that are not there to be read, image data cut
// short in its stream or in its chunk, chunks missing.
inline std::vector<HostilePng> hostile_pngs() {
  const std::string format = "Format error decoding Png: ";
  const Image rgba = varied(16, 16, 4);
  const auto chunks = [&] { return png_chunks(rgba, {{2}, 200}); };  // IHDR, IDAT x n, IEND
  const auto damaged = [&](const std::function<void(std::vector<PngChunk>&)>& damage) {
    auto list = chunks();
    damage(list);
    return png_bytes(list);
  };
  const auto declaring = [&](std::uint32_t width, std::uint32_t height) {
    return damaged([=](std::vector<PngChunk>& list) { list.front().data = ihdr_data(width, height, 6); });
  };
  Image indices{8, 4, 1, 8, std::vector<std::uint8_t>(32, 1)};
  auto palette = png_chunks(indices, {{0}, 1 << 20, {}, 0, {10, 20, 30, 40, 50, 60}});
  palette[1].bad_crc = true;  // PLTE
  auto cut = png_bytes(chunks());
  cut.resize(cut.size() - 30);
  return {
      {"ihdr_bad_crc", damaged([](auto& list) { list.front().bad_crc = true; }),
       format + "CRC mismatch in the IHDR chunk"},
      {"idat_bad_crc", damaged([](auto& list) { list[list.size() - 2].bad_crc = true; }),
       format + "CRC mismatch in the IDAT chunk"},
      {"plte_bad_crc", png_bytes(palette), format + "CRC mismatch in the PLTE chunk"},
      {"ancillary_bad_crc",
       damaged([](auto& list) { list.insert(list.begin() + 1, PngChunk{"tEXt", {'k', 0, 'v'}, true}); }),
       format + "CRC mismatch in the tEXt chunk"},
      {"unknown_critical_chunk",
       damaged([](auto& list) { list.insert(list.begin() + 1, PngChunk{"XyZw", {1, 2, 3}}); }),
       format + "unknown critical chunk XyZw"},
      {"huge_declared_size", declaring(65535, 65535), format + "the image is too large (65535x65535)"},
      {"just_past_the_pixel_limit", declaring(16384, 16385), format + "the image is too large (16384x16385)"},
      // 1 GiB declared, a few hundred bytes of data: no buffer of the declared size is made.
      {"data_too_short_for_the_size", declaring(16384, 16384),
       format + "the image data is too short for 16384x16384"},
      {"idat_stream_cut_short",
       damaged([](auto& list) { list[list.size() - 2].data.resize(list[list.size() - 2].data.size() / 2); }),
       format},
      {"file_cut_inside_a_chunk", cut, format + "the file ends inside a chunk"},
      {"no_image_data", damaged([](auto& list) { std::erase_if(list, [](auto& c) { return c.type == "IDAT"; }); }),
       format + "no image data"},
      {"chunk_type_not_letters", damaged([](auto& list) { list.insert(list.begin() + 1, PngChunk{"ab1d", {}}); }),
       format + "invalid chunk type"},
  };
}

}  // namespace ravo::testing
