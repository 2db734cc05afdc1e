/*
 * Runs the compose_screenshot command on real PNG files in a temporary home and compares the
 * written pixels with expected ones. The fixture writes a flat capture and prepares a one-pixel
 * overlay; tests then change, add or remove single arguments of an otherwise valid call. Failures
 * come back in two ways: malformed or missing arguments fail the call itself, while problems met
 * during the work are reported inside a successful call's result.
 */
#include "commands/editor_commands.h"

#include <gtest/gtest.h>

#include "api/encoding.h"
#include "capture/image.h"
#include "capture/mosaic.h"
#include "command_runner.h"
#include "describe.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::describe;

class ComposeCommandTest : public ::testing::Test {
 protected:
  ComposeCommandTest() {
    // 16 by 12 pixels, four channels of 8 bits, every byte 200. With a flat image, any changed
    // byte must come from the command.
    source = Image{16, 12, 4, 8, std::vector<std::uint8_t>(16 * 12 * 4, 200)};
    PngEncoder encoder;
    EXPECT_TRUE(encoder.write(source.view(), home.root() / "capture.png"));
    // One run repeating one opaque blue pixel once.
    const std::string runs = std::string("\x01\x00\x00\x80", 4) + std::string("\x00\x00\xff\xff", 4);
    overlay = encoding::base64(runs);
  }

  // Builds a valid call and replaces or adds the top-level keys given in changes. Keys can't be
  // removed this way, so tests that need one missing erase it from the returned object.
  Json args(const Json& changes = Json::object()) const {
    Json out = {{"sourcePath", (home.root() / "capture.png").string()},
                {"overlay", overlay},
                {"overlayX", 3},
                {"overlayY", 4},
                {"overlayWidth", 1},
                {"overlayHeight", 1},
                {"targetPath", target().string()}};
    out.update(changes);
    return out;
  }

  fs::path target() const { return home.root() / "out.png"; }

  testing::TempHome home;
  testing::CommandRunner runner;
  Image source;
  std::string overlay;
};

TEST_F(ComposeCommandTest, AnswersTheWrittenPathAndLaysTheOverlayAtItsOffset) {
  auto result = runner.call("compose_screenshot", args());
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->dump(),
            Json({{"success", true}, {"path", target().string()}, {"error", nullptr}}).dump());
  auto written = read_image(target());
  ASSERT_TRUE(written) << written.error();
  Image expected = source;
  // Byte offset of pixel (3, 4): row 4 of 16 pixels plus 3 is pixel 67, and at 4 bytes each that
  // is byte 268.
  const std::size_t at = (4 * 16 + 3) * 4;
  std::copy_n(std::vector<std::uint8_t>{0, 0, 255, 255}.begin(), 4, expected.pixels.begin() + at);
  EXPECT_EQ(written->pixels, expected.pixels);
}

TEST_F(ComposeCommandTest, WithoutAnOverlayCopiesTheCapture) {
  // The overlay's position and size stay in the arguments; without the overlay itself they have no
  // effect on the pixels.
  Json without = args();
  without.erase("overlay");
  auto result = runner.call("compose_screenshot", without);
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ((*result)["success"], true);
  EXPECT_EQ(read_image(target())->pixels, source.pixels);
}

