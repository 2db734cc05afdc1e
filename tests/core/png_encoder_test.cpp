#include "capture/png_encoder.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spng.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/logger.h"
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
      ASSERT_EQ(std::memcmp(decoded->pixels.data() + y * row, source.data() + y * row, row), 0)
          << "row " << y;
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

// --- Round trip over generated pictures ------------------------------------------------------
// Pictures of every kind that makes the deflater work differently: flat areas compress to long
// matches, noise to literal-heavy blocks whose codes run up to 15 bits (low-contrast noise on a
// dark ground, a grainy photo on screen, is the hardest for the joining of bands), gradients
// switch between the two filters, photo-like content mixes all of that. Each is encoded in a
// forced number of bands, decoded by libspng and compared pixel for pixel.

// Samples of one picture kind, 0..1, for pixel (x, y), channel c.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual double at(std::uint32_t x, std::uint32_t y, unsigned c) = 0;
};

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Around `level` (of 255) by up to `spread` levels either way, every sample on its own.
class Noise : public Painter {
 public:
  Noise(double level, int spread, unsigned seed) : level_(level), spread_(spread), random_(seed) {}
  double at(std::uint32_t, std::uint32_t, unsigned) override {
    const int offset = static_cast<int>(random_() % (2 * spread_ + 1)) - spread_;
    return clamp01((level_ + offset) / 255.0);
  }

 private:
  double level_;
  int spread_;
  std::mt19937 random_;
};

class Gradient : public Painter {
 public:
  enum Direction { across, down, diagonal, radial };
  Gradient(Direction direction, std::uint32_t width, std::uint32_t height)
      : direction_(direction), width_(width), height_(height) {}
  double at(std::uint32_t x, std::uint32_t y, unsigned c) override {
    const double u = (x + 0.5) / width_, v = (y + 0.5) / height_;
    double t = 0;
    switch (direction_) {
      case across:
        t = u;
        break;
      case down:
        t = v;
        break;
      case diagonal:
        t = (u + v) / 2;
        break;
      case radial:
        t = std::min(1.0, 1.4 * std::hypot(u - 0.5, v - 0.5));
        break;
    }
    return c % 2 == 0 ? t : 1 - t;  // channels running opposite ways
  }

 private:
  Direction direction_;
  std::uint32_t width_, height_;
};

// Smooth shapes at three scales (random values on coarse grids, blended bilinearly) under a
// fine grain: how a photograph looks to a PNG filter.
class PhotoLike : public Painter {
 public:
  PhotoLike(std::uint32_t width, std::uint32_t height, int grain, unsigned seed)
      : grain_(grain), random_(seed) {
    for (const auto [cell, weight] : {std::pair{97u, 0.6}, std::pair{23u, 0.3}, std::pair{5u, 0.1}}) {
      Octave octave{cell, weight, width / cell + 2, {}};
      octave.values.resize(std::size_t{octave.columns} * (height / cell + 2) * 4);
      for (auto& value : octave.values) value = (random_() % 1000) / 1000.0;
      octaves_.push_back(std::move(octave));
    }
  }
  double at(std::uint32_t x, std::uint32_t y, unsigned c) override {
    double sum = 0;
    for (const Octave& o : octaves_) {
      const double fx = static_cast<double>(x) / o.cell, fy = static_cast<double>(y) / o.cell;
      const auto gx = static_cast<std::size_t>(fx), gy = static_cast<std::size_t>(fy);
      const double tx = fx - gx, ty = fy - gy;
      const auto value = [&](std::size_t i, std::size_t j) {
        return o.values[((j * o.columns) + i) * 4 + c % 4];
      };
      const double top = value(gx, gy) * (1 - tx) + value(gx + 1, gy) * tx;
      const double bottom = value(gx, gy + 1) * (1 - tx) + value(gx + 1, gy + 1) * tx;
      sum += o.weight * (top * (1 - ty) + bottom * ty);
    }
    const int offset = grain_ == 0 ? 0 : static_cast<int>(random_() % (2 * grain_ + 1)) - grain_;
    return clamp01(sum + offset / 255.0);
  }

 private:
  struct Octave {
    std::uint32_t cell;
    double weight;
    std::size_t columns;
    std::vector<double> values;
  };
  int grain_;
  std::mt19937 random_;
  std::vector<Octave> octaves_;
};

