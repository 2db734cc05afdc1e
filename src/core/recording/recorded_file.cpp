/*
 * Decides whether a player could show a recording by walking the top-level MP4 boxes, without
 * decoding. has_playable_video reads one box header and seeks to the next, so media contents are
 * not loaded, and it stops once a moov and a non-empty mdat have been seen, in either order.
 */
#include "recording/recorded_file.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

namespace ravo::recording {
namespace {

std::uint64_t big_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

bool has_playable_video(const std::filesystem::path& file) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (error) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;

  bool movie_header = false;
  bool media_data = false;
  std::uint64_t offset = 0;
  // offset stays within size because a box longer than the rest of the file ends the loop, so the
  // subtraction cannot wrap.
  while (size - offset >= 8 && !(movie_header && media_data)) {
    std::array<unsigned char, 16> header{};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(header.data()), 8)) break;
    std::uint64_t box = big_endian(header.data(), 4);
    const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    std::uint64_t header_size = 8;
    if (box == 1) {  // the size follows as 64 bits
      if (size - offset < 16 || !in.read(reinterpret_cast<char*>(header.data() + 8), 8)) break;
      box = big_endian(header.data() + 8, 8);
      header_size = 16;
    } else if (box == 0) {  // the box runs to the end of the file
      box = size - offset;
    }
    if (box < header_size || box > size - offset) break;  // cut off, or not an MP4
    if (type == "moov") movie_header = true;
    // An mdat of 8 bytes with an 8-byte header holds no media and does not count.
    if (type == "mdat" && box > header_size) media_data = true;
    offset += box;
  }
  return movie_header && media_data;
}

}  // namespace ravo::recording
