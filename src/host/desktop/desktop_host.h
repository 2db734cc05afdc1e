// The desktop program: Qt windows around the core. Declared without Qt so main.cpp can call it
// in builds that never touch Qt in headless mode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/instance_socket.h"

namespace ravo {

// How this start came about: its own command line, and, when it is the session's one
// program, the lock it holds and the socket where later starts find it.
struct DesktopStart {
  cli::Invocation request;
  std::optional<instance::Lock> lock{};
  std::optional<std::filesystem::path> socket{};
  std::vector<std::string> notes{};  // logged once logging is up
};

// Runs until the shell's exit; returns the exit status. Fatal start-up failures are printed
// on standard error and give a non-zero status.
int run_desktop(const char* program, DesktopStart start);
}  // namespace ravo