TEST_F(ComposeCommandTest, ReportsFailuresInsideTheResult) {
  // The capture is 16 pixels wide, so overlayX 16 is the first column past its right edge. The
  // messages are compared by their beginnings, leaving the rest free to carry details such as the
  // path.
  const struct {
    const char* name;
    Json changes;
    std::string error_starts;
  } rows[] = {
      {"not_base64", {{"overlay", "a!b"}}, "the annotations are not valid Base64"},
      {"outside",
       {{"overlayX", 16}},
       "Failed to lay the annotations over the image: the overlay 1x1 at 16,4"},
      {"no_source", {{"sourcePath", (home.root() / "none.png").string()}}, "Failed to open source image: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = runner.call("compose_screenshot", args(row.changes));
    ASSERT_TRUE(result) << describe(result);
    EXPECT_EQ((*result)["success"], false);
    EXPECT_TRUE((*result)["path"].is_null());
    EXPECT_EQ((*result)["error"].get<std::string>().rfind(row.error_starts, 0), 0u) << result->dump();
    // A failed composition must not leave a target file behind. This also keeps the rows
    // independent, as they share one target path.
    EXPECT_FALSE(fs::exists(target()));
  }
}

TEST_F(ComposeCommandTest, RefusesMissingPathsAsArguments) {
  for (const char* key : {"sourcePath", "targetPath"}) {
    Json without = args();
    without.erase(key);
    auto result = runner.call("compose_screenshot", without);
    ASSERT_FALSE(result) << key;
    EXPECT_NE(result.error().find(std::string("missing required key ") + key), std::string::npos)
        << result.error();
  }
}

// Blur boxes hide the capture under them; the annotations are laid over afterwards, and nothing
// outside the boxes changes.
TEST_F(ComposeCommandTest, MosaicsTheBlurBoxesBeforeLayingTheAnnotationsOver) {
  // Columns alternate between 20 and 230, so averaging equal numbers of both gives (20 + 230) / 2
  // = 125, far from either stripe. A pixel that escaped the mosaic is therefore easy to tell.
  Image striped{40, 30, 3, 8, {}};
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) striped.pixels.push_back(x % 2 == 0 ? 20 : 230);
  PngEncoder encoder;
  ASSERT_TRUE(encoder.write(striped.view(), home.root() / "striped.png"));
  // The second box reaches far past the 40 by 30 image and is cut to its edges, covering x 30 to
  // 39 and y 20 to 29.
  const Json boxes = Json::array({{{"x", 4}, {"y", 2}, {"width", 24}, {"height", 12}},
                                  {{"x", 30}, {"y", 20}, {"width", 500}, {"height", 500}}});
  auto result = runner.call("compose_screenshot", args({{"sourcePath", (home.root() / "striped.png").string()},
                                                        {"blurBoxes", boxes}}));
  ASSERT_TRUE(result) << describe(result);
  ASSERT_EQ((*result)["success"], true) << result->dump();
  auto written = read_image(target());
  ASSERT_TRUE(written) << written.error();
  const auto in_box = [](std::uint32_t x, std::uint32_t y) {
    return (x >= 4 && x < 28 && y >= 2 && y < 14) || (x >= 30 && y >= 20);
  };
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      const std::uint8_t got = written->pixels[(y * 40 + x) * 3];
      // The default overlay lands at (3, 4), one column left of the first box, so it has to be
      // checked before the untouched pixels. Blue is the third of the three channels.
      if (x == 3 && y == 4) EXPECT_EQ(written->pixels[(y * 40 + x) * 3 + 2], 255);  // the overlay's blue
      else if (in_box(x, y)) EXPECT_NEAR(got, 125, kMosaicNoise + 1) << x << "," << y;  // stripes averaged, noise added
      else EXPECT_EQ(got, striped.pixels[(y * 40 + x) * 3]) << x << "," << y;
    }
}

TEST_F(ComposeCommandTest, BlurBoxesAloneAreComposedAndMalformedOnesRefused) {
  Json only = args({{"blurBoxes", Json::array({{{"x", 0}, {"y", 0}, {"width", 16}, {"height", 12}}})}});
  only.erase("overlay");
  auto result = runner.call("compose_screenshot", only);
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ((*result)["success"], true) << result->dump();
  EXPECT_EQ(read_image(target())->pixels, source.pixels);  // a flat capture stays flat
  // Not an array, a box without height, and a negative x. These are refused as arguments, whereas
  // a box that is merely too large is accepted and cut.
  for (const Json& bad : {Json("box"), Json::array({{{"x", 0}, {"y", 0}, {"width", 4}}}),
                          Json::array({{{"x", -1}, {"y", 0}, {"width", 4}, {"height", 4}}})}) {
    auto refused = runner.call("compose_screenshot", args({{"blurBoxes", bad}}));
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_NE(refused.error().find("invalid args `blurBoxes`"), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace ravo
