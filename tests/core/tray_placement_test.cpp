#include "tray/tray_placement.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "tray/menu_handler.h"

namespace ravo {
namespace {

struct PlacementCase {
  const char* name;
  PixelPoint click;
  std::optional<PixelRect> area;
  PixelPoint corner;
};

void PrintTo(const PlacementCase& row, std::ostream* out) { *out << row.name; }

class TrayPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(TrayPlacementTest, KeepsTheWindowInsideTheFreeArea) {
  const PlacementCase& c = GetParam();
  const PixelPoint corner = place_tray_window(c.click, 660, 270, c.area);
  EXPECT_EQ(corner.x, c.corner.x);
  EXPECT_EQ(corner.y, c.corner.y);
  if (c.area && c.area->width >= 660 && c.area->height >= 270) {
    EXPECT_GE(corner.x, c.area->x);
    EXPECT_GE(corner.y, c.area->y);
    EXPECT_LE(corner.x + 660, c.area->x + c.area->width);
    EXPECT_LE(corner.y + 270, c.area->y + c.area->height);
  }
}

// A 1920x1080 screen with a 24-pixel panel at the top (free area from y 24) or at the bottom
// (free area up to y 1056), and a second screen to the right of the first.
constexpr PixelRect kTopPanel{0, 24, 1920, 1056};
constexpr PixelRect kBottomPanel{0, 0, 1920, 1056};
constexpr PixelRect kRightScreen{1920, 0, 2560, 1440};
// A screen stacked below the first, with its panel at the bottom: its free area starts at y 1080.
constexpr PixelRect kLowerScreen{0, 1080, 1920, 1056};

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayPlacementTest,
    ::testing::Values(
        PlacementCase{"fits_below_the_click", {1000, 12}, kTopPanel, {670, 24}},
        PlacementCase{"fits_as_is_below_the_panel", {1000, 40}, kTopPanel, {670, 45}},
        PlacementCase{"top_left_corner", {0, 0}, kTopPanel, {0, 24}},
        PlacementCase{"top_right_corner", {1919, 0}, kTopPanel, {1260, 24}},
        PlacementCase{"bottom_left_corner_top_panel", {0, 1079}, kTopPanel, {0, 804}},
        PlacementCase{"bottom_right_corner_top_panel", {1919, 1079}, kTopPanel, {1260, 804}},
        PlacementCase{"bottom_panel_opens_above", {1800, 1000}, kBottomPanel, {1260, 725}},
        PlacementCase{"click_inside_the_bottom_panel", {1800, 1068}, kBottomPanel, {1260, 786}},
        PlacementCase{"bottom_panel_left_corner", {0, 1079}, kBottomPanel, {0, 786}},
        PlacementCase{"bottom_panel_top_corners", {1919, 0}, kBottomPanel, {1260, 5}},
        PlacementCase{"just_fits_below", {1000, 781}, kBottomPanel, {670, 786}},
        PlacementCase{"one_pixel_short_goes_above", {1000, 782}, kBottomPanel, {670, 507}},
        PlacementCase{"right_edge_exactly", {1590, 100}, kBottomPanel, {1260, 105}},
        PlacementCase{"second_screen_left_edge", {1925, 10}, kRightScreen, {1920, 15}},
        PlacementCase{"second_screen_right_edge", {4479, 1439}, kRightScreen, {3820, 1164}},
        PlacementCase{"lower_screen_near_its_top", {1000, 1100}, kLowerScreen, {670, 1105}},
        PlacementCase{"lower_screen_bottom_panel_opens_above", {1800, 2130}, kLowerScreen, {1260, 1855}},
        PlacementCase{"area_smaller_than_the_window", {300, 200}, PixelRect{0, 0, 640, 240}, {0, 0}},
        PlacementCase{"no_area_no_clamp", {100, 0}, std::nullopt, {-230, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The tray click asks the shell for the click's screen and places the window inside it.
TEST(TrayPlacementTest, TheTrayClickUsesTheShellsFreeArea) {
  testing::FakeShell shell;
  shell.windows.insert("main");
  shell.work_area = kBottomPanel;
  MenuHandler handler(shell, ProgramConfig{}, [](TrayCaptureKind, std::uint32_t) {});
  handler.on_tray_click({TrayClick::Button::left, true, 1910.7, 1070.2});
  EXPECT_EQ(shell.window_calls(),
            (std::vector<std::string>{"move main 1260,786", "size main 660x270", "show main", "focus main"}));
}

}  // namespace
}  // namespace ravo
