// The system capture tool: `screencapture` on macOS, `ravo-screencapture` here (it serves the
// same command lines with the same exit statuses). The three command lines are data so that
// they can be checked; runs pass them as an argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ravo::capture_tool {

// Exit statuses of ravo-screencapture. Only 0 means a capture to every caller.
inline constexpr int kExitCaptured = 0;
inline constexpr int kExitCancelled = 1;
inline constexpr int kExitFailed = 2;

// The user selects a region with the mouse (Escape cancels); the selection goes to `output`.
std::vector<std::string> interactive_selection_args(const std::filesystem::path& output);
// The main display to `output`, without a shutter sound.
std::vector<std::string> main_display_args(const std::filesystem::path& output);
// A silent capture that tells whether the program may capture the screen.
std::vector<std::string> capture_test_args();
// The user points at a window and clicks it (Escape cancels); the window goes to `output`.
std::vector<std::string> window_pick_args(const std::filesystem::path& output);
// The focused window to `output`, without asking.
std::vector<std::string> active_window_args(const std::filesystem::path& output);
// The same command line, after a countdown of `seconds` (none for 0).
std::vector<std::string> delayed(std::vector<std::string> args, std::uint32_t seconds);

const char* program_name();
// The tool next to the running executable when it is there, else the one on PATH; the bare
// name when neither exists (starting it then fails like any missing program).
std::filesystem::path locate_program();

// Runs the tool with `args` and waits for it; its output is collected and dropped. Fails
// with the system's text when it cannot be started. The run ends early (the tool is
// terminated) when the calling command is cancelled or end_all_runs() is called.
std::expected<ExitStatus, std::string> run(const std::vector<std::string>& args);

// Ends every run under way, wherever it was started (commands and the tray's threads alike):
// a quitting program must not leave a selection overlay on the screen.
void end_all_runs();

// Outcomes kept apart for the log and the tray; the capture commands answer both non-captures alike.
enum class Selection { captured, cancelled, failed };
// The interactive selection into `output`: a capture only with exit status 0 and a file there.
Selection select_region(const std::filesystem::path& output, std::uint32_t delay_seconds = 0);
// A window into `output` (the focused one when `active`, else the one the user picks), judged
// as the selection is.
Selection capture_window(const std::filesystem::path& output, bool active, std::uint32_t delay_seconds = 0);
// Waits `seconds` with the tool's countdown on the screen, gone again when this returns; false
// when the tool failed (the caller may still capture).
bool count_down(std::uint32_t seconds);
// The main display into `output`: exit status 0 means a capture.
bool capture_main_display(const std::filesystem::path& output);
// Whether the program may capture the screen: the tool started and ended with status 0.
bool screen_capture_permitted();

}  // namespace ravo::capture_tool
