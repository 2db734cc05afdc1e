/*
 * Checks how a drawing, given as RGBA runs, is decoded, blended over a capture and saved as a PNG,
 * and how bad input is refused on the way. The first half works in memory and compares exact bytes
 * from small builders such as filled and numbered. The second half goes through files: sources are
 * written to a temporary directory, compose_png or read_capture runs on them, and the result is
 * read back. put_word and runs_of write the token format that decode_runs reads, so a change of
 * format must reach both sides.
 */
#include "capture/compose.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>

#include "hand_png.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::hand_png;
using testing::HandPng;
using testing::TempHome;
using testing::varied;

using Pixel = std::vector<std::uint8_t>;

// The pixel's length sets the channel count: {10, 20, 30} gives an RGB image and four values an
// RGBA one. The depth is 8 bits, so each value is one whole channel.
Image filled(std::uint32_t width, std::uint32_t height, const Pixel& pixel) {
  Image image{width, height, static_cast<std::uint8_t>(pixel.size()), 8, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  return image;
}

// Bytes count up from 7 and wrap from 255 to 0, so neighbouring pixels differ and a shifted or
// swapped one shows in a comparison.
Image numbered(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  Image image{width, height, channels, 8, {}};
  image.pixels.resize(image.row_bytes() * height);
  std::iota(image.pixels.begin(), image.pixels.end(), std::uint8_t{7});
  return image;
}

// The offset is whole rows plus whole pixels, both in bytes, with the coordinates widened first so
// that the products are not cut to 32 bits. Nothing checks the bounds: x and y must lie inside the
// image.
Pixel pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const auto* p =
      image.pixels.data() + std::size_t{y} * image.row_bytes() + std::size_t{x} * image.pixel_bytes();
  return Pixel(p, p + image.pixel_bytes());
}

// Copies as many bytes as the pixel holds, so its length must equal the image's pixel_bytes(); a
// longer one would run into the next pixel.
void set_pixel(Image& image, std::uint32_t x, std::uint32_t y, const Pixel& pixel) {
  std::copy(pixel.begin(), pixel.end(),
            image.pixels.begin() + std::size_t{y} * image.row_bytes() + std::size_t{x} * image.pixel_bytes());
}

// One pixel laid over another. Base and expected have the same number of channels, three or four;
// the overlay has four, because its alpha drives the blend.
struct BlendCase {
  const char* name;
  Pixel base;
  Pixel overlay;
  Pixel expected;
};

class BlendTest : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendTest, LaysOnePixelOver) {
  const auto& c = GetParam();
  Image base = filled(1, 1, c.base);
  // lay_over changes its first argument in place, so base holds the blended pixel afterwards.
  ASSERT_TRUE(lay_over(base, filled(1, 1, c.overlay), 0, 0));
  EXPECT_EQ(base.pixels, c.expected);
}

