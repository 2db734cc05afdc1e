#include "platform/x11_screen_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "command_runner.h"
#include "describe.h"
#include "temp_home.h"
#include "x11_test_display.h"

namespace ravo {
namespace {
using testing::describe;
using testing::root_mismatch;
using testing::TestDisplay;

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// Sets DISPLAY for one test and puts the old value back.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value != nullptr) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~DisplayVariable() {
    if (old_) {
      setenv("DISPLAY", old_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(X11ScreenSourceTest, WithoutADisplayBothCallsFailWithAClearMessage) {
  DisplayVariable none(nullptr);
  X11ScreenSource source;
  RgbaFrame frame;
  const std::string expected = "Cannot connect to the X display: DISPLAY is not set";
  EXPECT_EQ(error_of(source.monitors()), expected);
  EXPECT_EQ(error_of(source.capture(0, frame)), expected);
}

TEST(X11ScreenSourceTest, AnUnreachableDisplayIsNamedInTheMessage) {
  DisplayVariable unreachable(":987");
  X11ScreenSource source;
  EXPECT_EQ(error_of(source.monitors()),
            "Cannot connect to the X display \":987\": the X server cannot be reached");
  X11ScreenSource explicit_display(X11ScreenSource::Reuse::once, ":bad:name");
  EXPECT_EQ(error_of(explicit_display.monitors()),
            "Cannot connect to the X display \":bad:name\": the display name is not valid");
}

TEST(X11ScreenSourceTest, TheCommandsAnswerTheMessageWithoutADisplay) {
  DisplayVariable none(nullptr);
  testing::TempHome home;
  testing::CommandRunner runner;  // the system's own screen source
  EXPECT_EQ(describe(runner.call("get_monitors")),
            "error: Cannot connect to the X display: DISPLAY is not set");
  EXPECT_EQ(
      describe(runner.call("capture_fullscreen")),
      R"(ok: {"success":false,"path":null,"error":"Cannot connect to the X display: DISPLAY is not set"})");
}

class LiveDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << display.error(); }

  TestDisplay display{"320x200"};
};

TEST_F(LiveDisplayTest, TheWholeScreenIsOneMonitor) {
  X11ScreenSource source(X11ScreenSource::Reuse::repeated, display.name());
  auto monitors = source.monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  const MonitorDescription& m = monitors->front();
  EXPECT_EQ(m.name, "screen");
  EXPECT_EQ(m.width, 320u);
  EXPECT_EQ(m.height, 200u);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
}

struct ScreenSize {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
};

class LiveScreenSizeTest : public ::testing::TestWithParam<ScreenSize> {
 protected:
  void SetUp() override {
    display.emplace(std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height));
    ASSERT_TRUE(display->ok()) << display->error();
  }

  std::optional<TestDisplay> display;
};

// Pixels are converted four at a time; a width that is no multiple of four leaves a few at the
// end of every row to the one-at-a-time path, which must swap red and blue all the same.
TEST_P(LiveScreenSizeTest, FramesMatchTheScreenOverTheSocketAndThroughSharedMemory) {
  const std::uint32_t width = GetParam().width, height = GetParam().height;
  ASSERT_TRUE(display->paint_root(0));
  X11ScreenSource source(X11ScreenSource::Reuse::repeated, display->name());
  RgbaFrame frame;
  ASSERT_TRUE(source.capture(0, frame));
  EXPECT_FALSE(source.last_capture_used_shm()) << "the first capture goes over the socket";
  ASSERT_EQ(frame.width, width);
  ASSERT_EQ(frame.height, height);
  EXPECT_EQ(root_mismatch(frame.pixels.data(), width, height, 0, 0), "");

  ASSERT_TRUE(source.capture(0, frame));
  EXPECT_TRUE(source.last_capture_used_shm());
  EXPECT_EQ(root_mismatch(frame.pixels.data(), width, height, 0, 0), "");

  // A changed screen gives a changed frame: nothing is served from the kept buffers.
  ASSERT_TRUE(display->paint_root(1));
  ASSERT_TRUE(source.capture(0, frame));
  EXPECT_TRUE(source.last_capture_used_shm());
  EXPECT_EQ(root_mismatch(frame.pixels.data(), width, height, 0, 0, 1), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, LiveScreenSizeTest,
                         ::testing::Values(ScreenSize{"width_a_multiple_of_four", 320, 200},
                                           ScreenSize{"two_pixels_past_a_multiple_of_four", 322, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveDisplayTest, ACaptureOnceSourceNeverSetsUpSharedMemory) {
  ASSERT_TRUE(display.paint_root(0));
  X11ScreenSource source(X11ScreenSource::Reuse::once, display.name());
  RgbaFrame frame;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(source.capture(0, frame));
    EXPECT_FALSE(source.last_capture_used_shm());
    EXPECT_EQ(root_mismatch(frame.pixels.data(), frame.width, frame.height, 0, 0), "");
  }
}

TEST_F(LiveDisplayTest, RandrMonitorsAreListedInOrderAndCapturedAtTheirPlace) {
  ASSERT_TRUE(display.paint_root(0));
  // The first monitor is split off the screen's output, the primary one named with a star.
  ASSERT_TRUE(display.run("xrandr", {"--setmonitor", "left", "200/53x200/53+0+0", "screen"}));
  ASSERT_TRUE(display.run("xrandr", {"--setmonitor", "*right", "120/32x150/40+200+30", "none"}));
  X11ScreenSource source(X11ScreenSource::Reuse::repeated, display.name());
  auto monitors = source.monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  // The server lists the primary monitor first; that order is the one callers number by.
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0].name, "right");
  EXPECT_EQ((*monitors)[0].primary, true);
  EXPECT_EQ((*monitors)[0].width, 120u);
  EXPECT_EQ((*monitors)[0].height, 150u);
  EXPECT_EQ((*monitors)[0].x, 200);
  EXPECT_EQ((*monitors)[0].y, 30);
  EXPECT_EQ((*monitors)[1].name, "left");
  EXPECT_EQ((*monitors)[1].primary, false);
  EXPECT_EQ(source.monitors()->size(), 2u);
  EXPECT_EQ((*source.monitors())[0].name, "right") << "the order must not change between calls";

  RgbaFrame frame;
  for (int i = 0; i < 2; ++i) {  // over the socket, then through shared memory
    ASSERT_TRUE(source.capture(0, frame));
    ASSERT_EQ(frame.width, 120u);
    ASSERT_EQ(frame.height, 150u);
    EXPECT_EQ(root_mismatch(frame.pixels.data(), 120, 150, 200, 30), "") << "capture " << i;
  }
  // A larger monitor after a smaller one: the kept segment must grow, not overflow.
  ASSERT_TRUE(source.capture(1, frame));
  EXPECT_EQ(frame.width, 200u);
  EXPECT_EQ(root_mismatch(frame.pixels.data(), 200, 200, 0, 0), "");
  ASSERT_TRUE(source.capture(1, frame));
  EXPECT_EQ(root_mismatch(frame.pixels.data(), 200, 200, 0, 0), "");
  EXPECT_EQ(error_of(source.capture(2, frame)), "Monitor 2 not found");
}

TEST_F(LiveDisplayTest, AServerThatWentAwayIsAnErrorNotACrash) {
  X11ScreenSource source(X11ScreenSource::Reuse::repeated, display.name());
  RgbaFrame frame;
  ASSERT_TRUE(source.capture(0, frame));
  display.stop();
  EXPECT_FALSE(source.monitors());
  EXPECT_FALSE(source.capture(0, frame));
}

}  // namespace
}  // namespace ravo
