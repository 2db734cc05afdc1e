// The shell's own services offered to the pages (logging, windows, ...), called by name with a
// JSON object like the core's commands but answered by the host. One table maps each name to
// its handler, so a new service is one more entry.
#pragma once

#include <string>

#include "dispatch/dispatcher.h"

namespace ravo {

class WindowRegistry;

// Who is calling: the label of the window whose page made the call.
struct ServiceCall {
  std::string window_label;
};

class ShellServices {
 public:
  explicit ShellServices(WindowRegistry& windows) : windows_(windows) {}

  // Runs on the GUI thread; answers on `reply` exactly once (an unknown name answers
  // "Unknown service: <name>"). Handlers may answer later, for example after a dialog.
  void call(const ServiceCall& call, const std::string& name, const Json& args, Reply reply);

  WindowRegistry& windows() { return windows_; }

 private:
  WindowRegistry& windows_;
};

}  // namespace ravo
