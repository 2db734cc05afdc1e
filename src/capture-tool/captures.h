// The captures that need no window, shared by ravo-screencapture and, after a countdown, by
// ravo-screencapture-select. Each returns the tool's exit status and prints its failure.
#pragma once

#include <string>

#include "platform/screen_source.h"

namespace ravo::capture_tool {

int fail(const std::string& message);
int write_frame(const RgbaFrame& frame, const std::string& output);

int capture_test(ScreenSource& source);
// The same capture as the core's full-screen command: the primary monitor, the same encoder.
int main_display(ScreenSource& source, const std::string& output);
// The focused window as the user sees it (with its frame), cut to the screen; X11 only.
int active_window(const std::string& output);

}  // namespace ravo::capture_tool
