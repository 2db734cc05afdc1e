#include "capture/mosaic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace ravo {
namespace {

// An 8-bit RGB picture for the tests.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  Picture(std::uint32_t w, std::uint32_t h, std::uint8_t grey = 240) : width(w), height(h), pixels(std::size_t{w} * h * 3, grey) {}
  std::size_t stride() const { return std::size_t{width} * 3; }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + y * stride() + std::size_t{x} * 3; }
  void mosaic(PixelBox box, std::uint64_t seed = 1) { ravo::mosaic(pixels.data(), stride(), width, height, 3, box, seed); }
};

// --- The cell grid ---------------------------------------------------------------------------

struct CellCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t cell;
};

class CellTest : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellTest, CellSide) { EXPECT_EQ(mosaic_cell(GetParam().width, GetParam().height), GetParam().cell); }

INSTANTIATE_TEST_SUITE_P(
    Mosaic, CellTest,
    ::testing::Values(CellCase{"text_line", 182, 24, 16}, CellCase{"smaller_than_a_cell", 5, 7, 16},
                      CellCase{"one_pixel", 1, 1, 16}, CellCase{"shorter_side_329", 400, 329, 16},
                      CellCase{"shorter_side_330_rounds_up", 330, 1000, 17}, CellCase{"full_hd", 1920, 1080, 54},
                      CellCase{"uhd", 3840, 2160, 108}, CellCase{"limits", 0xFFFFFFFFu, 0xFFFFFFFFu, 214748365}),
    [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
  const char* name;
  std::uint32_t span;
  std::uint32_t cell;
  std::uint32_t offset;
  std::vector<std::uint32_t> edges;
};

class EdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTest, CellsMeetEveryCellFromTheOffset) {
  const auto& c = GetParam();
  EXPECT_EQ(mosaic_edges(c.span, c.cell, c.offset), c.edges);
}

