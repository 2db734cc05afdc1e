/*
 * Checks the geometry behind window capture, first as plain arithmetic on rectangles and then
 * against a real X display. The arithmetic part covers cutting to the screen, growing or shrinking
 * by frame extents, and finding the topmost window under a point. The display part places windows
 * through one helper, reads them back through a separate X11Windows connection and compares the
 * answers with rectangles worked out by hand. Cuts assume a 320 x 200 screen in both parts.
 */
#include "platform/x11_windows.h"

#include <gtest/gtest.h>

#include "platform/x11_screen_source.h"
#include "x11_test_display.h"

namespace ravo {
namespace {
using testing::root_mismatch;
using testing::TestDisplay;
using testing::TestWindows;

struct ClipCase {
  const char* name;
  ScreenRect rect;
  std::optional<ScreenRect> seen;  // on a 320 x 200 screen
};

TEST(ClipToScreen, KeepsWhatIsOnTheScreen) {
  const ClipCase cases[] = {
      {"inside", {10, 20, 30, 40}, ScreenRect{10, 20, 30, 40}},
      {"the whole screen", {0, 0, 320, 200}, ScreenRect{0, 0, 320, 200}},
      {"past the left and top", {-15, -5, 30, 40}, ScreenRect{0, 0, 15, 35}},
      {"past the right and bottom", {300, 190, 50, 50}, ScreenRect{300, 190, 20, 10}},
      {"larger than the screen", {-10, -10, 400, 300}, ScreenRect{0, 0, 320, 200}},
      {"left of the screen", {-30, 10, 30, 10}, std::nullopt},
      {"below the screen", {10, 200, 30, 10}, std::nullopt},
      {"empty", {10, 10, 0, 10}, std::nullopt},
      {"far off, no overflow", {2147483000, 10, 4000000000u, 10}, std::nullopt},
  };
  // In the far-off row, left plus width is 6147483000, more than 32 bits can hold; wrapped to
  // 1852515704 it would give a false right edge.
  for (const ClipCase& c : cases) EXPECT_EQ(clip_to_screen(c.rect, 320, 200), c.seen) << c.name;
}

TEST(GrownBy, AddsDecorationsAndTakesShadowsAway) {
  // The extents run left, right, top, bottom: x is 100 - 2, y is 80 - 24, width 200 + 2 + 3,
  // height 150 + 24 + 4.
  EXPECT_EQ(grown_by({100, 80, 200, 150}, {2, 3, 24, 4}), (ScreenRect{98, 56, 205, 178}));
  EXPECT_EQ(grown_by({100, 80, 200, 150}, {-10, -10, -8, -12}), (ScreenRect{110, 88, 180, 130}));
  // Taking 10 from both sides of a 20 wide window leaves width 0, which is no rectangle at all.
  EXPECT_EQ(grown_by({100, 80, 20, 20}, {-10, -10, 0, 0}), std::nullopt);
}

TEST(WindowAt, TheTopmostWindowUnderThePointWins) {
  const std::vector<ScreenRect> bottom_to_top = {{0, 0, 320, 200}, {50, 50, 100, 100}, {100, 100, 100, 50}};
  // The point lies in all three rectangles, so the highest index must win.
  EXPECT_EQ(window_at(bottom_to_top, 120, 120), 2u);
  EXPECT_EQ(window_at(bottom_to_top, 60, 60), 1u);
  EXPECT_EQ(window_at(bottom_to_top, 149, 60), 1u);
  EXPECT_EQ(window_at(bottom_to_top, 150, 60), 0u) << "the right edge is outside";
  EXPECT_EQ(window_at(bottom_to_top, 10, 10), 0u);
  EXPECT_EQ(window_at(bottom_to_top, 320, 10), std::nullopt);
  EXPECT_EQ(window_at({}, 10, 10), std::nullopt);
}

class X11WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << display.error(); }

  std::unique_ptr<X11Windows> connect() {
    auto windows = X11Windows::connect(display.name());
    EXPECT_TRUE(windows) << windows.error();
    // A failed connection is recorded above and comes back as null, so callers must assert on the
    // pointer before using it.
    return windows ? std::move(*windows) : nullptr;
  }

  TestDisplay display;
};

TEST_F(X11WindowsTest, TheActiveWindowIsItsManagersFrameCutToTheScreen) {
  TestWindows windows(display.name());
  ASSERT_TRUE(windows.ok());
  // A reparenting manager's frame half off the left edge, the client inside it below a title bar.
  const auto frame = windows.add(-40, 30, 200, 120);
  const auto client = windows.add(4, 24, 192, 92, frame, -40, 30);
  windows.make_active(client);
  auto tree = connect();
  ASSERT_TRUE(tree);
  // The client was made active, yet its frame is expected: x from -40 to 160 loses 40 columns,
  // leaving 160.
  EXPECT_EQ(tree->active_window(), (ScreenRect{0, 30, 160, 120}));

  // What is captured of that rectangle is exactly what the frame shows.
  X11ScreenSource source(X11ScreenSource::Reuse::once, display.name());
  RgbaFrame frame_pixels;
  ASSERT_TRUE(source.capture_rect(0, 30, 160, 120, frame_pixels));
  ASSERT_EQ(frame_pixels.width, 160u);
  ASSERT_EQ(frame_pixels.height, 120u);
  EXPECT_EQ(root_mismatch(frame_pixels.pixels.data(), 160, 120, 0, 30, 3), "");
}

TEST_F(X11WindowsTest, AWindowWithoutAFrameWindowGetsTheExtentsItDeclares) {
  TestWindows windows(display.name());
  ASSERT_TRUE(windows.ok());
  const auto decorated = windows.add(50, 60, 100, 80);
  windows.set_extents(decorated, "_NET_FRAME_EXTENTS", {2, 2, 20, 2});
  const auto shadowed = windows.add(200, 60, 100, 80);
  windows.set_extents(shadowed, "_GTK_FRAME_EXTENTS", {10, 10, 8, 12});
  auto tree = connect();
  ASSERT_TRUE(tree);
  windows.make_active(decorated);
  // Declared decorations are added: x 50 - 2, y 60 - 20, width 100 + 4, height 80 + 22.
  EXPECT_EQ(tree->active_window(), (ScreenRect{48, 40, 104, 102}));
  windows.make_active(shadowed);
  auto shadowed_rect = tree->active_window();
  ASSERT_TRUE(shadowed_rect) << shadowed_rect.error();
  // Declared shadows are taken away instead: x 200 + 10, y 60 + 8, width 100 - 20, height 80 - 20.
  EXPECT_EQ(*shadowed_rect, (ScreenRect{210, 68, 80, 60}));
}

TEST_F(X11WindowsTest, WithoutAnActiveWindowThereIsNothingToTake) {
  auto tree = connect();
  ASSERT_TRUE(tree);
  auto active = tree->active_window();
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error(), "No window has the focus");
}

TEST_F(X11WindowsTest, VisibleWindowsAreListedBottomToTopWithoutUnmappedOnes) {
  TestWindows windows(display.name());
  ASSERT_TRUE(windows.ok());
  windows.add(10, 10, 100, 50);
  windows.add(300, 150, 100, 100);  // runs off the 320 x 200 screen
  auto tree = connect();
  ASSERT_TRUE(tree);
  auto listed = tree->visible_windows();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<ScreenRect>{{10, 10, 100, 50}, {300, 150, 20, 50}}));
}

}  // namespace
}  // namespace ravo
