// The screen of a Wayland desktop, where only the compositor can read it: monitors from its
// outputs, images through the Screenshot portal. The portal hands back the whole desktop as a
// file, read at once (some backends write every screenshot to one fixed file); a monitor's
// image is cut from it by the monitor's place in the layout.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "capture/image.h"
#include "platform/screen_source.h"
#include "platform/wayland/portal_client.h"

namespace ravo {

// One Screenshot request: the whole desktop, or with `interactive` the region the desktop's own
// picker lets the user choose, into `frame` as 8-bit RGBA. The portal's file must be a PNG.
std::expected<void, portal::Failure> portal_screenshot(portal::Client& client, bool interactive, RgbaFrame& frame);

class PortalScreenSource final : public ScreenSource {
 public:
  std::expected<std::vector<MonitorDescription>, std::string> monitors() override;
  std::expected<void, std::string> capture(std::size_t monitor_index, RgbaFrame& frame) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<portal::Client> client_;
};

}  // namespace ravo