INSTANTIATE_TEST_SUITE_P(
    Mosaic, EdgeTest,
    ::testing::Values(EdgeCase{"anchored", 64, 16, 0, {16, 32, 48}}, EdgeCase{"shifted", 64, 16, 5, {21, 37}},
                      EdgeCase{"last_cell_would_be_short", 60, 16, 0, {16, 32}},
                      EdgeCase{"shifted_to_the_last_pixel", 47, 16, 15, {31}},
                      EdgeCase{"offset_wraps_round_the_cell", 47, 16, 16, {16}},
                      EdgeCase{"two_cells_less_a_pixel", 31, 16, 0, {}}, EdgeCase{"exactly_two_cells", 32, 16, 0, {16}},
                      EdgeCase{"exactly_two_cells_shifted", 32, 16, 1, {16}},
                      EdgeCase{"shifted_grid_fits", 46, 16, 7, {23}},
                      EdgeCase{"shifted_grid_fits_at_the_end", 46, 16, 14, {30}},
                      EdgeCase{"shifted_grid_misses_by_more", 46, 16, 15, {16}}, EdgeCase{"shorter_than_a_cell", 9, 16, 3, {}},
                      EdgeCase{"empty", 0, 16, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the span and the offset, no cell is smaller than the cell side (unless the whole
// span is), and none reaches two of them: no thin strip at an edge keeps finer detail.
TEST(Mosaic, EveryCellHasAtLeastTheCellSide) {
  for (std::uint32_t cell : {16u, 17u, 54u}) {
    for (std::uint32_t span = 1; span < 6 * cell; ++span) {
      for (std::uint32_t offset = 0; offset < cell; ++offset) {
        const auto edges = mosaic_edges(span, cell, offset);
        std::uint32_t start = 0;
        for (std::size_t k = 0; k <= edges.size(); ++k) {
          const std::uint32_t end = k < edges.size() ? edges[k] : span;
          const std::uint32_t size = end - start;
          if (span >= cell) ASSERT_GE(size, cell) << span << " " << offset << " cell " << k;
          ASSERT_LT(size, span < cell ? cell : 2 * cell) << span << " " << offset << " cell " << k;
          start = end;
        }
      }
    }
  }
}

// --- What it touches -------------------------------------------------------------------------

Picture numbered(std::uint32_t w, std::uint32_t h) {
  Picture picture(w, h);
  std::iota(picture.pixels.begin(), picture.pixels.end(), std::uint8_t{3});
  return picture;
}

TEST(Mosaic, LeavesEveryPixelOutsideTheBoxAlone) {
  Picture picture = numbered(60, 50);
  const Picture before = picture;
  const PixelBox box{10, 7, 30, 25};
  picture.mosaic(box);
  std::size_t changed_inside = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const bool inside = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
      const std::size_t i = y * picture.stride() + x * 3;
      const bool same = std::equal(picture.pixels.begin() + i, picture.pixels.begin() + i + 3, before.pixels.begin() + i);
      if (!inside) ASSERT_TRUE(same) << x << "," << y;
      else if (!same) ++changed_inside;
    }
  EXPECT_GT(changed_inside, 30u * 25u / 2);
}

TEST(Mosaic, ClipsABoxPartlyOutsideAndIgnoresOneWhollyOutside) {
  Picture picture = numbered(40, 30);
  const Picture before = picture;
  picture.mosaic({40, 0, 10, 10});
  picture.mosaic({0, 30, 10, 10});
  picture.mosaic({5, 5, 0, 10});
  EXPECT_EQ(picture.pixels, before.pixels);
  picture.mosaic({20, 10, 0xFFFFFFFFu, 0xFFFFFFFFu});
  EXPECT_EQ(std::vector<std::uint8_t>(picture.at(0, 0), picture.at(20, 0)),
            std::vector<std::uint8_t>(before.pixels.begin(), before.pixels.begin() + 60));
  EXPECT_NE(std::vector<std::uint8_t>(picture.at(20, 29), picture.at(39, 29) + 3),
            std::vector<std::uint8_t>(before.pixels.begin() + 29 * 120 + 60, before.pixels.end()));
}

// A box that sticks out of the capture is the box clipped to it: the cells come from the part
// of the box the editor shows over the picture, never from the part beyond the edge.
struct PastTheEdgeCase {
  const char* name;
  PixelBox requested;
  PixelBox clipped;
};

class PastTheEdgeTest : public ::testing::TestWithParam<PastTheEdgeCase> {};

TEST_P(PastTheEdgeTest, GivesThePixelsOfTheClippedBox) {
  // Large enough that the cell's side depends on the box's size; with the same seed, so that
  // the grid's offset and the noise are the same draws.
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    Picture requested = numbered(400, 300);
    Picture clipped = requested;
    requested.mosaic(GetParam().requested, seed);
    clipped.mosaic(GetParam().clipped, seed);
    EXPECT_EQ(requested.pixels, clipped.pixels) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mosaic, PastTheEdgeTest,
    ::testing::Values(PastTheEdgeCase{"past_the_right_edge", {100, 20, 1000, 1000}, {100, 20, 300, 280}},
                      PastTheEdgeCase{"past_the_bottom_edge", {10, 50, 380, 600}, {10, 50, 380, 250}},
                      PastTheEdgeCase{"past_both_edges", {150, 40, 5000, 5000}, {150, 40, 250, 260}},
                      PastTheEdgeCase{"as_large_as_can_be", {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0, 400, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mosaic, KeepsAFlatColourExactly) {
  Picture picture(50, 40);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 50; ++x) {
      picture.at(x, y)[0] = 17;
      picture.at(x, y)[1] = 200;
      picture.at(x, y)[2] = 99;
    }
  const Picture before = picture;
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    picture.mosaic({3, 4, 41, 33}, seed);
    ASSERT_EQ(picture.pixels, before.pixels) << "seed " << seed;
  }
}

// A seed whose grid is anchored across, for the tests that place cells by hand.
std::uint64_t anchored_seed(std::uint32_t width, std::uint32_t height) {
  for (std::uint64_t seed = 0;; ++seed)
    if (mosaic_grid(width, height, seed).offset_x == 0) return seed;
}

TEST(Mosaic, EachCellCentreShowsTheCellsMeanAndTheEdgesBetweenAreSmoothed) {
  // 32 x 16: two cells of 16 x 16, black on the left, white on the right (flat: no noise).
  Picture picture(32, 16, 0);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 16; x < 32; ++x) std::fill_n(picture.at(x, y), 3, 255);
  picture.mosaic({0, 0, 32, 16}, anchored_seed(32, 16));
  EXPECT_EQ(picture.at(0, 8)[0], 0);     // left of the left cell's centre: the cell's own mean
  EXPECT_EQ(picture.at(31, 8)[0], 255);  // right of the right cell's centre
  // Between the centres (8 and 24) the colour runs evenly from one mean to the other.
  EXPECT_EQ(picture.at(15, 0)[0], static_cast<std::uint8_t>(std::lround(255.0 * 7.5 / 16)));
  EXPECT_EQ(picture.at(16, 15)[0], static_cast<std::uint8_t>(std::lround(255.0 * 8.5 / 16)));
  for (std::uint32_t x = 1; x < 32; ++x) EXPECT_GE(picture.at(x, 3)[0], picture.at(x - 1, 3)[0]) << x;
}

// The grid lies where the seed says, at offsets spread over the whole cell, so that the box's
// own corner tells nothing of where the cells begin.
TEST(Mosaic, TheGridsOffsetComesFromTheSeed) {
  std::set<std::uint32_t> across;
  std::set<std::uint32_t> down;
  for (std::uint64_t seed = 0; seed < 256; ++seed) {
    const MosaicGrid grid = mosaic_grid(182, 24, seed);
    ASSERT_EQ(grid.cell, 16u);
    ASSERT_LT(grid.offset_x, 16u);
    ASSERT_LT(grid.offset_y, 16u);
    across.insert(grid.offset_x);
    down.insert(grid.offset_y);
  }
  EXPECT_EQ(across.size(), 16u);
  EXPECT_EQ(down.size(), 16u);

  const Picture source = numbered(200, 60);
  Picture once = source;
  Picture again = source;
  once.mosaic({10, 20, 182, 24}, 7);
  again.mosaic({10, 20, 182, 24}, 7);
  EXPECT_EQ(once.pixels, again.pixels) << "one seed, one mosaic";
  std::uint64_t other = 8;
  while (other < 64 && mosaic_grid(182, 24, other).offset_x == mosaic_grid(182, 24, 7).offset_x) ++other;
  again = source;
  again.mosaic({10, 20, 182, 24}, other);
  EXPECT_NE(once.pixels, again.pixels);
}

// Each cell's colour is moved by up to 16 either way, the three colours together (its lightness,
// never its hue), by an amount that differs from seed to seed; a cell's mean alone is never
// what it shows.
TEST(Mosaic, NoiseMovesEachCellsLightnessWithinItsReach) {
  // One cell: a checkerboard of two colours, whose mean is (110, 55, 28) rounded.
  std::map<int, int> seen;
  for (std::uint64_t seed = 0; seed < 400; ++seed) {
    Picture picture(16, 16);
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const bool dark = (x + y) % 2 == 0;
        picture.at(x, y)[0] = dark ? 20 : 200;
        picture.at(x, y)[1] = dark ? 10 : 100;
        picture.at(x, y)[2] = dark ? 5 : 50;
      }
    picture.mosaic({0, 0, 16, 16}, seed);
    const int shift = picture.at(0, 0)[0] - 110;
    ASSERT_LE(std::abs(shift), kMosaicNoise) << "seed " << seed;
    ASSERT_EQ(picture.at(0, 0)[1] - 55, shift) << "seed " << seed;
    ASSERT_EQ(picture.at(0, 0)[2] - 28, shift) << "seed " << seed;
    ASSERT_EQ(picture.at(15, 15)[0], picture.at(0, 0)[0]) << "one cell, one colour";
    ++seen[shift];
  }
  EXPECT_EQ(seen.size(), 2u * kMosaicNoise + 1) << "every shift within the reach comes up";
  EXPECT_LT(seen[0], 400 / 10) << "the mean itself is no more likely than any other shift";
}

TEST(Mosaic, AveragesAlphaLikeAnyOtherSampleWithoutNoise) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    std::vector<std::uint8_t> rgba(16 * 1 * 4, 0);
    for (std::size_t i = 0; i < 16; ++i) {
      rgba[i * 4] = i % 2 == 0 ? 0 : 200;  // contrast in the colour: the cell gets noise
      rgba[i * 4 + 3] = i < 8 ? 255 : 0;
    }
    mosaic(rgba.data(), 16 * 4, 16, 1, 4, {0, 0, 16, 1}, seed);
    for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(rgba[i * 4 + 3], 128) << i;  // (8 * 255 + 8) / 16
  }
}