// Windows of flat colour with text-like strokes, over a photo-like wallpaper.
class Desktop : public Painter {
 public:
  Desktop(std::uint32_t width, std::uint32_t height, unsigned seed)
      : wallpaper_(width, height, 3, seed), random_(seed) {}
  double at(std::uint32_t x, std::uint32_t y, unsigned c) override {
    const bool window = (x / 200 + y / 150) % 3 != 0;
    if (!window) return wallpaper_.at(x, y, c);
    const bool stroke = y % 14 < 9 && (x * 7 + y * 3) % 11 < 4 && (x / 6) % 9 != 0;
    if (stroke) return c == 3 ? 1.0 : 0.12;
    return c == 3 ? 1.0 : 0.95 - 0.02 * c;
  }

 private:
  PhotoLike wallpaper_;
  std::mt19937 random_;
};

// A picture of two kinds: the top half one, the bottom the other, so one band switches content.
class Halves : public Painter {
 public:
  Halves(std::unique_ptr<Painter> top, std::unique_ptr<Painter> bottom, std::uint32_t height)
      : top_(std::move(top)), bottom_(std::move(bottom)), height_(height) {}
  double at(std::uint32_t x, std::uint32_t y, unsigned c) override {
    return y < height_ / 2 ? top_->at(x, y, c) : bottom_->at(x, y, c);
  }

 private:
  std::unique_ptr<Painter> top_, bottom_;
  std::uint32_t height_;
};

class Flat : public Painter {
 public:
  double at(std::uint32_t, std::uint32_t, unsigned c) override { return 0.2 + 0.1 * c; }
};

using PainterMaker =
    std::function<std::unique_ptr<Painter>(std::uint32_t width, std::uint32_t height, unsigned seed)>;

struct Kind {
  const char* name;
  PainterMaker make;
};

std::vector<Kind> picture_kinds() {
  std::vector<Kind> kinds;
  // Noise from barely visible grain on black to full-range static, on dark and mid grounds.
  for (const auto [level, spread] :
       {std::pair{12.0, 1}, std::pair{20.0, 2}, std::pair{24.0, 4}, std::pair{30.0, 8}, std::pair{128.0, 3},
        std::pair{128.0, 24}, std::pair{128.0, 128}}) {
    kinds.push_back({"noise", [level, spread](std::uint32_t, std::uint32_t, unsigned seed) {
                       return std::make_unique<Noise>(level, spread, seed);
                     }});
  }
  for (const auto direction : {Gradient::across, Gradient::down, Gradient::diagonal, Gradient::radial}) {
    kinds.push_back({"gradient", [direction](std::uint32_t w, std::uint32_t h, unsigned) {
                       return std::make_unique<Gradient>(direction, w, h);
                     }});
  }
  for (const int grain : {0, 2, 6}) {
    kinds.push_back({"photo", [grain](std::uint32_t w, std::uint32_t h, unsigned seed) {
                       return std::make_unique<PhotoLike>(w, h, grain, seed);
                     }});
  }
  kinds.push_back({"desktop", [](std::uint32_t w, std::uint32_t h, unsigned seed) {
                     return std::make_unique<Desktop>(w, h, seed);
                   }});
  kinds.push_back({"flat", [](std::uint32_t, std::uint32_t, unsigned) { return std::make_unique<Flat>(); }});
  kinds.push_back({"flat_over_dark_noise", [](std::uint32_t, std::uint32_t h, unsigned seed) {
                     return std::make_unique<Halves>(std::make_unique<Flat>(),
                                                     std::make_unique<Noise>(16, 2, seed), h);
                   }});
  return kinds;
}

struct Picture {
  std::vector<std::uint8_t> bytes;  // rows `stride` bytes apart, 16-bit samples in host order
  std::size_t row = 0;
  std::size_t stride = 0;
};

// Rows padded by a few bytes, so that the encoder must follow the stride.
Picture paint(Painter& painter, std::uint32_t width, std::uint32_t height, unsigned channels,
              unsigned depth) {
  Picture picture;
  picture.row = std::size_t{width} * channels * depth / 8;
  picture.stride = picture.row + 3;
  picture.bytes.resize(picture.stride * height);
  const double top = depth == 8 ? 255 : 65535;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = picture.bytes.data() + y * picture.stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const double value = painter.at(x, y, c) * top + 0.5;
        if (depth == 8) {
          *out++ = static_cast<std::uint8_t>(value);
        } else {
          const auto sample = static_cast<std::uint16_t>(value);
          std::memcpy(out, &sample, 2);
          out += 2;
        }
      }
    }
  }
  return picture;
}

