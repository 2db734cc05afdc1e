// The FFmpeg command line of a screen recording, kept as data so that it can be checked
// argument by argument. On macOS the input is the "avfoundation" device of the first screen;
// on X11 it is "x11grab" of the first monitor (plus PulseAudio's default source for sound),
// with every encoder argument in the same place and order. The output is fragmented MP4, so
// that a recording whose FFmpeg is killed still plays.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/frame_feed.h"
#include "platform/process.h"
#include "platform/screen_source.h"

namespace ravo::recording {

// The macOS capture device "Capture screen 0" (with audio input device 0 when sound is asked for).
struct AvfoundationScreen {};

// A rectangle of an X11 display. Without an area the whole root window is grabbed.
struct X11Area {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct X11Screen {
  std::string display;  // as in $DISPLAY, e.g. ":0"
  std::optional<X11Area> area;
};

// Raw frames of a Wayland screen cast (I420, 30 a second), read from the pipe that
// FFmpeg gets as descriptor 3. The pipe's read end is held here until FFmpeg has its copy.
struct PipeWireFrames {
  std::shared_ptr<const UniqueFd> frames;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FeedEndState end;  // how the feed ended, once it has; none when nobody watches it
};

using CaptureSource = std::variant<AvfoundationScreen, X11Screen, PipeWireFrames>;

// The descriptors FFmpeg must be given (as 3, 4, …) for `source`.
std::vector<int> passed_descriptors(const CaptureSource& source);

// Every argument after the program path, in order; the output path is the last one.
std::vector<std::string> recording_arguments(const CaptureSource& source, bool with_audio,
                                             const std::filesystem::path& output);

// The first monitor of `monitors` as an X11 capture of `display`. H.264 in 4:2:0 needs even
// sides, so an odd width or height loses its last column or row. A monitor whose size or
// position is unknown gives the whole display.
X11Screen x11_first_monitor(const std::string& display, const std::vector<MonitorDescription>& monitors);

// What this platform records: the first screen, through `screens` where that is needed; in a
// Wayland session with the desktop portals, a screen cast. Fails when the screen cannot be
// recorded (the portal absent or refusing), saying why.
std::expected<CaptureSource, std::string> platform_capture_source(ScreenSource& screens);

}  // namespace ravo::recording
