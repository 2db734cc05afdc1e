#include "recording/ffmpeg_command_line.h"

#include <gtest/gtest.h>

#include <limits>

namespace ravo::recording {
namespace {

using Args = std::vector<std::string>;

// The encoder half of every command line, in order, for the output "/r/out.mp4".
Args encoder_tail() {
  return {"-c:v",           "libx264",
          "-preset",        "ultrafast",
          "-crf",           "23",
          "-pix_fmt",       "yuv420p",
          "-movflags",      "+frag_keyframe+empty_moov+default_base_moof",
          "-frag_duration", "1000000",
          "-flush_packets", "1",
          "-y",             "/r/out.mp4"};
}

Args concat(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct CommandLineCase {
  std::string name;
  CaptureSource source;
  bool with_audio;
  Args expected;
};

class RecordingArguments : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(RecordingArguments, AreTheTableInOrder) {
  const auto& row = GetParam();
  EXPECT_EQ(recording_arguments(row.source, row.with_audio, "/r/out.mp4"), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RecordingArguments,
    ::testing::Values(
        CommandLineCase{"mac_silent", AvfoundationScreen{}, false,
                        concat({"-loglevel", "level+info", "-f", "avfoundation", "-framerate", "30",
                                "-capture_cursor", "1", "-i", "Capture screen 0:none"},
                               encoder_tail())},
        CommandLineCase{"mac_with_sound", AvfoundationScreen{}, true,
                        concat({"-loglevel", "level+info", "-f", "avfoundation", "-framerate", "30",
                                "-capture_cursor", "1", "-i", "Capture screen 0:0"},
                               encoder_tail())},
        CommandLineCase{"x11_monitor_silent", X11Screen{":7", X11Area{1920, 1080, 0, 0}}, false,
                        concat({"-loglevel", "level+info", "-f", "x11grab", "-framerate", "30", "-draw_mouse",
                                "1", "-video_size", "1920x1080", "-i", ":7+0,0"},
                               encoder_tail())},
        CommandLineCase{
            "x11_monitor_with_sound", X11Screen{":7", X11Area{1920, 1080, 0, 0}}, true,
            concat({"-loglevel", "level+info", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1",
                    "-video_size", "1920x1080", "-i", ":7+0,0", "-f", "pulse", "-i", "default"},
                   encoder_tail())},
        CommandLineCase{"x11_offset_monitor", X11Screen{":0.0", X11Area{1280, 720, 1920, -40}}, false,
                        concat({"-loglevel", "level+info", "-f", "x11grab", "-framerate", "30", "-draw_mouse",
                                "1", "-video_size", "1280x720", "-i", ":0.0+1920,-40"},
                               encoder_tail())},
        CommandLineCase{"x11_whole_display", X11Screen{":3", std::nullopt}, false,
                        concat({"-loglevel", "level+info", "-f", "x11grab", "-framerate", "30", "-draw_mouse",
                                "1", "-i", ":3"},
                               encoder_tail())},
        // A Wayland screen cast: raw frames on descriptor 3, sized by the stream.
        CommandLineCase{"pipewire_frames", PipeWireFrames{nullptr, 1920, 1080}, false,
                        concat({"-loglevel", "level+info", "-f", "rawvideo", "-pixel_format", "yuv420p",
                                "-video_size", "1920x1080", "-framerate", "30", "-i", "/dev/fd/3"},
                               encoder_tail())},
        CommandLineCase{"pipewire_frames_with_sound", PipeWireFrames{nullptr, 1280, 720}, true,
                        concat({"-loglevel", "level+info", "-f", "rawvideo", "-pixel_format", "yuv420p",
                                "-video_size", "1280x720", "-framerate", "30", "-i", "/dev/fd/3", "-f", "pulse",
                                "-i", "default"},
                               encoder_tail())}),
    [](const auto& info) { return info.param.name; });

TEST(RecordingArgumentsOutput, PathWithSpacesAndQuotesIsOneArgument) {
  const Args args = recording_arguments(AvfoundationScreen{}, false, "/tmp/my \"videos\"/a b.mp4");
  EXPECT_EQ(args.back(), "/tmp/my \"videos\"/a b.mp4");
  EXPECT_EQ(args.size(), 26u);
}

MonitorDescription described(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                             std::optional<std::int32_t> x, std::optional<std::int32_t> y) {
  return MonitorDescription{"m", width, height, x, y, true};
}

struct MonitorCase {
  std::string name;
  std::vector<MonitorDescription> monitors;
  std::optional<X11Area> expected;
};

class FirstMonitor : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(FirstMonitor, GivesTheGrabbedArea) {
  const auto& row = GetParam();
  const X11Screen screen = x11_first_monitor(":5", row.monitors);
  EXPECT_EQ(screen.display, ":5");
  ASSERT_EQ(screen.area.has_value(), row.expected.has_value());
  if (!row.expected) return;
  EXPECT_EQ(screen.area->width, row.expected->width);
  EXPECT_EQ(screen.area->height, row.expected->height);
  EXPECT_EQ(screen.area->x, row.expected->x);
  EXPECT_EQ(screen.area->y, row.expected->y);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, FirstMonitor,
    ::testing::Values(
        MonitorCase{"single", {described(1920, 1080, 0, 0)}, X11Area{1920, 1080, 0, 0}},
        MonitorCase{"first_of_two",
                    {described(1280, 1024, 1920, 0), described(1920, 1080, 0, 0)},
                    X11Area{1280, 1024, 1920, 0}},
        MonitorCase{"odd_sides_lose_a_line", {described(1367, 769, 0, 0)}, X11Area{1366, 768, 0, 0}},
        MonitorCase{"negative_offset", {described(800, 600, -800, -10)}, X11Area{800, 600, -800, -10}},
        MonitorCase{"one_pixel_wide_is_nothing_to_encode", {described(1, 600, 0, 0)}, std::nullopt},
        MonitorCase{"unknown_size", {described(std::nullopt, 1080, 0, 0)}, std::nullopt},
        MonitorCase{"unknown_position", {described(1920, 1080, 0, std::nullopt)}, std::nullopt},
        MonitorCase{"no_monitors", {}, std::nullopt},
        MonitorCase{"largest_sides",
                    {described(std::numeric_limits<std::uint32_t>::max(), 4320, 0, 0)},
                    X11Area{std::numeric_limits<std::uint32_t>::max() - 1, 4320, 0, 0}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ravo::recording