struct RoundTrip {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t channels;
  std::uint8_t bit_depth;
  unsigned bands;  // 0: as many as the encoder picks for this machine
};

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Encodes every kind of picture at the shape and band count, decodes it, compares; answers how
// many pictures went through.
int round_trip_every_kind(const RoundTrip& shape, unsigned seed) {
  PngEncoder encoder(2, shape.bands);
  int pictures = 0;
  for (const Kind& kind : picture_kinds()) {
    auto painter = kind.make(shape.width, shape.height, seed + pictures);
    const Picture picture = paint(*painter, shape.width, shape.height, shape.channels, shape.bit_depth);
    const std::string what = std::string(kind.name) + " #" + std::to_string(pictures) + " " +
                             std::to_string(shape.width) + "x" + std::to_string(shape.height) + "x" +
                             std::to_string(shape.channels) + "@" + std::to_string(shape.bit_depth) + " in " +
                             std::to_string(shape.bands) + " bands";
    ++pictures;
    auto png = encoder.encode(
        {picture.bytes.data(), shape.width, shape.height, shape.channels, shape.bit_depth, picture.stride});
    EXPECT_TRUE(png) << what << ": " << png.error();
    if (!png) continue;
    // Joined, not saved by the fall-back to one band. Left to itself, the encoder cuts bands
    // from 4 MiB of filtered rows on: one per core that other programs leave free, at most four.
    const std::size_t filtered = (picture.row + 1) * shape.height;
    const unsigned planned = encoder.last_planned_band_count();
    if (shape.bands != 0) {
      EXPECT_EQ(planned, std::min(shape.bands, shape.height)) << what;
    } else if (filtered < (std::size_t{4} << 20)) {
      EXPECT_EQ(planned, 1u) << what;
    } else {
      EXPECT_GE(planned, 1u) << what;
      EXPECT_LE(planned, std::min(4u, cores())) << what;
    }
    EXPECT_EQ(encoder.last_band_count(), planned) << what;
    auto decoded = decode(*png);
    EXPECT_TRUE(decoded) << what << ": " << decoded.error();
    if (!decoded) continue;
    EXPECT_EQ(decoded->pixels.size(), picture.row * shape.height) << what;
    if (decoded->pixels.size() != picture.row * shape.height) continue;
    for (std::uint32_t y = 0; y < shape.height; ++y) {
      if (std::memcmp(decoded->pixels.data() + y * picture.row, picture.bytes.data() + y * picture.stride,
                      picture.row) != 0) {
        ADD_FAILURE() << what << ": row " << y << " differs";
        break;
      }
    }
  }
  return pictures;
}

class PngRoundTripProperty : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTripProperty, EveryKindOfPictureDecodesToItsPixels) {
  const RoundTrip& shape = GetParam();
  const int pictures = round_trip_every_kind(shape, shape.width * 7 + shape.height + shape.bands);
  EXPECT_EQ(pictures, static_cast<int>(picture_kinds().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngRoundTripProperty,
    ::testing::Values(
        // Odd widths, every band count the encoder makes.
        RoundTrip{517, 389, 4, 8, 1}, RoundTrip{517, 389, 4, 8, 2}, RoundTrip{517, 389, 4, 8, 3},
        RoundTrip{517, 389, 4, 8, 4}, RoundTrip{999, 211, 3, 8, 2}, RoundTrip{1001, 97, 2, 8, 4},
        RoundTrip{1, 700, 1, 8, 3}, RoundTrip{3, 500, 3, 8, 2}, RoundTrip{63, 41, 4, 16, 3},
        RoundTrip{251, 60, 3, 16, 2}, RoundTrip{4001, 7, 1, 8, 4},
        // Either side of the size where the encoder starts cutting bands by itself (4 MiB of
        // filtered rows), in the bands it picks and in forced ones.
        RoundTrip{1023, 1024, 4, 8, 0}, RoundTrip{1024, 1024, 4, 8, 0}, RoundTrip{1024, 1024, 4, 8, 2},
        RoundTrip{1025, 1024, 4, 8, 4}, RoundTrip{1399, 1000, 3, 8, 0}, RoundTrip{1399, 1000, 3, 8, 3}),
    [](const auto& info) {
      const RoundTrip& s = info.param;
      return std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.channels) +
             "_" + std::to_string(s.bit_depth) + "bit_" +
             (s.bands == 0 ? std::string("auto") : std::to_string(s.bands)) + "_bands";
    });

// --- A join that fails costs the bands, not the picture ----------------------------------------

class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> warnings;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (message.level == spdlog::level::warn)
      warnings.emplace_back(message.payload.begin(), message.payload.end());
  }
  void flush_() override {}
};

