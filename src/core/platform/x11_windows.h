// The X11 window tree as a window capture sees it: the windows on the screen from bottom to
// top, and the one the user works in, each as the rectangle the user sees (the window manager's
// frame with its decorations), in root-window pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace ravo {

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
  bool contains(std::int32_t px, std::int32_t py) const {
    return px >= x && py >= y && std::int64_t{px} < std::int64_t{x} + width &&
           std::int64_t{py} < std::int64_t{y} + height;
  }
};

// Borders a window manager or toolkit declares around a window (left, right, top, bottom).
struct FrameExtents {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
};

// The part of `rect` on a screen of the given size; nullopt when none of it is.
std::optional<ScreenRect> clip_to_screen(const ScreenRect& rect, std::uint32_t screen_width,
                                         std::uint32_t screen_height);
// `rect` grown by the extents (negative extents shrink it, as a toolkit's invisible shadow
// does); nullopt when nothing is left.
std::optional<ScreenRect> grown_by(const ScreenRect& rect, const FrameExtents& extents);
// The topmost of `bottom_to_top` that holds the point.
std::optional<std::size_t> window_at(const std::vector<ScreenRect>& bottom_to_top, std::int32_t x,
                                     std::int32_t y);

class X11Windows {
 public:
  // `display` as for XOpenDisplay; nullopt uses $DISPLAY.
  static std::expected<std::unique_ptr<X11Windows>, std::string> connect(
      std::optional<std::string> display = std::nullopt);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  std::uint32_t screen_width() const;
  std::uint32_t screen_height() const;

  // The mapped top-level windows from bottom to top, cut to the screen. Menus, tooltips and
  // other override-redirect windows are left out: they are not windows a user picks.
  std::expected<std::vector<ScreenRect>, std::string> visible_windows();
  // The window with the focus: the one _NET_ACTIVE_WINDOW names, else the input focus; its
  // frame, cut to the screen. An error when no window has the focus.
  std::expected<ScreenRect, std::string> active_window();

 private:
  X11Windows() = default;
  // The frame the user sees around `window`: its top-level ancestor (the manager's frame where
  // the manager reparents), with the declared extents where the window is its own top level.
  std::expected<ScreenRect, std::string> frame_of(std::uint32_t window);
  std::optional<FrameExtents> extents(std::uint32_t window, std::uint32_t atom);

  xcb_connection_t* xcb_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t net_active_window_ = 0;
  std::uint32_t net_frame_extents_ = 0;
  std::uint32_t gtk_frame_extents_ = 0;
};

}  // namespace ravo
