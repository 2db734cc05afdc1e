// A private Xvfb for tests that need a real X server, and a known picture on its root
// window. Used by the X11 screen source's tests and by the capture scenarios.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace ravo::testing {

// R = x, G = y (low bytes), B = the high bits of both, changed by `variant`: every pixel of a
// picture differs from its neighbours and from the other variants.
inline std::array<std::uint8_t, 3> root_pixel(std::uint32_t x, std::uint32_t y, int variant = 0) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>((((x >> 8) & 0x0F) | ((y >> 8) << 4)) ^ (variant * 0x5A))};
}

// Runs an X client program against `display`; true when it exits with status 0.
inline bool run_x_client(const std::string& display, const std::string& program,
                         const std::vector<std::string>& args) {
  ProcessOptions options;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("DISPLAY=", 0) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("DISPLAY=" + display);
  options.environment = environment;
  auto child = Process::start(program, args, options);
  return child && child->wait().success();
}

// Sets the root window's background to the picture of root_pixel; the server keeps it after
// this connection closes.
inline bool paint_root_picture(const std::string& display, int variant = 0) {
  xcb_connection_t* xcb = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(xcb)) {
    xcb_disconnect(xcb);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
  const std::uint32_t width = screen->width_in_pixels, height = screen->height_in_pixels;
  xcb_pixmap_t pixmap = xcb_generate_id(xcb);
  xcb_create_pixmap(xcb, screen->root_depth, pixmap, screen->root, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  xcb_gcontext_t gc = xcb_generate_id(xcb);
  xcb_create_gc(xcb, gc, pixmap, 0, nullptr);
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto p = root_pixel(x, y, variant);
      row[4 * x + 0] = p[2];  // B G R X, the server's order
      row[4 * x + 1] = p[1];
      row[4 * x + 2] = p[0];
      row[4 * x + 3] = 0;
    }
    xcb_put_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width), 1, 0,
                  static_cast<std::int16_t>(y), 0, screen->root_depth, static_cast<std::uint32_t>(row.size()),
                  row.data());
  }
  xcb_change_window_attributes(xcb, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(xcb, 0, screen->root, 0, 0, 0, 0);
  xcb_free_pixmap(xcb, pixmap);
  xcb_free_gc(xcb, gc);
  // A round trip: everything above has been done when the answer arrives.
  std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
  xcb_disconnect(xcb);
  return true;
}

// Windows showing known pixels: every pixel at screen position (X, Y) shows root_pixel(X, Y,
// variant), whichever window it belongs to, so a capture of any of them is checked with
// root_mismatch. The windows live as long as this object (its connection).
class TestWindows {
 public:
  explicit TestWindows(const std::string& display, int variant = 3) : variant_(variant) {
    xcb_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(xcb_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data;
  }
  ~TestWindows() { xcb_disconnect(xcb_); }
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  bool ok() const { return screen_ != nullptr; }

  // A window at (x, y) of `parent` (the root when 0), which itself lies at (parent_x, parent_y)
  // on the screen; mapped, and drawn before this returns.
  std::uint32_t add(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                    std::uint32_t parent = 0, std::int32_t parent_x = 0, std::int32_t parent_y = 0) {
    const xcb_window_t owner = parent != 0 ? parent : screen_->root;
    xcb_pixmap_t pixmap = xcb_generate_id(xcb_);
    xcb_create_pixmap(xcb_, screen_->root_depth, pixmap, screen_->root, width, height);
    xcb_gcontext_t gc = xcb_generate_id(xcb_);
    xcb_create_gc(xcb_, gc, pixmap, 0, nullptr);
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    for (std::uint16_t row_y = 0; row_y < height; ++row_y) {
      for (std::uint16_t col = 0; col < width; ++col) {
        const auto p = root_pixel(static_cast<std::uint32_t>(parent_x + x + col),
                                  static_cast<std::uint32_t>(parent_y + y + row_y), variant_);
        row[4 * col + 0] = p[2];
        row[4 * col + 1] = p[1];
        row[4 * col + 2] = p[0];
        row[4 * col + 3] = 0;
      }
      xcb_put_image(xcb_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, 1, 0,
                    static_cast<std::int16_t>(row_y), 0, screen_->root_depth,
                    static_cast<std::uint32_t>(row.size()), row.data());
    }
    const xcb_window_t window = xcb_generate_id(xcb_);
    const std::uint32_t values[] = {pixmap};
    xcb_create_window(xcb_, XCB_COPY_FROM_PARENT, window, owner, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXMAP, values);
    xcb_map_window(xcb_, window);
    xcb_free_pixmap(xcb_, pixmap);
    xcb_free_gc(xcb_, gc);
    sync();
    return window;
  }

  // Names `window` in the root's _NET_ACTIVE_WINDOW, as a window manager does.
  void make_active(std::uint32_t window) {
    const char name[] = "_NET_ACTIVE_WINDOW";
    auto* atom = xcb_intern_atom_reply(xcb_, xcb_intern_atom(xcb_, 0, sizeof name - 1, name), nullptr);
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, screen_->root, atom->atom, XCB_ATOM_WINDOW, 32, 1,
                        &window);
    std::free(atom);
    sync();
  }

  // Sets a 32-bit CARDINAL property of four values (frame extents) on `window`.
  void set_extents(std::uint32_t window, const char* property, std::array<std::uint32_t, 4> values) {
    auto* atom = xcb_intern_atom_reply(
        xcb_, xcb_intern_atom(xcb_, 0, static_cast<std::uint16_t>(std::string(property).size()), property),
        nullptr);
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32, 4,
                        values.data());
    std::free(atom);
    sync();
  }

  void sync() { std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr)); }

 private:
  xcb_connection_t* xcb_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  int variant_;
};

class TestDisplay {
 public:
  explicit TestDisplay(const std::string& size = "320x200") {
    ProcessOptions options;
    options.out = Stdio::pipe;
    auto server = Process::start(
        "Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"}, options);
    if (!server) {
      error_ = "Xvfb cannot be started: " + server.error();
      return;
    }
    server_ = std::move(*server);
    // Xvfb prints its display number once it accepts connections.
    std::string number;
    pollfd ready{server_->stdout_fd(), POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&ready, 1, 10000) > 0) {
      char buffer[32];
      ssize_t n = ::read(server_->stdout_fd(), buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    if (number.find('\n') == std::string::npos) {
      error_ = "Xvfb did not report a display";
      return;
    }
    name_ = ":" + number.substr(0, number.find('\n'));
  }

  bool ok() const { return !name_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

  void stop() {
    if (server_) {
      server_->kill(SIGTERM);
      server_->wait();
      server_.reset();
    }
  }

  bool run(const std::string& program, const std::vector<std::string>& args) const {
    return run_x_client(name_, program, args);
  }
  bool paint_root(int variant = 0) const { return paint_root_picture(name_, variant); }

 private:
  std::optional<Process> server_;
  std::string name_;
  std::string error_;
};

// Empty when the RGBA pixels equal the root picture from (left, top) on; else the first difference.
inline std::string root_mismatch(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t left, std::uint32_t top, int variant = 0) {
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto want = root_pixel(left + x, top + y, variant);
      const std::uint8_t* got = rgba + (std::size_t{y} * width + x) * 4;
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255) {
        return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") differs from the root's (" +
               std::to_string(left + x) + "," + std::to_string(top + y) + ")";
      }
    }
  }
  return "";
}

}  // namespace ravo::testing
