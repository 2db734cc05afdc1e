// Decoded images for cropping: read a file whose format follows its extension, cut a
// rectangle out with the crop command's clamping, and keep the source's colour type (grey,
// grey + alpha, RGB or RGBA at 8 or 16 bits) so that a crop loses nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/png_encoder.h"
#include "platform/screen_source.h"

namespace ravo {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;   // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::uint8_t bit_depth = 8;  // 8 or 16; 16-bit samples in host byte order
  std::vector<std::uint8_t> pixels;

  std::size_t pixel_bytes() const { return std::size_t{channels} * bit_depth / 8; }
  std::size_t row_bytes() const { return width * pixel_bytes(); }
  PixelView view() const { return {pixels.data(), width, height, channels, bit_depth, row_bytes()}; }
};

// PNG through libspng (every colour type and depth; palettes become RGB or RGBA); JPEG, BMP,
// GIF, TGA and binary PNM through stb_image. The extension picks the decoder, and a file
// whose contents do not match it is refused rather than guessed at.
std::expected<Image, std::string> read_image(const std::filesystem::path& path);

enum class ImageFormat { png, jpeg, bmp, gif, tga, pnm };

// An image file's bytes, read but not yet decoded.
struct ImageFile {
  ImageFormat format = ImageFormat::png;
  std::vector<std::uint8_t> bytes;
  // The size the header states; zero when the header does not say (a JPEG whose size follows
  // more than 64 KiB of metadata).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The first half of read_image, under the rules every reader here keeps: only a regular file
// (a FIFO or a device is refused at once, nothing waits on it), at most 1 GiB, the size the
// header declares judged against the pixel limit before the rest of the file is read. A PNG's
// chunks are checked whole before anything is inflated: every CRC, no critical chunk this
// reader does not know, IHDR first and IEND last, and enough image data for the size declared
// (deflate shrinks at most 1032 to 1), so a file that claims a large picture in a few bytes
// never gets a buffer of that size.
std::expected<ImageFile, std::string> read_image_file(const std::filesystem::path& path);
// The same from a file already open (read from its current offset), in the format given.
std::expected<ImageFile, std::string> read_image_file(int fd, ImageFormat format);

// The second half of read_image.
std::expected<Image, std::string> decode_image(const ImageFile& file);

// A PNG file decoded straight into `frame` as 8-bit RGBA (grey and palettes become colour,
// 16-bit samples keep their high byte, an image without alpha is opaque): a screenshot read
// from a file fills the one buffer of pixels that the capture goes on with. Any other format
// is refused.
std::expected<void, std::string> decode_png_into(const ImageFile& file, RgbaFrame& frame);

// Cuts the rectangle at (x, y) of the given size, clamped to the image: a rectangle partly
// outside gives the part it covers, one wholly outside an empty image.
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace ravo
