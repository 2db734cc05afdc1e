// The command lines ravo-screencapture accepts: the three that the core gives the macOS
// screencapture tool, with options in any order as that tool allows.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ravo::capture_tool {

enum class Mode { interactive, main_display, capture_test };

struct CommandLine {
  Mode mode = Mode::capture_test;
  std::string output;  // empty for the capture test
};

// nullopt for anything else (an unknown option, a missing or extra file).
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args);

inline constexpr const char* kUsage =
    "usage: ravo-screencapture -i -s FILE   select a region with the mouse and write it to FILE\n"
    "       ravo-screencapture -m -x FILE   write the main display to FILE\n"
    "       ravo-screencapture -c -x        test that the screen can be captured\n";

}  // namespace ravo::capture_tool
