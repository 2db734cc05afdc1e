// What the core needs of the host it runs in. The desktop host serves it with Qt windows; the
// headless host has no windows. Commands call it from worker threads, so implementations
// must be thread-safe (the desktop host marshals every call to its GUI thread).
#pragma once

#include <string>

#include "dispatch/json.h"

namespace ravo {

enum class ActivationPolicy { regular, accessory };

class Shell {
 public:
  virtual ~Shell() = default;

  virtual bool has_window(const std::string& label) = 0;
  // Regular shows the application in the task bar / Dock; accessory hides it.
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // Broadcasts an event to every listener of every page.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace ravo