// --- Unreadability ---------------------------------------------------------------------------
//
// Two different words set in the same place, in the same font and size, then the same box
// mosaicked over each. The measure is the root-mean-square difference of the two outputs in the
// box (over every sample) against the same for the two inputs: what the box still tells apart
// of what the words tell apart. A cover that leaves the words readable keeps that ratio high (a
// 3 x 3 blur about two thirds; the old half-transparent grey veil exactly a half); one that
// hides them must bring it far down. What is left under the mosaic is the amount of ink per
// cell, no stroke of any letter.

// A 5 x 7 bitmap font: dark strokes of capitals and digits, like a password or an address.
const std::map<char, std::vector<const char*>>& glyphs() {
  static const std::map<char, std::vector<const char*>> font = {
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
      {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
      {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
      {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
      {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
      {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
      {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
      {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  };
  return font;
}

struct Line {
  PixelBox box;  // the words' own extent
};

// Sets `text` with its glyphs `size` pixels high from (x, y): dark grey on the light page.
Line set_text(Picture& picture, const std::string& text, std::uint32_t size, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t glyph_width = (size * 5 + 3) / 7;
  const std::uint32_t advance = glyph_width + std::max<std::uint32_t>(2, size / 5);
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto& rows = glyphs().at(text[k]);
    const std::uint32_t left = x + static_cast<std::uint32_t>(k) * advance;
    for (std::uint32_t gy = 0; gy < size; ++gy)
      for (std::uint32_t gx = 0; gx < glyph_width; ++gx)
        if (rows[gy * 7 / size][gx * 5 / glyph_width] == '#') {
          std::uint8_t* p = picture.at(left + gx, y + gy);
          p[0] = 30, p[1] = 34, p[2] = 40;
        }
  }
  return {{x, y, static_cast<std::uint32_t>(text.size()) * advance, size}};
}

double rms_difference(const Picture& a, const Picture& b, PixelBox box) {
  double total = 0;
  for (std::uint32_t y = box.y; y < box.y + box.height; ++y)
    for (std::uint32_t x = box.x; x < box.x + box.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = y * a.stride() + x * 3 + c;
        const double d = int{a.pixels[i]} - int{b.pixels[i]};
        total += d * d;
      }
  return std::sqrt(total / (static_cast<double>(box.width) * box.height * 3));
}

// A light blur that leaves words readable: the mean of each pixel's 3 x 3 neighbourhood.
void box_blur_3(Picture& picture, PixelBox box) {
  const Picture source = picture;
  for (std::uint32_t y = box.y + 1; y + 1 < box.y + box.height; ++y)
    for (std::uint32_t x = box.x + 1; x + 1 < box.x + box.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += source.pixels[(y + dy) * source.stride() + (x + dx) * 3 + c];
        picture.at(x, y)[c] = static_cast<std::uint8_t>((sum + 4) / 9);
      }
}

// The old blur: grey #888888 at half opacity over the box.
void grey_veil(Picture& picture, PixelBox box) {
  for (std::uint32_t y = box.y; y < box.y + box.height; ++y)
    for (std::uint32_t x = box.x; x < box.x + box.width; ++x)
      for (int c = 0; c < 3; ++c) picture.at(x, y)[c] = static_cast<std::uint8_t>((picture.at(x, y)[c] + 0x88 + 1) / 2);
}

enum class Cover { mosaic, box_blur_3, grey_veil };

struct ReadCase {
  const char* name;
  std::uint32_t size;     // glyph height in pixels
  std::uint32_t padding;  // box margin around the words
  Cover cover;
  // The ratio must stay at most `at_most` (hidden) or reach at least `at_least` (readable).
  double at_most;
  double at_least;
};

class UnreadableTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UnreadableTest, TwoWordsUnderOneBoxLookAlike) {
  const auto& c = GetParam();
  Picture first(320, 90);
  Picture second(320, 90);
  const Line line = set_text(first, "PASSWORD 4821", c.size, 30, 30);
  set_text(second, "SECRET 739056", c.size, 30, 30);
  const PixelBox box{line.box.x - c.padding, line.box.y - c.padding, line.box.width + 2 * c.padding,
                     line.box.height + 2 * c.padding};
  const double inputs = rms_difference(first, second, box);
  ASSERT_GT(inputs, 40.0) << "the two words must differ to begin with";
  // The same seed for both: the same grid and the same noise, so that only what the words
  // leave in the cells tells the outputs apart. Several seeds: every offset must hide them.
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    Picture first_covered = first;
    Picture second_covered = second;
    for (Picture* picture : {&first_covered, &second_covered}) {
      if (c.cover == Cover::mosaic) picture->mosaic(box, seed);
      if (c.cover == Cover::box_blur_3) box_blur_3(*picture, box);
      if (c.cover == Cover::grey_veil) grey_veil(*picture, box);
    }
    const double outputs = rms_difference(first_covered, second_covered, box);
    const double ratio = outputs / inputs;
    std::cout << c.name << " (seed " << seed << "): inputs differ by " << inputs << ", outputs by " << outputs
              << ", ratio " << ratio << "\n";
    EXPECT_LE(ratio, c.at_most) << "seed " << seed;
    EXPECT_GE(ratio, c.at_least) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mosaic, UnreadableTest,
    ::testing::Values(ReadCase{"text_10px", 10, 4, Cover::mosaic, 0.3, 0},
                      ReadCase{"text_12px", 12, 4, Cover::mosaic, 0.3, 0},
                      ReadCase{"text_14px", 14, 4, Cover::mosaic, 0.3, 0},
                      ReadCase{"text_16px", 16, 4, Cover::mosaic, 0.3, 0},
                      ReadCase{"text_16px_tight_box", 16, 0, Cover::mosaic, 0.3, 0},
                      ReadCase{"text_12px_roomy_box", 12, 20, Cover::mosaic, 0.3, 0},
                      // The measure tells readable covers apart: these must not pass.
                      ReadCase{"readable_box_blur_3_at_12px", 12, 4, Cover::box_blur_3, 1, 0.5},
                      ReadCase{"readable_grey_veil_at_12px", 12, 4, Cover::grey_veil, 1, 0.45}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo
