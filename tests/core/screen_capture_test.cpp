/*
 * Tests screen capture in two layers. The pure functions that choose a monitor and place a region
 * in its frame are run over tables of numbers. ScreenCapture is then driven with a fake source
 * whose monitors yield a recognisable pixel pattern, and the PNG it writes is read back and
 * compared with that pattern at the expected offset. Failures are checked twice, by their message
 * and by the absence of the output file.
 */
#include "capture/screen_capture.h"

#include <gtest/gtest.h>

#include <limits>

#include "fake_screen_source.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::FakeScreenSource;
using testing::monitor;
using testing::pattern_mismatch;

struct Choice {
  const char* name;
  // Three states per monitor: primary, not primary, or nullopt when the flag could not be read.
  std::vector<std::optional<bool>> primary_flags;
  // Position in the list, counted from zero.
  std::size_t chosen;
};

class ChooseMonitorTest : public ::testing::TestWithParam<Choice> {};

TEST_P(ChooseMonitorTest, TakesTheFirstPrimaryElseTheFirst) {
  std::vector<MonitorDescription> monitors;
  // Only the flag is set, so the choice cannot depend on name, size or position.
  for (auto flag : GetParam().primary_flags) monitors.push_back({.primary = flag});
  auto chosen = choose_monitor(monitors);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, GetParam().chosen);
}

