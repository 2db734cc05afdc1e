#include "dispatch/program_events.h"

#include <algorithm>
#include <array>

namespace ravo {

bool is_program_event(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "tray-action", "shortcut", "open-editor", "settings-saved", "upload-progress", "recording-failed",
  };
  return std::ranges::find(kNames, name) != kNames.end();
}

}  // namespace ravo
