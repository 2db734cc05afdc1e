// The command lines ravo-screencapture accepts: the ones that the core gives the macOS
// screencapture tool, with options in any order as that tool allows, and that tool's -w
// (a window) and -T SECONDS (a delay).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ravo::capture_tool {

// interactive_window: the user points at a window; active_window: the focused one, unasked.
enum class Mode { interactive, main_display, capture_test, interactive_window, active_window };

struct CommandLine {
  Mode mode = Mode::capture_test;
  std::string output;  // empty for the capture test
  int delay_seconds = 0;
};

// The longest delay accepted, in seconds.
inline constexpr int kMaxDelaySeconds = 600;

// nullopt for anything else (an unknown option, a missing or extra file, a bad delay).
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args);

inline constexpr const char* kUsage =
    "usage: ravo-screencapture -i -s FILE   select a region with the mouse and write it to FILE\n"
    "       ravo-screencapture -i -w FILE   pick a window with the mouse and write it to FILE\n"
    "       ravo-screencapture -w -x FILE   write the focused window to FILE\n"
    "       ravo-screencapture -m -x FILE   write the main display to FILE\n"
    "       ravo-screencapture -c -x        test that the screen can be captured\n"
    "       -T SECONDS with any of them waits that long first, showing a countdown\n";

}  // namespace ravo::capture_tool
