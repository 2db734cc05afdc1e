// The X11 screen through XCB, so that both hosts capture without Qt: monitors from RandR
// (1.5 monitor objects, or the whole screen where RandR has none), frames through MIT-SHM
// into a segment kept between captures, or plain GetImage where the server offers no shared
// memory (a remote display) and for the first capture (see start_warm_up). The connection
// opens on first use and reopens after it broke.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/screen_source.h"

struct xcb_connection_t;

namespace ravo {

class X11ScreenSource final : public ScreenSource {
 public:
  // A program that captures once (a command-line tool) has no use for a shared segment.
  enum class Reuse { repeated, once };

  // `display` as for XOpenDisplay; nullopt uses $DISPLAY.
  explicit X11ScreenSource(Reuse reuse = Reuse::repeated, std::optional<std::string> display = std::nullopt);
  ~X11ScreenSource() override;
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  std::expected<std::vector<MonitorDescription>, std::string> monitors() override;
  std::expected<void, std::string> capture(std::size_t monitor_index, RgbaFrame& frame) override;

  // A rectangle of the root window in its pixels, cut to the screen (a window half off the
  // screen gives its visible part); an error when nothing of it is on the screen.
  std::expected<void, std::string> capture_rect(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                std::uint32_t height, RgbaFrame& frame);

  // Whether the last capture went through shared memory; for tests and the benchmark.
  bool last_capture_used_shm() const { return last_used_shm_; }

 private:
  struct Connection;
  // The part of the root window a capture reads, and its row length in server bytes.
  struct Area {
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
    std::size_t stride;
  };
  std::expected<Connection*, std::string> connect();
  std::expected<std::vector<MonitorDescription>, std::string> list_monitors(Connection& connection);
  bool grab_shared(Connection& connection, const Area& area, RgbaFrame& frame);
  std::expected<void, std::string> grab_over_socket(Connection& connection, const Area& area,
                                                    RgbaFrame& frame);
  // nullopt when no part of the rectangle lies on the root window.
  std::optional<std::expected<void, std::string>> grab_rect(Connection& connection, std::int32_t x,
                                                            std::int32_t y, std::uint32_t width,
                                                            std::uint32_t height, RgbaFrame& frame);
  void start_warm_up(Connection& connection, const Area& area);
  void finish_warm_up(Connection& connection);

  Reuse reuse_;
  std::mutex mutex_;
  std::optional<std::string> display_;
  std::unique_ptr<Connection> connection_;
  bool last_used_shm_ = false;
};

}  // namespace ravo
