#include "capture/image.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "hand_png.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

Image numbered(std::uint32_t width, std::uint32_t height, std::uint8_t channels, std::uint8_t bit_depth) {
  Image image{width, height, channels, bit_depth, {}};
  image.pixels.resize(image.row_bytes() * height);
  std::iota(image.pixels.begin(), image.pixels.end(), std::uint8_t{1});
  return image;
}

void write_png(const Image& image, const fs::path& path) {
  PngEncoder encoder;
  ASSERT_TRUE(encoder.write(image.view(), path));
}

class ImageTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path file(const std::string& name) const { return home.root() / name; }
};

struct Kind {
  std::uint8_t channels;
  std::uint8_t bit_depth;
};

class PngKindTest : public ImageTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(PngKindTest, ReadsPngsInTheirOwnColourType) {
  const Image source = numbered(13, 7, GetParam().channels, GetParam().bit_depth);
  write_png(source, file("source.png"));
  auto read = read_image(file("source.png"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 13u);
  EXPECT_EQ(read->height, 7u);
  EXPECT_EQ(read->channels, source.channels);
  EXPECT_EQ(read->bit_depth, source.bit_depth);
  EXPECT_EQ(read->pixels, source.pixels);
}

// A sample as 8 bits: 16-bit samples (host order) keep their high byte.
std::uint8_t sample8(const Image& image, std::size_t pixel, std::size_t channel) {
  const std::uint8_t* at = image.pixels.data() + pixel * image.pixel_bytes();
  if (image.bit_depth == 8) return at[channel];
  std::uint16_t value;
  std::memcpy(&value, at + channel * 2, 2);
  return static_cast<std::uint8_t>(value >> 8);
}

// Into a frame, every kind is 8-bit RGBA: grey spread to the three colours, opaque without alpha.
TEST_P(PngKindTest, DecodesIntoAFrameAsRgba8) {
  const Image source = numbered(13, 7, GetParam().channels, GetParam().bit_depth);
  write_png(source, file("source.png"));
  auto bytes = read_image_file(file("source.png"));
  ASSERT_TRUE(bytes) << bytes.error();
  RgbaFrame frame;
  frame.pixels.resize(64 * 64 * 4);  // a larger earlier frame: the new one replaces it
  ASSERT_TRUE(decode_png_into(*bytes, frame));
  ASSERT_EQ(frame.width, 13u);
  ASSERT_EQ(frame.height, 7u);
  ASSERT_EQ(frame.pixels.size(), 13u * 7 * 4);
  const bool grey = source.channels <= 2;
  const bool alpha = source.channels == 2 || source.channels == 4;
  for (std::size_t i = 0; i < 13 * 7; ++i) {
    const std::array<std::uint8_t, 4> want{sample8(source, i, 0), sample8(source, i, grey ? 0 : 1),
                                           sample8(source, i, grey ? 0 : 2),
                                           alpha ? sample8(source, i, source.channels - 1) : std::uint8_t{255}};
    const std::uint8_t* got = frame.pixels.data() + i * 4;
    ASSERT_EQ((std::array<std::uint8_t, 4>{got[0], got[1], got[2], got[3]}), want) << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngKindTest,
                         ::testing::Values(Kind{1, 8}, Kind{2, 8}, Kind{3, 8}, Kind{4, 8}, Kind{1, 16},
                                           Kind{2, 16}, Kind{3, 16}, Kind{4, 16}));

TEST_F(ImageTest, PalettePngsBecomeRgbOrRgbaWithTheirTransparency) {
  // Two colours, the second half transparent.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{2, 1, 8, SPNG_COLOR_TYPE_INDEXED, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  spng_plte plte{};
  plte.n_entries = 2;
  plte.entries[0] = {10, 20, 30, 0};
  plte.entries[1] = {40, 50, 60, 0};
  spng_set_plte(ctx.get(), &plte);
  spng_trns trns{};
  trns.n_type3_entries = 2;
  trns.type3_alpha[0] = 255;
  trns.type3_alpha[1] = 128;
  spng_set_trns(ctx.get(), &trns);
  const std::uint8_t indices[2] = {0, 1};
  ASSERT_EQ(spng_encode_image(ctx.get(), indices, 2, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int error = 0;
  auto* png = static_cast<char*>(spng_get_png_buffer(ctx.get(), &size, &error));
  testing::write_file(file("palette.png"), std::string(png, size));
  std::free(png);

  auto read = read_image(file("palette.png"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->channels, 4);
  EXPECT_EQ(read->bit_depth, 8);
  EXPECT_EQ(read->pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 128}));
}

// Screenshot-like PNGs (8-bit RGB or RGBA) with every filter type, forced row by row in stb's
// writer, decode into a frame exactly; a noisy picture so that each predictor matters.
TEST_F(ImageTest, RgbAndRgbaPngsOfEveryFilterDecodeIntoAFrameExactly) {
  for (const int channels : {3, 4}) {
    Image source{37, 11, static_cast<std::uint8_t>(channels), 8, {}};
    std::uint32_t state = 12345;
    for (std::uint32_t i = 0; i < 37u * 11 * channels; ++i) {
      state = state * 1103515245u + 12345u;
      source.pixels.push_back(static_cast<std::uint8_t>((i % 7) * 30 + (state >> 24) % 40));
    }
    for (int filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE("channels " + std::to_string(channels) + ", filter " + std::to_string(filter));
      stbi_write_force_png_filter = filter;
      ASSERT_NE(stbi_write_png(file("filtered.png").c_str(), 37, 11, channels, source.pixels.data(), 37 * channels), 0);
      stbi_write_force_png_filter = -1;
      auto bytes = read_image_file(file("filtered.png"));
      ASSERT_TRUE(bytes) << bytes.error();
      RgbaFrame frame;
      ASSERT_TRUE(decode_png_into(*bytes, frame));
      ASSERT_EQ(frame.pixels.size(), 37u * 11 * 4);
      for (std::size_t i = 0; i < 37 * 11; ++i) {
        for (int c = 0; c < 4; ++c) {
          const std::uint8_t want = c < channels ? source.pixels[i * channels + c] : 255;
          ASSERT_EQ(frame.pixels.data()[i * 4 + c], want) << "pixel " << i << " channel " << c;
        }
      }
    }
  }
}

// A PNG whose image data inflates to less than its header's size (every CRC right) is refused.
TEST_F(ImageTest, ImageDataShortForItsSizeDoesNotDecodeIntoAFrame) {
  write_png(numbered(16, 16, 3, 8), file("short.png"));
  std::string bytes = testing::read_file(file("short.png"));
  bytes[8 + 8 + 7] = 17;  // IHDR's height: 16 -> 17
  const std::uint32_t crc = libdeflate_crc32(0, bytes.data() + 12, 17);
  for (int i = 0; i < 4; ++i) bytes[8 + 8 + 13 + i] = static_cast<char>(crc >> (24 - 8 * i));
  testing::write_file(file("short.png"), bytes);
  auto file_bytes = read_image_file(file("short.png"));
  ASSERT_TRUE(file_bytes) << file_bytes.error();
  RgbaFrame frame;
  const auto decoded = decode_png_into(*file_bytes, frame);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().rfind("Format error decoding Png: ", 0), 0u) << decoded.error();
}

TEST_F(ImageTest, OnlyPngsDecodeIntoAFrame) {
  const Image rgb = numbered(4, 3, 3, 8);
  ASSERT_NE(stbi_write_bmp(file("shot.bmp").c_str(), 4, 3, 3, rgb.pixels.data()), 0);
  auto bytes = read_image_file(file("shot.bmp"));
  ASSERT_TRUE(bytes) << bytes.error();
  RgbaFrame frame;
  EXPECT_EQ(decode_png_into(*bytes, frame), std::unexpected(std::string("not a PNG file")));
}

TEST_F(ImageTest, ReadsOtherFormatsByTheirExtension) {
  const Image rgb = numbered(4, 3, 3, 8);
  ASSERT_NE(stbi_write_bmp(file("shot.bmp").c_str(), 4, 3, 3, rgb.pixels.data()), 0);
  ASSERT_NE(stbi_write_tga(file("shot.TGA").c_str(), 4, 3, 3, rgb.pixels.data()), 0);
  ASSERT_NE(stbi_write_jpg(file("shot.jpeg").c_str(), 4, 3, 3, rgb.pixels.data(), 95), 0);
  for (const char* name : {"shot.bmp", "shot.TGA"}) {
    auto read = read_image(file(name));
    ASSERT_TRUE(read) << name << ": " << read.error();
    EXPECT_EQ(read->channels, 3) << name;
    EXPECT_EQ(read->pixels, rgb.pixels) << name;
  }
  auto jpeg = read_image(file("shot.jpeg"));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 4u);
  EXPECT_EQ(jpeg->height, 3u);
}

struct Unreadable {
  const char* name;
  const char* content;  // nullptr: no file
  const char* error;    // the start of the reason
};

class UnreadableTest : public ImageTest, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableTest, ReportsWhy) {
  const Unreadable& c = GetParam();
  if (c.content != nullptr) testing::write_file(file(c.name), c.content);
  auto read = read_image(file(c.name));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << read.error();
}

