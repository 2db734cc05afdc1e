#include "capture/own_windows.h"

#include <thread>

#include "app/logger.h"
#include "platform/shell.h"

namespace ravo {

void OwnWindows::hide_for_capture() {
  std::lock_guard lock(mutex_);
  if (captures_++ > 0) return;
  hidden_ = shell_.hide_shown_windows();
  if (hidden_.empty()) return;
  logging::get("ravo::capture")->info("Hid {} window(s) of Ravo for the capture", hidden_.size());
  // Held under the lock: a second capture starting now must not shoot before the screen is clear.
  std::this_thread::sleep_for(settle_);
}

void OwnWindows::capture_done() {
  std::lock_guard lock(mutex_);
  if (--captures_ > 0) return;
  for (const std::string& label : hidden_) shell_.show_window(label);
  hidden_.clear();
}

}  // namespace ravo