// With {false, true, true} the answer is 1, the first of the two primaries. An unreadable flag
// counts as not primary, so {nullopt, true} also gives 1, and with no primary at all the answer
// falls back to 0.
INSTANTIATE_TEST_SUITE_P(Cases, ChooseMonitorTest,
                         ::testing::Values(Choice{"only_one", {false}, 0},
                                           Choice{"primary_second", {false, true}, 1},
                                           Choice{"two_primaries", {false, true, true}, 1},
                                           Choice{"none_primary", {false, false}, 0},
                                           Choice{"unreadable_flag_is_not_primary", {std::nullopt, true}, 1},
                                           Choice{"unreadable_flags_only", {std::nullopt, std::nullopt}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test beside a parameterised fixture of the same name: the table runs as
// Cases/ChooseMonitorTest, so the two suites do not collide.
TEST(ChooseMonitorTest, NoMonitorsIsAnError) {
  auto chosen = choose_monitor({});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "No monitors found");
}

struct Placement {
  const char* name;
  Region region;
  // The monitor's corner in desktop coordinates, the same system as the region, and signed because
  // a monitor can sit left of or above the origin.
  std::int32_t monitor_x, monitor_y;
  std::uint32_t frame_width, frame_height;
  std::optional<FrameRect> expected;  // nullopt: "Invalid crop region"
};

class RegionInFrameTest : public ::testing::TestWithParam<Placement> {};

// The region's start has the monitor's corner subtracted and is raised to 0 if negative; then the
// size is cut to what the frame still has. Nothing left to cut means an error, not an empty
// rectangle.
TEST_P(RegionInFrameTest, OffsetsAndClamps) {
  const Placement& c = GetParam();
  auto rect = region_in_frame(c.region, c.monitor_x, c.monitor_y, c.frame_width, c.frame_height);
  if (c.expected) {
    ASSERT_TRUE(rect) << rect.error();
    EXPECT_EQ(*rect, *c.expected);
  } else {
    ASSERT_FALSE(rect);
    EXPECT_EQ(rect.error(), "Invalid crop region");
  }
}

// The limits of the signed positions and the unsigned sizes, for the cases where a difference does
// not fit in 32 bits.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMaxU = std::numeric_limits<std::uint32_t>::max();

// At the right edge, 1920 - 1800 leaves 120 columns and 1080 - 1000 leaves 80 rows. For the
// monitor on the left, -1900 - (-1920) gives column 20. In extreme_right the start is 4294967295,
// far outside the frame; wrapped to 32 signed bits it would be -1, move to the edge and pass as a
// valid region.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionInFrameTest,
    ::testing::Values(
        Placement{"inside", {10, 20, 300, 200}, 0, 0, 1920, 1080, FrameRect{10, 20, 300, 200}},
        // Starting left of or above the monitor moves the start to its edge and keeps the size.
        Placement{"left_of_the_monitor", {-100, 0, 300, 200}, 0, 0, 1920, 1080, FrameRect{0, 0, 300, 200}},
        Placement{"above_the_monitor", {5, -50, 30, 20}, 0, 0, 1920, 1080, FrameRect{5, 0, 30, 20}},
        Placement{
            "past_the_right_edge", {1800, 1000, 300, 200}, 0, 0, 1920, 1080, FrameRect{1800, 1000, 120, 80}},
        Placement{"monitor_to_the_right", {1930, 5, 50, 50}, 1920, 0, 1280, 1024, FrameRect{10, 5, 50, 50}},
        Placement{
            "monitor_to_the_left", {-1900, 100, 40, 40}, -1920, 0, 1920, 1080, FrameRect{20, 100, 40, 40}},
        // Desktop coordinates, not scaled: a frame smaller than the monitor cuts the region.
        Placement{"frame_smaller_than_region", {0, 0, 1920, 1080}, 0, 0, 960, 540, FrameRect{0, 0, 960, 540}},
        Placement{"zero_width", {10, 10, 0, 100}, 0, 0, 1920, 1080, std::nullopt},
        Placement{"zero_height", {10, 10, 100, 0}, 0, 0, 1920, 1080, std::nullopt},
        Placement{"wholly_right", {1920, 0, 10, 10}, 0, 0, 1920, 1080, std::nullopt},
        Placement{"wholly_below", {0, 5000, 10, 10}, 0, 0, 1920, 1080, std::nullopt},
        Placement{"empty_frame", {0, 0, 10, 10}, 0, 0, 0, 0, std::nullopt},
        // Extremes must not wrap around in 32-bit arithmetic.
        Placement{"extreme_left", {kMin, 0, kMaxU, kMaxU}, kMax, 0, 100, 100, FrameRect{0, 0, 100, 100}},
        Placement{"extreme_right", {kMax, 0, kMaxU, 10}, kMin, 0, 100, 100, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each test its own temporary home and a target path that does not exist yet, so finding a
// file there later means the capture wrote it.
class ScreenCaptureTest : public ::testing::Test {
 protected:
  // Declared before out, whose initialiser asks it for the root.
  testing::TempHome home;
  fs::path out = home.root() / "out.png";

  // Uses EXPECT because ASSERT needs a function that returns void. An unreadable file gives an
  // empty Image, so the caller's checks go on and fail instead of reading a missing value. The
  // error text is evaluated only when the check fails.
  static Image read(const fs::path& path) {
    auto image = read_image(path);
    EXPECT_TRUE(image) << image.error();
    return image.value_or(Image{});
  }
};

// The primary monitor is put second and given another size, so taking the first one by mistake
// shows in the width as well as in the pattern.
TEST_F(ScreenCaptureTest, FullscreenWithoutAMonitorTakesThePrimaryOne) {
  FakeScreenSource source({monitor("left", 0, 0, 64, 48, false), monitor("right", 64, 0, 32, 24, true)});
  ScreenCapture capture(source);
  ASSERT_TRUE(capture.capture_fullscreen(std::nullopt, out));
  const Image image = read(out);
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 24u);
  // The arguments after the image are the monitor's position and the column and row where the
  // image should begin. An empty string means that every compared pixel agrees.
  EXPECT_EQ(pattern_mismatch(image, 1, 0, 0), "");
}

// Monitor 1 is not primary here, so an ignored id would capture monitor 0 instead.
TEST_F(ScreenCaptureTest, FullscreenOfANamedMonitorTakesThatPosition) {
  FakeScreenSource source({monitor("a", 0, 0, 16, 16, true), monitor("b", 16, 0, 8, 8, false)});
  ScreenCapture capture(source);
  ASSERT_TRUE(capture.capture_fullscreen(1, out));
  EXPECT_EQ(pattern_mismatch(read(out), 1, 0, 0), "");
  // The source records the positions it was asked to capture: one request, for the named monitor.
  EXPECT_EQ(source.captured(), (std::vector<std::size_t>{1}));
}

struct Failure {
  const char* name;
  std::vector<testing::FakeMonitor> monitors;
  // When set, listing the monitors itself fails with this text.
  std::optional<std::string> list_error;
  std::optional<std::uint32_t> monitor_id;
  std::string error;
};

// The fixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FullscreenFailureTest : public ScreenCaptureTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FullscreenFailureTest, AnswersTheMessageAndWritesNothing) {
  FakeScreenSource source(GetParam().monitors);
  if (GetParam().list_error) source.set_list_error(*GetParam().list_error);
  ScreenCapture capture(source);
  auto done = capture.capture_fullscreen(GetParam().monitor_id, out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), GetParam().error);
  EXPECT_FALSE(fs::exists(out));
}

// A primary monitor that is listed normally but fails when its picture is taken, so the error
// arises after the choice.
testing::FakeMonitor broken_monitor() {
  auto m = monitor("broken", 0, 0, 8, 8, true);
  m.capture_error = "The X server refused the screen image (error 8)";
  return m;
}

// Ids count from zero, so with two monitors 2 is the first invalid one. An empty list gives
// different messages depending on whether an id was asked for. Source errors pass through
// unchanged, and a 0x0 frame is refused by the encoding step, not by the capture.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullscreenFailureTest,
    ::testing::Values(Failure{"id_equal_to_count",
                              {monitor("a", 0, 0, 8, 8, true), monitor("b", 8, 0, 8, 8, false)},
                              {},
                              2u,
                              "Monitor 2 not found"},
                      Failure{"id_on_empty_list", {}, {}, 0u, "Monitor 0 not found"},
                      Failure{"no_monitors", {}, {}, std::nullopt, "No monitors found"},
                      Failure{"list_fails",
                              {},
                              std::string("Cannot connect to the X display: DISPLAY is not set"),
                              std::nullopt,
                              "Cannot connect to the X display: DISPLAY is not set"},
                      Failure{"capture_fails",
                              {broken_monitor()},
                              {},
                              std::nullopt,
                              "The X server refused the screen image (error 8)"},
                      Failure{"empty_frame",
                              {monitor("zero", 0, 0, 0, 0, true)},
                              {},
                              std::nullopt,
                              "cannot encode an empty image (0x0): PNG needs at least one pixel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenCaptureTest, RegionIsCutFromThePrimaryMonitorAtItsOffset) {
  // The primary monitor sits right of another one; the region is in desktop coordinates.
  FakeScreenSource source({monitor("left", 0, 0, 50, 40, false), monitor("right", 50, 10, 120, 90, true)});
  ScreenCapture capture(source);
  ASSERT_TRUE(capture.capture_region({40, 20, 30, 25}, out));
  const Image image = read(out);
  // Starts left of the primary monitor, so it starts at its edge with the full width.
  EXPECT_EQ(image.width, 30u);
  EXPECT_EQ(image.height, 25u);
  // Across, 40 - 50 is -10 and moves to column 0; down, 20 - 10 is row 10.
  EXPECT_EQ(pattern_mismatch(image, 1, 0, 10), "");
}

// The position is cleared rather than set to zero, and the primary flag is unreadable too. The
// monitor is still chosen as the first, and region (3, 4) lands on frame pixel (3, 4).
TEST_F(ScreenCaptureTest, RegionWithoutMonitorPositionCountsItAsZero) {
  auto unplaced = monitor("unplaced", 0, 0, 64, 64, std::nullopt);
  unplaced.description.x.reset();
  unplaced.description.y.reset();
  FakeScreenSource source({unplaced});
  ScreenCapture capture(source);
  ASSERT_TRUE(capture.capture_region({3, 4, 5, 6}, out));
  EXPECT_EQ(pattern_mismatch(read(out), 0, 3, 4), "");
}

TEST_F(ScreenCaptureTest, RegionOutsideTheMonitorIsInvalidAndWritesNothing) {
  FakeScreenSource source({monitor("only", 0, 0, 64, 48, true)});
  ScreenCapture capture(source);
  // The frame has columns 0 to 63, so a region starting at 64 misses it by one pixel.
  auto done = capture.capture_region({64, 0, 10, 10}, out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Invalid crop region");
  EXPECT_FALSE(fs::exists(out));
}

// One ScreenCapture goes from big to small and back to big. If size or pixels were left over from
// the previous frame, the width or the pattern would be wrong in the second or third round.
TEST_F(ScreenCaptureTest, KeptBuffersServeCapturesOfEveryMonitorSize) {
  FakeScreenSource source({monitor("big", 0, 0, 120, 80, true), monitor("small", 120, 0, 30, 20, false)});
  ScreenCapture capture(source);
  for (std::optional<std::uint32_t> id :
       {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>(1), std::optional<std::uint32_t>(0)}) {
    ASSERT_TRUE(capture.capture_fullscreen(id, out));
    const Image image = read(out);
    EXPECT_EQ(image.width, *id == 0 ? 120u : 30u);
    EXPECT_EQ(pattern_mismatch(image, *id, 0, 0), "") << "monitor " << *id;
  }
  // A region after full frames, so that cutting is checked on the reused object as well.
  ASSERT_TRUE(capture.capture_region({10, 10, 20, 20}, out));
  EXPECT_EQ(pattern_mismatch(read(out), 0, 10, 10), "");
}

// The parent folder is not created for the caller: the write fails with the system's error 2, and
// that text is the whole message.
TEST_F(ScreenCaptureTest, WritingIntoAMissingFolderGivesTheSystemsReason) {
  FakeScreenSource source({monitor("only", 0, 0, 8, 8, true)});
  ScreenCapture capture(source);
  auto done = capture.capture_fullscreen(std::nullopt, home.root() / "nowhere" / "out.png");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "No such file or directory (os error 2)");
}

TEST(ScreenCaptureMonitorsTest, ListsEveryMonitorWithUnreadablePropertiesEmpty) {
  auto nameless = monitor("", -1280, -200, 1280, 1024, false);
  // Empties every property, including the position and size just given, to stand for a monitor
  // that told nothing about itself.
  nameless.description = {};
  FakeScreenSource source({monitor("DP-1", 0, 0, 2560, 1440, true), nameless});
  ScreenCapture capture(source);
  auto monitors = capture.get_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ(to_json((*monitors)[0]).dump(),
            R"({"id":0,"name":"DP-1","width":2560,"height":1440,"x":0,"y":0,"is_primary":true})");
  // The id is the position in the list, so it survives as 1; text becomes empty, numbers 0 and the
  // flag false.
  EXPECT_EQ(to_json((*monitors)[1]).dump(),
            R"({"id":1,"name":"","width":0,"height":0,"x":0,"y":0,"is_primary":false})");
}

// Listing and capturing differ here: with no monitors a capture fails with "No monitors found",
// while the list is simply empty.
TEST(ScreenCaptureMonitorsTest, AnEmptyListIsNotAnError) {
  FakeScreenSource source;
  ScreenCapture capture(source);
  auto monitors = capture.get_monitors();
  ASSERT_TRUE(monitors);
  EXPECT_TRUE(monitors->empty());
}

// Both outcomes carry the same three keys, with null for the one that does not apply, so a reader
// need not test for missing keys.
TEST(CaptureResultTest, KeepsItsKeysInOrderWithNulls) {
  EXPECT_EQ(to_json(CaptureResult::saved("/tmp/a.png")).dump(),
            R"({"success":true,"path":"/tmp/a.png","error":null})");
  EXPECT_EQ(to_json(CaptureResult::failed("x")).dump(), R"({"success":false,"path":null,"error":"x"})");
}

}  // namespace
}  // namespace ravo