// In veil_over_white 0x88 is 136, so each colour is 136 * 128/255 + 255 * 127/255 = 195.3, stored
// as 195. In half_over_half the weighted colour is divided by the resulting alpha: 255 * 128 /
// 191.75 = 170.2, stored as 170.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlendTest,
    ::testing::Values(
        BlendCase{"transparent_leaves_rgb", {10, 20, 30}, {255, 255, 255, 0}, {10, 20, 30}},
        BlendCase{"transparent_leaves_rgba_alpha_too", {10, 20, 30, 40}, {255, 0, 0, 0}, {10, 20, 30, 40}},
        BlendCase{"opaque_replaces", {10, 20, 30}, {200, 100, 50, 255}, {200, 100, 50}},
        BlendCase{"opaque_makes_rgba_opaque", {10, 20, 30, 0}, {200, 100, 50, 255}, {200, 100, 50, 255}},
        // 255 * 128/255 + 0 * 127/255 = 128; 0 * .. + 200 * 127/255 = 99.6
        BlendCase{"half_over_opaque", {0, 200, 100}, {255, 0, 100, 128}, {128, 100, 100}},
        // Grey at half opacity, the veil a blur rectangle draws.
        BlendCase{"veil_over_white", {255, 255, 255, 255}, {0x88, 0x88, 0x88, 128}, {195, 195, 195, 255}},
        // Over a fully transparent base the overlay's own colour and alpha come out.
        BlendCase{"half_over_nothing", {9, 9, 9, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},
        // a = 128, base alpha 128: result alpha = 128 + 128 * 127 / 255 = 191.75 -> 192.
        BlendCase{"half_over_half", {0, 0, 0, 128}, {255, 255, 255, 128}, {170, 170, 170, 192}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayOverTest, LeavesEveryPixelOutsideTheDrawingAsItWas) {
  const Image original = numbered(40, 30, 4);
  Image base = original;
  // Only two opposite corners of the overlay are opaque. Laid at 25,20, its corner 0,0 lands on
  // 25,20 and its corner 9,7 on 34,27, so a wrong offset or swapped axes would mark some other
  // pixel.
  Image overlay = filled(10, 8, {0, 0, 0, 0});
  set_pixel(overlay, 0, 0, {1, 2, 3, 255});
  set_pixel(overlay, 9, 7, {4, 5, 6, 255});
  ASSERT_TRUE(lay_over(base, overlay, 25, 20));
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      if ((x == 25 && y == 20) || (x == 34 && y == 27)) continue;
      ASSERT_EQ(pixel_at(base, x, y), pixel_at(original, x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(pixel_at(base, 25, 20), (Pixel{1, 2, 3, 255}));
  EXPECT_EQ(pixel_at(base, 34, 27), (Pixel{4, 5, 6, 255}));
}

// An overlay's size and the place of its top-left corner, tried against a 20x10 base.
struct MisfitCase {
  const char* name;
  std::uint32_t width, height, x, y;
};

class MisfitTest : public ::testing::TestWithParam<MisfitCase> {};

TEST_P(MisfitTest, RefusesAnOverlayThatDoesNotFitAndLeavesTheBase) {
  const auto& c = GetParam();
  const Image original = numbered(20, 10, 3);
  Image base = original;
  // The overlay is opaque red, so even a part of it drawn before the refusal would change the
  // base's bytes.
  auto laid = lay_over(base, filled(c.width, c.height, {255, 0, 0, 255}), c.x, c.y);
  ASSERT_FALSE(laid);
  EXPECT_NE(laid.error().find("does not fit the image 20x10"), std::string::npos) << laid.error();
  EXPECT_EQ(base.pixels, original.pixels);
}

// pushed_right ends at 16 + 5 = 21, one past the width of 20, and pushed_down at 6 + 5 = 11
// against a height of 10. In offset_overflows the 32-bit sum 0xFFFFFFFF + 1 is 0, which would seem
// to fit, so the bounds check must not wrap.
INSTANTIATE_TEST_SUITE_P(Cases, MisfitTest,
                         ::testing::Values(MisfitCase{"wider", 21, 10, 0, 0},
                                           MisfitCase{"taller", 20, 11, 0, 0},
                                           MisfitCase{"pushed_right", 5, 5, 16, 0},
                                           MisfitCase{"pushed_down", 5, 5, 0, 6},
                                           MisfitCase{"offset_overflows", 1, 1, 0xFFFFFFFFu, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToRgb8Test, SpreadsGreyAndKeepsTheHighByteOfDeepSamples) {
  // Two channels become four: the grey value 50 is repeated for red, green and blue, and the alpha
  // 60 is carried over.
  Image grey_alpha{1, 1, 2, 8, {50, 60}};
  to_rgb8_or_rgba8(grey_alpha);
  EXPECT_EQ(grey_alpha.channels, 4);
  EXPECT_EQ(grey_alpha.pixels, (Pixel{50, 50, 50, 60}));

  Image deep{1, 1, 3, 16, {}};
  // Each sample keeps its high byte without scaling or rounding. 0xFF00 tells the two apart: its
  // high byte is 255, while 65280 / 257 would give 254.
  const std::uint16_t samples[3] = {0x1234, 0xABCD, 0xFF00};
  deep.pixels.resize(6);
  // Deep samples lie in memory in the machine's own byte order, so they are copied in as 16-bit
  // values and not spelled out as high and low bytes.
  std::memcpy(deep.pixels.data(), samples, 6);
  to_rgb8_or_rgba8(deep);
  EXPECT_EQ(deep.bit_depth, 8);
  EXPECT_EQ(deep.pixels, (Pixel{0x12, 0xAB, 0xFF}));
}

// The lowest byte goes first: 0x80000003 is written as 03 00 00 80.
void put_word(std::vector<std::uint8_t>& out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
}

// Runs of an RGBA image: a repeat for every row of one colour, the other rows one by one.
std::vector<std::uint8_t> runs_of(const Image& image) {
  // A set top bit in the token marks a repeat: the low 31 bits are the count and one pixel
  // follows. With the bit clear, that many pixels follow in full. The image must be RGBA, as a
  // pixel is taken to be 4 bytes.
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const auto* row = image.pixels.data() + std::size_t{y} * image.row_bytes();
    // Comparing the row with itself shifted by one pixel asks whether each pixel equals the one
    // before it, which holds just when the row has a single colour.
    if (std::equal(row + 4, row + image.row_bytes(), row) || image.width == 1) {
      put_word(out, 0x80000000u | image.width);
      out.insert(out.end(), row, row + 4);
    } else {
      put_word(out, image.width);
      out.insert(out.end(), row, row + image.row_bytes());
    }
  }
  return out;
}

TEST(DecodeRunsTest, ReadsRepeatsAndSinglePixels) {
  std::vector<std::uint8_t> runs;
  // The runs hold 3 + 2 + 1 pixels, exactly the 6 of a 3x2 image. The first fills the top row; the
  // other two share the bottom one, so a row may be built from several runs.
  put_word(runs, 0x80000003u);
  runs.insert(runs.end(), {0, 0, 0, 0});
  put_word(runs, 2);
  runs.insert(runs.end(), {1, 2, 3, 4, 5, 6, 7, 255});
  put_word(runs, 0x80000001u);
  runs.insert(runs.end(), {9, 9, 9, 128});
  auto image = decode_runs(runs, 3, 2);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->pixels,
            (Pixel{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 255, 9, 9, 9, 128}));
}

TEST(DecodeRunsTest, RefusesMalformedStreams) {
  // Builds a stream from whole words. extra_bytes appends zero bytes, which lets torn_token end in
  // the middle of a token.
  const auto stream = [](std::initializer_list<std::uint32_t> words, std::size_t extra_bytes = 0) {
    std::vector<std::uint8_t> out;
    for (auto word : words) put_word(out, word);
    out.resize(out.size() + extra_bytes, 0);
    return out;
  };
  // Each stream is read as a 2x2 image, so it must describe exactly 4 pixels. too_few_pixels gives
  // 3 and past_the_last_pixel 5. A right total is not enough: empty_run has a zero count before a
  // full 4, and torn_token fills the image but leaves 2 bytes over.
  const struct {
    const char* name;
    std::vector<std::uint8_t> runs;
  } rows[] = {
      {"too_few_pixels", stream({0x80000003u, 0})},
      {"past_the_last_pixel", stream({0x80000005u, 0})},
      {"empty_run", stream({0x80000000u, 0, 0x80000004u, 0})},
      {"literal_cut_short", stream({4, 1, 2})},
      {"repeat_without_pixel", stream({0x80000004u})},
      {"torn_token", stream({0x80000004u, 0}, 2)},
      {"huge_literal_count", stream({0x7FFFFFFFu, 1})},
      // Each fits the 4 pixels, together they are 6: judged against what remains, not the whole.
      {"repeats_overflow_together", stream({0x80000003u, 0, 0x80000003u, 0})},
      {"literals_overflow_together", stream({3, 0, 0, 0, 3, 0, 0, 0})},
      {"repeat_then_literal_overflow", stream({0x80000003u, 0, 2, 0, 0})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto image = decode_runs(row.runs, 2, 2);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "the overlay's runs are malformed");
    // check_runs gives a verdict without producing pixels, so it has to agree with the two
    // decoders on each stream.
    EXPECT_FALSE(check_runs(row.runs, 2, 2));
    // Nothing is written, within the 2x2 pixels or past them.
    std::vector<std::uint8_t> pixels(64, 0xEE);
    // The image takes 16 of the 64 bytes, and the other 48 catch a write past its end. Several
    // streams begin with a valid run, so the whole stream must be judged before the first pixel is
    // written.
    auto into = decode_runs_into(row.runs, 2, 2, pixels);
    ASSERT_FALSE(into);
    EXPECT_EQ(into.error(), "the overlay's runs are malformed");
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(64, 0xEE));
  }
  // At 4 bytes a pixel this image would take 6.4 billion bytes, more than a 32-bit size can hold.
  EXPECT_FALSE(decode_runs({}, 40000, 40000)) << "more than 1 GiB is refused before it is allocated";
}

// GoogleTest builds a new fixture for each test, so home is fresh and fixed names such as
// source.png and target.png do not meet files from another test.
class ComposePngTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return home.root() / name; }

  void write_source(const Image& image) {
    PngEncoder encoder;
    ASSERT_TRUE(encoder.write(image.view(), file("source.png")));
  }

  // A function that returns a value cannot use ASSERT_TRUE, so a failed read is recorded and an
  // empty Image returned, which then fails the caller's comparison.
  Image read_target() {
    auto image = read_image(file("target.png"));
    EXPECT_TRUE(image) << image.error();
    return image.value_or(Image{});
  }

  TempHome home;
};

TEST_F(ComposePngTest, WritesTheSourceSizeWithTheDrawingLaidOver) {
  for (std::uint8_t channels : {3, 4}) {
    SCOPED_TRACE(int(channels));
    const Image source = numbered(64, 48, channels);
    write_source(source);
    // A 4x4 overlay at 60,44 ends exactly at the corner of the 64x48 source, the last place where
    // it fits. Its pixel 1,2 lands on 61,46.
    Image overlay = filled(4, 4, {0, 0, 0, 0});
    set_pixel(overlay, 1, 2, {255, 0, 0, 255});
    const auto runs = runs_of(overlay);
    ASSERT_TRUE(compose_png({file("source.png"), runs, 60, 44, 4, 4, file("target.png")}));

    Image expected = source;
    // The target keeps the source's channel count, so over an RGB source the overlay's alpha takes
    // part in the blend but is not stored.
    set_pixel(expected, 61, 46, channels == 3 ? Pixel{255, 0, 0} : Pixel{255, 0, 0, 255});
    const Image target = read_target();
    EXPECT_EQ(target.width, 64u);
    EXPECT_EQ(target.height, 48u);
    EXPECT_EQ(target.channels, channels);
    EXPECT_EQ(target.pixels, expected.pixels);
  }
}

TEST_F(ComposePngTest, WithoutADrawingWritesTheCaptureAsItIs) {
  const Image source = numbered(33, 17, 4);
  write_source(source);
  // Empty runs with a zero size mean that there is no drawing.
  ASSERT_TRUE(compose_png({file("source.png"), {}, 0, 0, 0, 0, file("target.png")}));
  EXPECT_EQ(read_target().pixels, source.pixels);
}

// Saving the drawing over the capture keeps who may read it: a private picture stays private.
TEST_F(ComposePngTest, ComposingOverAPrivateFileKeepsItPrivate) {
  const Image source = numbered(40, 30, 4);
  PngEncoder encoder;
  ASSERT_TRUE(encoder.write(source.view(), file("private.png")));
  ASSERT_EQ(::chmod(file("private.png").c_str(), 0600), 0);
  testing::ScopedUmask umask(022);  // which once made the composed file 0644
  Image overlay = filled(2, 2, {0, 0, 0, 0});
  set_pixel(overlay, 0, 0, {0, 255, 0, 255});
  const auto runs = runs_of(overlay);
  // Source and target are the same path, so the capture must be read before it is replaced, and
  // the new file must take over the mode 0600 rather than what the umask would allow.
  ASSERT_TRUE(compose_png({file("private.png"), runs, 0, 0, 2, 2, file("private.png")}));
  EXPECT_EQ(testing::mode_of(file("private.png")), 0600u);
  auto composed = read_image(file("private.png"));
  ASSERT_TRUE(composed) << composed.error();
  EXPECT_EQ(pixel_at(*composed, 0, 0), (Pixel{0, 255, 0, 255}));
}

TEST_F(ComposePngTest, ReportsEachFailureAndWritesNothing) {
  write_source(numbered(8, 8, 4));
  testing::write_file(file("not-a.png"), "plain text");
  const auto fits = runs_of(filled(2, 2, {1, 1, 1, 255}));
  const auto too_big = runs_of(filled(9, 8, {1, 1, 1, 255}));
  // Read lowest byte first, this is the token 0x04030201: a literal run of over 67 million pixels
  // with no data behind it.
  const std::vector<std::uint8_t> garbage = {1, 2, 3, 4};
  struct Row {
    const char* name;
    fs::path source;
    const std::vector<std::uint8_t>* overlay;
    std::uint32_t width, height;
    fs::path target;
    std::string starts;
  };
  // overlay_size_wrong hands over runs of 2x2 = 4 pixels as 3x2, which needs 6, so reading them
  // fails. overlay_too_big has correct runs and passes that step, but its 9 columns do not fit the
  // source's 8.
  const Row rows[] = {
      {"source_not_png", file("not-a.png"), &fits, 2, 2, file("target.png"), "Failed to open source image: "},
      {"source_missing", file("missing.png"), &fits, 2, 2, file("target.png"),
       "Failed to open source image: "},
      {"overlay_garbage", file("source.png"), &garbage, 2, 2, file("target.png"),
       "Failed to read the annotations: "},
      {"overlay_size_wrong", file("source.png"), &fits, 3, 2, file("target.png"),
       "Failed to read the annotations: "},
      {"overlay_too_big", file("source.png"), &too_big, 9, 8, file("target.png"),
       "Failed to lay the annotations over the image: the overlay 9x8 at 0,0 does not fit the image 8x8"},
      {"target_unwritable", file("source.png"), &fits, 2, 2, file("no-such-dir") / "target.png",
       "Failed to save image: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto done = compose_png({row.source, *row.overlay, 0, 0, row.width, row.height, row.target});
    ASSERT_FALSE(done);
    // rfind from position 0 can match only at the start, so this compares a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(done.error().rfind(row.starts, 0), 0u) << done.error();
    // The rows share this path, so a file left behind by one of them would also fail the rows
    // after it.
    EXPECT_FALSE(fs::exists(file("target.png")));
  }
}

// Building the string from iterators keeps zero bytes, where a C string would end at the first
// one.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testing::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// read_capture may take a quicker way, but its channels, depth and pixels must equal those of
// read_image for the same file. The files are made by hand to reach forms chosen here and not left
// to PngEncoder.
TEST_F(ComposePngTest, ReadsCapturesAsTheGeneralReaderDoes) {
  struct Row {
    const char* name;
    std::uint8_t channels;
    HandPng how;
  };
  const Row rows[] = {
      {"rgba_every_filter", 4, {{0, 1, 2, 3, 4}}},
      {"rgb_every_filter", 3, {{4, 3, 2, 1, 0}}},
      {"rgba_paeth_only", 4, {{4}}},
      {"rgb_average_only", 3, {{3}}},
      {"many_small_idats", 4, {{2, 1}, 7}},
      {"ancillary_chunk", 4, {{2}, 1 << 20, {{"tEXt", {'a', 0, 'b'}}}}},
      // Forms the faster way leaves to the general reader.
      {"transparent_colour", 3, {{0}, 1 << 20, {{"tRNS", {0, 7, 0, 44, 0, 81}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Image source = varied(29, 13, row.channels);
    write_bytes(file("hand.png"), hand_png(source, row.how));
    auto general = read_image(file("hand.png"));
    ASSERT_TRUE(general) << general.error();
    auto fast = read_capture(file("hand.png"));
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_EQ(fast->channels, general->channels);
    EXPECT_EQ(fast->bit_depth, general->bit_depth);
    EXPECT_EQ(fast->pixels, general->pixels);
    // tRNS names one colour as transparent, so the decoded pixels need not equal the source's RGB
    // bytes. That row is held only against the general reader.
    if (std::string(row.name) != "transparent_colour") EXPECT_EQ(fast->pixels, source.pixels);
  }
  // Depths and colour types other than 8-bit RGB(A) come out as the general reader gives them.
  for (const Image& source :
       {numbered(9, 5, 1), numbered(9, 5, 2), Image{3, 2, 4, 16, std::vector<std::uint8_t>(48, 9)}}) {
    // The 16-bit source holds 3 x 2 pixels of 4 channels at 2 bytes each, which is its 48 bytes.
    PngEncoder encoder;
    ASSERT_TRUE(encoder.write(source.view(), file("other.png")));
    auto fast = read_capture(file("other.png"));
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_EQ(fast->channels, source.channels);
    EXPECT_EQ(fast->pixels, source.pixels);
  }
}

TEST_F(ComposePngTest, ADamagedCaptureIsAnErrorNotAPicture) {
  auto png = hand_png(varied(16, 16, 4), {{2}});
  // A byte of the deflated data flipped (signature 8, IHDR 25, IDAT's length and type 8).
  png[8 + 25 + 8 + 20] ^= 0x55;
  write_bytes(file("damaged.png"), png);
  EXPECT_FALSE(read_capture(file("damaged.png")));
  auto cut = hand_png(varied(16, 16, 4), {{2}});
  // A PNG ends with an IEND chunk of 12 bytes, so cutting 20 also takes the checksum of the image
  // data before it and the last 4 bytes of that data.
  cut.resize(cut.size() - 20);
  write_bytes(file("cut.png"), cut);
  EXPECT_FALSE(read_capture(file("cut.png")));
}

TEST_F(ComposePngTest, WithoutADrawingAPngIsCopiedByteForByte) {
  // A text chunk and split image data are details that decoding and encoding again would be likely
  // to change, so equal bytes show that the file itself was copied.
  const auto png = hand_png(varied(20, 10, 3), {{1, 4}, 64, {{"tEXt", {'k', 0, 'v'}}}});
  write_bytes(file("source.png"), png);
  ASSERT_TRUE(compose_png({file("source.png"), {}, 0, 0, 0, 0, file("target.png")}));
  EXPECT_EQ(testing::read_file(file("target.png")), std::string(png.begin(), png.end()));
  // Onto itself: nothing to do, and the file is left whole.
  ASSERT_TRUE(compose_png({file("source.png"), {}, 0, 0, 0, 0, file("source.png")}));
  EXPECT_EQ(testing::read_file(file("source.png")), std::string(png.begin(), png.end()));
}

TEST_F(ComposePngTest, DamagedSourcesAreRefusedAndNothingIsWritten) {
  // The target gets a directory of its own, so listing it reveals a leftover temporary file as
  // well as a finished target.
  const fs::path out = file("out");
  fs::create_directories(out);
  const auto fits = runs_of(filled(2, 2, {1, 1, 1, 255}));
  for (const auto& png : testing::hostile_pngs()) {
    const fs::path source = file(png.name + ".png");
    write_bytes(source, png.bytes);
    // Without a drawing the source is copied rather than composed, so damage could pass through
    // unseen. Both ways must find it and give the same reason.
    for (const bool drawn : {false, true}) {
      SCOPED_TRACE(png.name + (drawn ? " with a drawing" : " without a drawing"));
      auto done =
          compose_png({source, drawn ? std::span<const std::uint8_t>(fits) : std::span<const std::uint8_t>(),
                       0, 0, drawn ? 2u : 0u, drawn ? 2u : 0u, out / "target.png"});
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().rfind("Failed to open source image: " + png.reason, 0), 0u) << done.error();
      EXPECT_EQ(testing::names_in(out), std::vector<std::string>{});
    }
  }
}

TEST_F(ComposePngTest, AFifoSourceIsRefusedAtOnce) {
  // Opening a FIFO for reading normally waits for a writer, and none comes here. The file type has
  // to be judged without that wait, or the test would hang.
  ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0600), 0);
  const auto fits = runs_of(filled(2, 2, {1, 1, 1, 255}));
  for (const bool drawn : {false, true}) {
    auto done = compose_png({file("pipe.png"),
                             drawn ? std::span<const std::uint8_t>(fits) : std::span<const std::uint8_t>(), 0,
                             0, 2, 2, file("target.png")});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Failed to open source image: not a regular file");
    EXPECT_FALSE(fs::exists(file("target.png")));
  }
}

TEST_F(ComposePngTest, TheDrawingIsJudgedBeforeTheCaptureIsDecoded) {
  // A source that would fail to decode: the drawing's own fault is what is reported, so it was
  // looked at before any pixel of the capture.
  const auto hostile = testing::hostile_pngs();
  // The search compares each entry's name through the projection, and the assertion below stops
  // the test before a missing entry is used.
  const auto cut =
      std::ranges::find(hostile, std::string("idat_stream_cut_short"), &testing::HostilePng::name);
  ASSERT_NE(cut, hostile.end());
  write_bytes(file("cut.png"), cut->bytes);
  std::vector<std::uint8_t> overflowing;
  // Two repeats of 3 make 6 pixels for a 2x2 overlay.
  for (std::uint32_t word : {0x80000003u, 0u, 0x80000003u, 0u}) put_word(overflowing, word);
  auto done = compose_png({file("cut.png"), overflowing, 0, 0, 2, 2, file("target.png")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Failed to read the annotations: the overlay's runs are malformed");

  // One run of 16384 x 16384 pixels is 8 bytes; it must not become 1 GiB before its size is
  // compared with the capture's.
  write_source(numbered(8, 8, 4));
  std::vector<std::uint8_t> huge;
  // 16384 x 16384 is 2^28, which fits the 31 bits of the count, and the run matches the stated
  // size exactly. The stream is therefore well formed, and it is the comparison with the 8x8
  // source that refuses it.
  put_word(huge, 0x80000000u | (16384u * 16384u));
  huge.insert(huge.end(), {1, 2, 3, 255});
  done = compose_png({file("source.png"), huge, 0, 0, 16384, 16384, file("target.png")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "Failed to lay the annotations over the image: the overlay 16384x16384 at 0,0 does not fit the "
            "image 8x8");
  EXPECT_FALSE(fs::exists(file("target.png")));
}

TEST_F(ComposePngTest, AFailedComposeLeavesTheUsersFileAsItWas) {
  write_source(numbered(8, 8, 4));
  testing::write_file(file("target.png"), "the user's picture");
  // Listed once both files exist, so the same names must be there at the end, with no temporary
  // file added by the failed or the successful call.
  const auto names = testing::names_in(home.root());
  const auto misfit = runs_of(filled(9, 8, {1, 1, 1, 255}));
  ASSERT_FALSE(compose_png({file("source.png"), misfit, 0, 0, 9, 8, file("target.png")}));
  EXPECT_EQ(testing::read_file(file("target.png")), "the user's picture");
  // A successful one replaces it whole, and nothing else is left beside it.
  ASSERT_TRUE(compose_png({file("source.png"), {}, 0, 0, 0, 0, file("target.png")}));
  EXPECT_EQ(testing::read_file(file("target.png")), testing::read_file(file("source.png")));
  EXPECT_EQ(testing::names_in(home.root()), names);
}

}  // namespace
}  // namespace ravo
