// Images a page or a script names are read from disk by two roads: the general reader (every
// PNG form, and other formats by extension) and the capture reader (a faster road for 8-bit
// RGB and RGBA PNGs); a desktop portal's screenshot by a third, decoded into a frame. All must
// refuse malformed files without reading or writing out of bounds or allocating what the
// header merely claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/compose.h"
#include "capture/image.h"

namespace {

// One file for the whole run, rewritten for each input.
const std::filesystem::path& input_file() {
  static const std::filesystem::path path = [] {
    char folder[] = "/tmp/ravo-fuzz-png-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    return std::filesystem::path(folder) / "input.png";
  }();
  return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(input_file().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_input(data, size);
  if (auto image = ravo::read_image(input_file())) {
    (void)ravo::crop(*image, 1, 1, image->width, image->height);
    ravo::to_rgb8_or_rgba8(*image);
  }
  (void)ravo::read_capture(input_file());
  if (auto file = ravo::read_image_file(input_file())) {
    ravo::RgbaFrame frame;
    (void)ravo::decode_png_into(*file, frame);
  }
  return 0;
}
