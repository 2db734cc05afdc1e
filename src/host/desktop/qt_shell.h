// The core's Shell served by Qt. Commands call it from worker threads; everything that touches
// a window is posted to the GUI thread, in call order.
#pragma once

#include "platform/shell.h"

namespace ravo {

class WindowRegistry;

class QtShell final : public Shell {
 public:
  explicit QtShell(WindowRegistry& windows) : windows_(windows) {}

  bool has_window(const std::string& label) override;
  // Regular shows the main window in the task bar, accessory keeps it out (X11 only).
  void set_activation_policy(ActivationPolicy policy) override;
  void emit(const std::string& event, const Json& payload) override;
  void exit(int code) override;

 private:
  WindowRegistry& windows_;
};

}  // namespace ravo
