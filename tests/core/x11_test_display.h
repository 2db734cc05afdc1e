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