// The extension names the format, so a PNG named .jpg is refused, not guessed.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableTest,
    ::testing::Values(Unreadable{"missing.png", nullptr, "No such file or directory (os error 2)"},
                      Unreadable{"notes.txt", "hello", "the image format \"txt\" is not supported"},
                      Unreadable{"noextension", "hello", "the image format could not be determined"},
                      Unreadable{"garbage.png", "not a png at all", "Format error decoding Png"},
                      Unreadable{"truncated.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR",
                                 "Format error decoding Png"},
                      Unreadable{"png-inside.jpg", "\x89PNG\r\n\x1a\nrest", "Format error decoding Jpeg"}));

TEST_F(ImageTest, AHugeClaimedSizeIsRefusedBeforeDecoding) {
  // A valid PNG header claiming 60000 x 60000 RGBA (14 GB decoded) and nothing else.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const unsigned char ihdr[] = {0,    0, 0, 13,   'I',  'H', 'D', 'R', 0, 0, 0xEA,
                                0x60, 0, 0, 0xEA, 0x60, 8,   6,   0,   0, 0};
  png.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
  const std::uint32_t crc = libdeflate_crc32(0, ihdr + 4, sizeof ihdr - 4);
  for (int shift : {24, 16, 8, 0}) png += static_cast<char>(crc >> shift);
  testing::write_file(file("huge.png"), png);
  auto read = read_image(file("huge.png"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Format error decoding Png: the image is too large (60000x60000)");
}

// A PNG signature and IHDR chunk claiming `width` x `height` RGBA, then `tail` bytes of holes.
void write_claiming_png(const fs::path& path, std::uint32_t width, std::uint32_t height, off_t tail) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    ihdr[8 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
    ihdr[12 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
  }
  png.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
  const std::uint32_t crc = libdeflate_crc32(0, ihdr + 4, sizeof ihdr - 4);
  for (int shift : {24, 16, 8, 0}) png += static_cast<char>(crc >> shift);
  testing::write_file(path, png);
  fs::resize_file(path, png.size() + static_cast<std::uintmax_t>(tail));
}

TEST_F(ImageTest, TheFileAndItsHeaderAreJudgedBeforeTheRestIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const Case cases[] = {
      // A tiny image claiming an enormous size, padded so that reading it all would cost.
      {"claims_100000_square", [](const fs::path& p) { write_claiming_png(p, 100000, 100000, 256 << 20); },
       "Format error decoding Png: the image is too large (100000x100000)"},
      {"one_pixel_wide_claims_tall", [](const fs::path& p) { write_claiming_png(p, 1, 0x7FFFFFFF, 1 << 20); },
       "Format error decoding Png: the image is too large (1x2147483647)"},
      {"larger_than_any_capture", [](const fs::path& p) { write_claiming_png(p, 10, 10, off_t{3} << 30); },
       "the file is too large (3221225505 bytes)"},
      // Opening a FIFO for reading would wait for a writer forever.
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    const fs::path path = file(std::string(c.name) + ".png");
    c.make(path);
    auto read = read_image(path);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

TEST_F(ImageTest, DamagedPngsAreRefusedWithTheirReason) {
  for (const auto& png : testing::hostile_pngs()) {
    SCOPED_TRACE(png.name);
    const fs::path path = file(png.name + ".png");
    testing::write_file(path, std::string(png.bytes.begin(), png.bytes.end()));
    auto read = read_image(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().rfind(png.reason, 0), 0u) << read.error();
  }
}

TEST_F(ImageTest, TheHandWrittenPngsReadWhenUndamaged) {
  // The hostile files above differ from these by their damage alone.
  const Image rgba = testing::varied(16, 16, 4);
  testing::write_file(file("whole.png"), [&] {
    auto bytes = testing::hand_png(rgba, {{2}, 200});
    return std::string(bytes.begin(), bytes.end());
  }());
  auto read = read_image(file("whole.png"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->pixels, rgba.pixels);
  Image indices{8, 4, 1, 8, std::vector<std::uint8_t>(32, 1)};
  auto palette = testing::hand_png(indices, {{0}, 1 << 20, {}, 0, {10, 20, 30, 40, 50, 60}});
  testing::write_file(file("palette.png"), std::string(palette.begin(), palette.end()));
  auto colours = read_image(file("palette.png"));
  ASSERT_TRUE(colours) << colours.error();
  EXPECT_EQ(colours->channels, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(colours->pixels.begin(), colours->pixels.begin() + 3),
            (std::vector<std::uint8_t>{40, 50, 60}));
}

TEST_F(ImageTest, ADirectoryIsNotAnImage) {
  fs::create_directories(file("folder.png"));
  auto read = read_image(file("folder.png"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Is a directory (os error 21)");
}

struct CropCase {
  const char* name;
  std::uint32_t x, y, width, height;
  std::uint32_t want_x, want_y, want_width, want_height;
};

class CropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropTest, CutsTheCoveredPartOnly) {
  const CropCase& c = GetParam();
  const Image source = numbered(10, 8, 2, 16);
  const Image cut = crop(source, c.x, c.y, c.width, c.height);
  EXPECT_EQ(cut.channels, 2);
  EXPECT_EQ(cut.bit_depth, 16);
  ASSERT_EQ(cut.width, c.want_width);
  ASSERT_EQ(cut.height, c.want_height);
  ASSERT_EQ(cut.pixels.size(), cut.row_bytes() * cut.height);
  for (std::uint32_t y = 0; y < cut.height; ++y) {
    const std::uint8_t* expected = source.pixels.data() + (c.want_y + y) * source.row_bytes() + c.want_x * 4;
    ASSERT_TRUE(std::equal(expected, expected + cut.row_bytes(), cut.pixels.data() + y * cut.row_bytes()))
        << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CropTest,
    ::testing::Values(CropCase{"inside", 2, 3, 4, 2, 2, 3, 4, 2}, CropCase{"whole", 0, 0, 10, 8, 0, 0, 10, 8},
                      CropCase{"larger_than_source", 0, 0, 500, 500, 0, 0, 10, 8},
                      CropCase{"past_the_right_edge", 7, 1, 10, 2, 7, 1, 3, 2},
                      CropCase{"past_the_bottom_edge", 1, 6, 2, 10, 1, 6, 2, 2},
                      CropCase{"right_of_the_image", 10, 0, 5, 5, 10, 0, 0, 5},
                      CropCase{"below_the_image", 0, 9, 5, 5, 0, 8, 5, 0},
                      CropCase{"negative_x_read_unsigned", 0xFFFFFF9Cu, 0, 5, 5, 10, 0, 0, 5},
                      CropCase{"zero_width", 3, 3, 0, 4, 3, 3, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo
