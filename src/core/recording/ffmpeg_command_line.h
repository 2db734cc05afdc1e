// The FFmpeg command line of a screen recording, kept as data so that it can be checked
// argument by argument. On macOS the input is the "avfoundation" device of the first screen;
// on X11 it is "x11grab" of a monitor or a region (plus PulseAudio's default source for sound),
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

// The settings' video tab as FFmpeg takes it: frames a second, the encoder's constant rate
// factor (lower is better and bigger) and whether the pointer is drawn.
struct RecordingOptions {
  std::uint32_t frame_rate = 30;
  std::uint32_t crf = 23;
  bool cursor = true;
  bool operator==(const RecordingOptions&) const = default;
};

// A rectangle of the screen in screen pixels (X11 root coordinates).
struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenArea&) const = default;
};

// What the caller asked to record: a region, a monitor by its index in the monitor list, or
// (neither) the monitor under the pointer.
struct CaptureChoice {
  std::optional<ScreenArea> region;
  std::optional<std::uint32_t> monitor;
  // Where the pointer is, when known; picks the monitor when neither is given.
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
};

// The descriptors FFmpeg must be given (as 3, 4, …) for `source`.
std::vector<int> passed_descriptors(const CaptureSource& source);

// Every argument after the program path, in order; the output path is the last one.
std::vector<std::string> recording_arguments(const CaptureSource& source, bool with_audio,
                                             const std::filesystem::path& output,
                                             const RecordingOptions& options = {});

// The first monitor of `monitors` as an X11 capture of `display`. H.264 in 4:2:0 needs even
// sides, so an odd width or height loses its last column or row. A monitor whose size or
// position is unknown gives the whole display.
X11Screen x11_first_monitor(const std::string& display, const std::vector<MonitorDescription>& monitors);

// The X11 capture of `display` that `choice` asks for among `monitors`: the region (cut to the
// monitors' bounding box, even sides), the monitor of that index, the monitor under the
// pointer, else the first monitor. Fails when the region or the index is not on any screen.
std::expected<X11Screen, std::string> x11_chosen_area(const std::string& display,
                                                      const std::vector<MonitorDescription>& monitors,
                                                      const CaptureChoice& choice);

// What this platform records for `choice`, through `screens` where that is needed; in a
// Wayland session with the desktop portals, a screen cast. Fails when the screen cannot be
// recorded (the portal absent or refusing, a region off every screen), saying why.
std::expected<CaptureSource, std::string> platform_capture_source(ScreenSource& screens,
                                                                  const CaptureChoice& choice = {});

}  // namespace ravo::recording