class CaptureLog {
 public:
  CaptureLog() : logger_(logging::get("ravo::capture")), sink_(std::make_shared<CapturingSink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~CaptureLog() { logger_->sinks().pop_back(); }
  const std::vector<std::string>& warnings() const { return sink_->warnings; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CapturingSink> sink_;
};

std::optional<std::size_t> refuse_every_join(std::span<std::uint8_t>, std::size_t) { return std::nullopt; }

std::atomic<int> joins_asked{0};
// The second join asked for is refused, the others done.
std::optional<std::size_t> refuse_the_second_join(std::span<std::uint8_t> buffer, std::size_t length) {
  if (++joins_asked == 2) return std::nullopt;
  return deflate_chain::unfinish(buffer, length);
}

void expect_same_pixels(const PngEncoder& encoder, std::span<const std::uint8_t> png, const Picture& picture,
                        std::uint32_t height) {
  auto decoded = decode(png);
  ASSERT_TRUE(decoded) << decoded.error();
  for (std::uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(std::memcmp(decoded->pixels.data() + y * picture.row, picture.bytes.data() + y * picture.stride,
                          picture.row),
              0)
        << "row " << y << " of an image from " << encoder.last_band_count() << " bands";
  }
}

struct JoinFailure {
  const char* name;
  PngEncoder::StreamJoiner join;
  unsigned bands;
};

TEST(PngEncoderTest, AFailedJoinFallsBackToOneBandAndSaysSo) {
  const JoinFailure cases[] = {
      {"every join refused", refuse_every_join, 2},
      {"one join of three refused", refuse_the_second_join, 4},
  };
  for (const JoinFailure& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    PngEncoder encoder(2, c.bands, c.join);
    // Two images, the second smaller: it reuses the buffers the first one fell back in.
    for (const std::uint32_t height : {389u, 211u}) {
      joins_asked = 0;
      PhotoLike painter(517, height, 3, height);
      const Picture picture = paint(painter, 517, height, 4, 8);
      auto png = encoder.encode({picture.bytes.data(), 517, height, 4, 8, picture.stride});
      ASSERT_TRUE(png) << png.error();
      EXPECT_EQ(encoder.last_band_count(), 1u);
      expect_same_pixels(encoder, *png, picture, height);
    }
    ASSERT_EQ(log.warnings().size(), 2u);
    EXPECT_EQ(log.warnings()[0], "The image's " + std::to_string(c.bands) +
                                     " bands could not be joined into one stream; it is deflated whole");
  }
}

// After a fall-back, the same encoder joins bands again once joining works.
TEST(PngEncoderTest, BandsAreJoinedAgainAfterAFallBack) {
  PngEncoder encoder(2, 4, refuse_the_second_join);
  for (const int asked_before : {0, 2, 0}) {  // refused, joined, refused
    joins_asked = asked_before;
    PhotoLike painter(333, 300, 2, 5);
    const Picture picture = paint(painter, 333, 300, 3, 8);
    auto png = encoder.encode({picture.bytes.data(), 333, 300, 3, 8, picture.stride});
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(encoder.last_band_count(), asked_before == 0 ? 1u : 4u);
    expect_same_pixels(encoder, *png, picture, 300);
  }
}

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
// The band count is fixed here: left to itself, the encoder cuts as many bands as the machine
// has free cores at each encode, which other programs change from one call to the next.
TEST(PngEncoderTest, PreparingChangesNothingInTheFile) {
  const auto pixels = screen_like(1600, 900, 4, 3);
  const PixelView view{pixels.data(), 1600, 900, 4, 8, 1600 * 4};
  for (const unsigned bands : {1u, 2u, 4u}) {
    PngEncoder plain(2, bands);
    auto expected = plain.encode(view);
    ASSERT_TRUE(expected);
    const std::vector<std::uint8_t> want(expected->begin(), expected->end());
    for (const auto [width, height] : {std::pair{1600u, 900u}, std::pair{3840u, 2160u}, std::pair{20u, 2u}}) {
      PngEncoder prepared(2, bands);
      prepared.prepare(width, height, 4, 8);
      auto png = prepared.encode(view);
      ASSERT_TRUE(png);
      EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->end()), want)
          << bands << " bands, prepared for " << width << "x" << height;
    }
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
