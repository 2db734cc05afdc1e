#include "platform/screen_source.h"

namespace ravo {
namespace {

class UnavailableScreenSource final : public ScreenSource {
 public:
  std::expected<std::vector<MonitorDescription>, std::string> monitors() override {
    return std::unexpected(std::string("Screen capture is not available"));
  }
  std::expected<void, std::string> capture(std::size_t, RgbaFrame&) override {
    return std::unexpected(std::string("Screen capture is not available"));
  }
};

}  // namespace

std::unique_ptr<ScreenSource> make_system_screen_source() { return std::make_unique<UnavailableScreenSource>(); }

}  // namespace ravo
