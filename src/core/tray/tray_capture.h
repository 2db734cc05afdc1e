// Captures started from the tray menu: the system capture tool runs on a thread of its own
// so that the menu returns at once; when the file exists the pages are told to open it.
#pragma once

#include <memory>
#include <mutex>

#include "platform/shell.h"
#include "tray/menu_handler.h"

namespace ravo {

// The capture threads reach the shell through this gate. The program may quit while a user
// is still selecting a region; once the core closes the gate, a thread that finishes late
// leaves the shell alone instead of touching one that is being torn down.
class ShellGate {
 public:
  explicit ShellGate(Shell& shell) : shell_(&shell) {}
  void close() {
    std::lock_guard lock(mutex_);
    shell_ = nullptr;
  }
  template <class Use>
  void with_shell(Use use) {
    std::lock_guard lock(mutex_);
    if (shell_ != nullptr) use(*shell_);
  }

 private:
  std::mutex mutex_;
  Shell* shell_;
};

// Chooses "<uuid>.png" in the capture directory and starts the capture thread. A thread that
// cannot be started is logged and the program goes on.
void start_tray_capture(std::shared_ptr<ShellGate> gate, TrayCaptureKind kind,
                        std::uint32_t delay_seconds = 0);

}  // namespace ravo
