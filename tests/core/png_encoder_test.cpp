#include "capture/png_encoder.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;

struct Decoded {
  spng_ihdr ihdr{};
  std::vector<std::uint8_t> pixels;  // the PNG's own layout, 16-bit samples in host order
};

// libspng decodes with its CRC and zlib checks on, so a broken chunk or stream fails here.
std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  Decoded out;
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()))
    return std::unexpected(spng_strerror(rc));
  if (int rc = spng_get_ihdr(ctx.get(), &out.ihdr)) return std::unexpected(spng_strerror(rc));
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size))
    return std::unexpected(spng_strerror(rc));
  out.pixels.resize(size);
  if (int rc = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_PNG, 0)) {
    return std::unexpected(spng_strerror(rc));
  }
  return out;
}

std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

struct Shape {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t channels;
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
};

class PngRoundTripTest : public ::testing::TestWithParam<Shape> {};

TEST_P(PngRoundTripTest, DecodesToTheSamePixels) {
  const Shape shape = GetParam();
  const std::size_t row = std::size_t{shape.width} * shape.channels * shape.bit_depth / 8;
  // Rows padded in the source: the encoder must follow the stride, not assume packed rows.
  const std::size_t stride = row + 7;
  auto source = random_bytes(stride * shape.height, shape.width * 31 + shape.channels);
  // Two equal rows, as screens have, give the "Up" filter all-zero differences.
  if (shape.height > 2) std::memcpy(source.data() + stride, source.data(), row);

  PngEncoder encoder;
  auto png =
      encoder.encode({source.data(), shape.width, shape.height, shape.channels, shape.bit_depth, stride});
  ASSERT_TRUE(png) << png.error();
  auto decoded = decode(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->ihdr.width, shape.width);
  EXPECT_EQ(decoded->ihdr.height, shape.height);
  EXPECT_EQ(decoded->ihdr.bit_depth, shape.bit_depth);
  EXPECT_EQ(decoded->ihdr.color_type, shape.colour_type);
  EXPECT_EQ(decoded->ihdr.interlace_method, 0);
  ASSERT_EQ(decoded->pixels.size(), row * shape.height);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    ASSERT_EQ(std::memcmp(decoded->pixels.data() + y * row, source.data() + y * stride, row), 0)
        << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PngRoundTripTest,
                         ::testing::Values(Shape{1, 1, 4, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
                                           Shape{37, 23, 4, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
                                           Shape{37, 23, 3, 8, SPNG_COLOR_TYPE_TRUECOLOR},
                                           Shape{37, 23, 2, 8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
                                           Shape{37, 23, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE},
                                           Shape{19, 11, 4, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
                                           Shape{19, 11, 3, 16, SPNG_COLOR_TYPE_TRUECOLOR},
                                           Shape{19, 11, 2, 16, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
                                           Shape{19, 11, 1, 16, SPNG_COLOR_TYPE_GRAYSCALE},
                                           Shape{1, 300, 4, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
                                           Shape{3000, 2, 4, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}));

// Screen-like pixels: blocks of one colour (rows equal to the row above, where "Up" wins),
// horizontal gradients (where "Sub" wins) and a little noise, so both filters get chosen.
std::vector<std::uint8_t> screen_like(std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes,
                                      unsigned seed) {
  std::mt19937 random(seed);
  const std::size_t row = width * pixel_bytes;
  std::vector<std::uint8_t> bytes(row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row; ++i) {
      const std::size_t x = i / pixel_bytes;
      std::uint8_t value;
      if ((y / 16) % 3 == 0) {
        value = static_cast<std::uint8_t>(x / 40 * 37 + i % pixel_bytes);
      } else if ((y / 16) % 3 == 1) {
        value = static_cast<std::uint8_t>(x * 3 + y / 16);
      } else {
        value = static_cast<std::uint8_t>(random());
      }
      bytes[y * row + i] = value;
    }
  }
  return bytes;
}

struct BandCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t channels;
  std::uint8_t bit_depth;
  unsigned bands;  // 0: as many as the encoder picks
};

class PngBandsTest : public ::testing::TestWithParam<BandCase> {};

// Each band is filtered and deflated on its own thread and the streams are joined: the file
// must still be one valid zlib stream (libspng checks its Adler-32 and every CRC) of the very
// same pixels.
TEST_P(PngBandsTest, BandsJoinIntoOneStreamOfTheSamePixels) {
  const BandCase& c = GetParam();
  const std::size_t pixel_bytes = std::size_t{c.channels} * c.bit_depth / 8;
  const std::size_t row = c.width * pixel_bytes;
  const auto source = screen_like(c.width, c.height, pixel_bytes, c.width + c.bands);
  PngEncoder encoder(2, c.bands);
  auto png = encoder.encode({source.data(), c.width, c.height, c.channels, c.bit_depth, row});
  ASSERT_TRUE(png) << png.error();
  auto decoded = decode(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->pixels.size(), source.size());
  if (c.bit_depth == 16) {
    // The decoder hands 16-bit samples back in host order, as they went in.
    EXPECT_TRUE(decoded->pixels == source);
  } else {
    for (std::uint32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(std::memcmp(decoded->pixels.data() + y * row, source.data() + y * row, row), 0) << "row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, PngBandsTest,
                         ::testing::Values(BandCase{"two_rgba", 640, 480, 4, 8, 2},
                                           BandCase{"four_rgb", 333, 101, 3, 8, 4},
                                           BandCase{"grey_two", 129, 77, 1, 8, 2},
                                           BandCase{"more_bands_than_rows", 50, 3, 4, 8, 8},
                                           BandCase{"sixteen_bit_three", 64, 40, 4, 16, 3},
                                           BandCase{"one_row_each", 200, 4, 3, 8, 4},
                                           BandCase{"automatic_large_frame", 1600, 900, 4, 8, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngEncoderTest, ReusedBandsDoNotLeakOneImageIntoTheNext) {
  PngEncoder encoder(2, 3);
  const auto large = screen_like(300, 200, 4, 1);
  ASSERT_TRUE(encoder.encode({large.data(), 300, 200, 4, 8, 300 * 4}));
  const auto small = random_bytes(20 * 2 * 3, 2);  // two rows: two bands of the three
  auto png = encoder.encode({small.data(), 20, 2, 3, 8, 20 * 3});
  ASSERT_TRUE(png);
  auto decoded = decode(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, small);
}

TEST(PngEncoderTest, ReusedBuffersDoNotLeakOneImageIntoTheNext) {
  PngEncoder encoder;
  const auto large = random_bytes(300 * 200 * 4, 1);
  ASSERT_TRUE(encoder.encode({large.data(), 300, 200, 4, 8, 300 * 4}));
  const auto small = random_bytes(20 * 10 * 3, 2);
  auto png = encoder.encode({small.data(), 20, 10, 3, 8, 20 * 3});
  ASSERT_TRUE(png);
  auto decoded = decode(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, small);
}

// Readying the encoder, for the image's shape or for another one, changes no byte of the file.
TEST(PngEncoderTest, PreparingChangesNothingInTheFile) {
  const auto pixels = screen_like(1600, 900, 4, 3);
  const PixelView view{pixels.data(), 1600, 900, 4, 8, 1600 * 4};
  PngEncoder plain;
  auto expected = plain.encode(view);
  ASSERT_TRUE(expected);
  const std::vector<std::uint8_t> want(expected->begin(), expected->end());
  for (const auto [width, height] : {std::pair{1600u, 900u}, std::pair{3840u, 2160u}, std::pair{20u, 2u}}) {
    PngEncoder prepared;
    prepared.prepare(width, height, 4, 8);
    auto png = prepared.encode(view);
    ASSERT_TRUE(png);
    EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->end()), want) << "prepared for " << width << "x" << height;
  }
}

TEST(PngEncoderTest, RefusesAnImageWithoutPixels) {
  PngEncoder encoder;
  const std::uint8_t pixel[4] = {};
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
    auto png = encoder.encode({pixel, w, h, 4, 8, 0});
    ASSERT_FALSE(png);
    EXPECT_NE(png.error().find("empty image"), std::string::npos) << png.error();
  }
}

TEST(PngEncoderTest, WriteReplacesTheFileAndReportsTheSystemsReason) {
  testing::TempHome home;
  const fs::path file = home.root() / "out.png";
  testing::write_file(file, std::string(1 << 20, 'x'));
  const auto pixels = random_bytes(8 * 8 * 4, 3);
  PngEncoder encoder;
  ASSERT_TRUE(encoder.write({pixels.data(), 8, 8, 4, 8, 32}, file));
  const std::string written = testing::read_file(file);
  auto decoded = decode({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, pixels);

  auto failed = encoder.write({pixels.data(), 8, 8, 4, 8, 32}, home.root() / "missing" / "out.png");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ravo
