/*
 * Checks the argument list that a recording hands to FFmpeg and the choice of the X11 area to
 * grab. Table rows are compared with what recording_arguments, x11_first_monitor and
 * x11_chosen_area return; the tests start no recording. The last two turn monitor descriptions
 * into an X11Screen, which is one of the sources the first accepts, so an area they give ends up
 * as "-video_size" and the offset behind the display name.
 */
#include "recording/ffmpeg_command_line.h"

#include <gtest/gtest.h>

#include <limits>

namespace ravo::recording {
namespace {

using Args = std::vector<std::string>;

// The encoder half of every command line, in order, for the output "/r/out.mp4".
Args encoder_tail() {
  // The movie header is written first and without samples, and the pictures follow in fragments,
  // so a recording cut short stays playable up to its last whole fragment. The fragment duration
  // is in microseconds: 1000000 is one second. FFmpeg applies output options to the file named
  // after them, which is why the path comes last.
  return {"-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-crf",
          "23",
          "-pix_fmt",
          "yuv420p",
          "-movflags",
          "+frag_keyframe+empty_moov+default_base_moof",
          "-frag_duration",
          "1000000",
          "-flush_packets",
          "1",
          "-y",
          "/r/out.mp4"};
}

// The head is taken by value and grown, so the caller's list stays as it was and a result can be
// assigned back to the variable passed in.
Args concat(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct CommandLineCase {
  // Becomes the last part of the test's name, for which GoogleTest allows only letters, digits and
  // underscores, without duplicates in a suite.
  std::string name;
  CaptureSource source;
  bool with_audio;
  Args expected;
};

class RecordingArguments : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(RecordingArguments, AreTheTableInOrder) {
  const auto& row = GetParam();
  // No options are passed, so these rows also pin the defaults: 30 frames a second, rate factor 23
  // and the cursor drawn. The order counts because FFmpeg applies an option to the input or output
  // that follows it.
  EXPECT_EQ(recording_arguments(row.source, row.with_audio, "/r/out.mp4"), row.expected);
}

// Sound changes the command in two ways. AVFoundation names both devices in one input, so "0:none"
// turns into "0:0"; X11 and raw frames get a second input, "-f pulse -i default". An X11 area of
// 1280x720 at 1920,-40 on ":0.0" gives ":0.0+1920,-40", where the plus only parts the display from
// the offset and the minus is kept. Without an area both the size and the offset are left out. Raw
// frames carry no header, so their format, size and rate must stand before "-i".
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
        CommandLineCase{
            "pipewire_frames_with_sound", PipeWireFrames{nullptr, 1280, 720}, true,
            concat({"-loglevel", "level+info", "-f", "rawvideo", "-pixel_format", "yuv420p", "-video_size",
                    "1280x720", "-framerate", "30", "-i", "/dev/fd/3", "-f", "pulse", "-i", "default"},
                   encoder_tail())}),
    [](const auto& info) { return info.param.name; });

struct OptionsCase {
  std::string name;
  CaptureSource source;
  RecordingOptions options;
  Args input;    // the arguments between the log level and the encoder
  Args encoder;  // from "-c:v" up to the fragmenting flags
};

class SettingsReachFfmpeg : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SettingsReachFfmpeg, AsRateRateFactorAndCursor) {
  const auto& row = GetParam();
  Args expected = concat(concat({"-loglevel", "level+info"}, row.input), row.encoder);
  // The end is the same for every row and is appended here, which fixes the place of a row's own
  // output options: the "-r 15" of a frame feed must come after the pixel format and before these
  // flags.
  expected = concat(expected, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration",
                               "1000000", "-flush_packets", "1", "-y", "/r/out.mp4"});
  EXPECT_EQ(recording_arguments(row.source, false, "/r/out.mp4", row.options), expected);
}

// RecordingOptions holds the rate, the rate factor and the cursor flag in that order: {15, 33,
// false} gives "-framerate 15", "-crf 33" and "-draw_mouse 0", or "-capture_cursor 0" on the Mac.
// For a frame feed the input rate stays 30 whatever is asked, since changing it would alter the
// speed of the pictures; "-r" is added to the output only when the rate asked for differs from 30.
INSTANTIATE_TEST_SUITE_P(
    Options, SettingsReachFfmpeg,
    ::testing::Values(
        OptionsCase{"x11_low_15_no_cursor",
                    X11Screen{":1", X11Area{800, 600, 0, 0}},
                    RecordingOptions{15, 33, false},
                    {"-f", "x11grab", "-framerate", "15", "-draw_mouse", "0", "-video_size", "800x600", "-i",
                     ":1+0,0"},
                    {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "33", "-pix_fmt", "yuv420p"}},
        OptionsCase{"x11_medium_60",
                    X11Screen{":1", std::nullopt},
                    RecordingOptions{60, 28, true},
                    {"-f", "x11grab", "-framerate", "60", "-draw_mouse", "1", "-i", ":1"},
                    {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", "-pix_fmt", "yuv420p"}},
        OptionsCase{
            "mac_24_no_cursor",
            AvfoundationScreen{},
            RecordingOptions{24, 23, false},
            {"-f", "avfoundation", "-framerate", "24", "-capture_cursor", "0", "-i", "Capture screen 0:none"},
            {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p"}},
        // The desktop's feed comes at 30 a second; another rate is the output's.
        OptionsCase{
            "pipewire_15",
            PipeWireFrames{nullptr, 640, 480},
            RecordingOptions{15, 23, true},
            {"-f", "rawvideo", "-pixel_format", "yuv420p", "-video_size", "640x480", "-framerate", "30", "-i",
             "/dev/fd/3"},
            {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p", "-r", "15"}},
        OptionsCase{"pipewire_30_adds_nothing",
                    PipeWireFrames{nullptr, 640, 480},
                    RecordingOptions{},
                    {"-f", "rawvideo", "-pixel_format", "yuv420p", "-video_size", "640x480", "-framerate",
                     "30", "-i", "/dev/fd/3"},
                    {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p"}}),
    [](const auto& info) { return info.param.name; });

TEST(RecordingArgumentsOutput, PathWithSpacesAndQuotesIsOneArgument) {
  const Args args = recording_arguments(AvfoundationScreen{}, false, "/tmp/my \"videos\"/a b.mp4");
  EXPECT_EQ(args.back(), "/tmp/my \"videos\"/a b.mp4");
  // Ten arguments up to the input's name and sixteen from "-c:v" to the path. A path split at its
  // spaces would raise the count, and added quotes or backslashes would fail the comparison above.
  EXPECT_EQ(args.size(), 26u);
}

// Any side or coordinate can be left unknown. The name and the primary flag are the same for all,
// so a choice between two such monitors can rest only on their order, position or size.
MonitorDescription described(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                             std::optional<std::int32_t> x, std::optional<std::int32_t> y) {
  return MonitorDescription{"m", width, height, x, y, true};
}

struct MonitorCase {
  std::string name;
  std::vector<MonitorDescription> monitors;
  // Nothing means that no area is set, and the whole display is then grabbed, as in the row
  // "x11_whole_display" above.
  std::optional<X11Area> expected;
};

class FirstMonitor : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(FirstMonitor, GivesTheGrabbedArea) {
  const auto& row = GetParam();
  const X11Screen screen = x11_first_monitor(":5", row.monitors);
  EXPECT_EQ(screen.display, ":5");
  // Checked first because the lines below read through both optionals.
  ASSERT_EQ(screen.area.has_value(), row.expected.has_value());
  if (!row.expected) return;
  EXPECT_EQ(screen.area->width, row.expected->width);
  EXPECT_EQ(screen.area->height, row.expected->height);
  EXPECT_EQ(screen.area->x, row.expected->x);
  EXPECT_EQ(screen.area->y, row.expected->y);
}

// Sides are rounded down to even numbers, which yuv420p needs, while the position is left alone:
// 1367x769 becomes 1366x768. A width of 1 becomes 0, so there is no area at all. The first monitor
// in the list is taken even when another one lies at 0,0, and one unknown side or coordinate is
// enough to give up the area. The largest width, 4294967295, must become 4294967294; adding one
// before halving would wrap it to 0.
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

struct ChoiceCase {
  std::string name;
  // In the rows this holds a region, a monitor's index counted from 0 and the pointer's position,
  // in that order, each of them optional.
  CaptureChoice choice;
  std::optional<X11Area> expected;  // nothing: the whole display
  std::string error;                // instead of an area
};

class ChosenArea : public ::testing::TestWithParam<ChoiceCase> {};

// Two monitors side by side, the second lower and odd-sized: 1920x1080 at 0,0 and 1281x1025
// at 1920,55.
TEST_P(ChosenArea, IsWhatTheCallerAskedFor) {
  const auto& row = GetParam();
  // The second monitor covers x from 1920 to 3200 and y from 55 to 1079. Point 2500,600 is
  // therefore on it, while 2000,10 lies above its top edge and right of the first monitor. Chosen
  // as a whole, it gives 1280x1024 at 1920,55.
  const std::vector<MonitorDescription> monitors{described(1920, 1080, 0, 0),
                                                 described(1281, 1025, 1920, 55)};
  const auto screen = x11_chosen_area(":5", monitors, row.choice);
  // A row with an error text expects no screen at all, so its empty area must not be taken for the
  // whole display.
  if (!row.error.empty()) {
    ASSERT_FALSE(screen.has_value());
    EXPECT_EQ(screen.error(), row.error);
    return;
  }
  ASSERT_TRUE(screen.has_value()) << screen.error();
  EXPECT_EQ(screen->display, ":5");
  ASSERT_EQ(screen->area.has_value(), row.expected.has_value());
  if (!row.expected) return;
  EXPECT_EQ(screen->area->width, row.expected->width);
  EXPECT_EQ(screen->area->height, row.expected->height);
  EXPECT_EQ(screen->area->x, row.expected->x);
  EXPECT_EQ(screen->area->y, row.expected->y);
}

using Point = std::pair<std::int32_t, std::int32_t>;

// A region goes before an index, an index before the pointer, and the first monitor is the last
// resort; an index out of range is an error and does not fall back. ScreenArea lists x, y, width,
// height, but X11Area lists width, height, x, y. The region at -20,-10 sized 120x110 ends at
// 100,100, so the cut leaves 100x100 at 0,0. A region over both monitors is not split. One of 1x1
// rounds down to nothing and gets the same error as one off every screen.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChosenArea,
    ::testing::Values(
        ChoiceCase{"region_as_given",
                   {ScreenArea{100, 50, 640, 360}, std::nullopt, std::nullopt},
                   X11Area{640, 360, 100, 50},
                   ""},
        ChoiceCase{"region_odd_sides_lose_a_line",
                   {ScreenArea{7, 9, 301, 201}, std::nullopt, std::nullopt},
                   X11Area{300, 200, 7, 9},
                   ""},
        ChoiceCase{"region_across_both_monitors",
                   {ScreenArea{1800, 100, 400, 300}, std::nullopt, std::nullopt},
                   X11Area{400, 300, 1800, 100},
                   ""},
        ChoiceCase{"region_cut_at_the_screens_edge",
                   {ScreenArea{-20, -10, 120, 110}, std::nullopt, std::nullopt},
                   X11Area{100, 100, 0, 0},
                   ""},
        ChoiceCase{"region_off_every_screen",
                   {ScreenArea{5000, 0, 100, 100}, std::nullopt, std::nullopt},
                   std::nullopt,
                   "The region to record is not on any screen"},
        ChoiceCase{"region_of_one_pixel",
                   {ScreenArea{10, 10, 1, 1}, std::nullopt, std::nullopt},
                   std::nullopt,
                   "The region to record is not on any screen"},
        ChoiceCase{"region_wins_over_monitor",
                   {ScreenArea{0, 0, 64, 64}, 1u, std::nullopt},
                   X11Area{64, 64, 0, 0},
                   ""},
        ChoiceCase{
            "second_monitor_by_index", {std::nullopt, 1u, Point{10, 10}}, X11Area{1280, 1024, 1920, 55}, ""},
        ChoiceCase{
            "monitor_out_of_range", {std::nullopt, 2u, std::nullopt}, std::nullopt, "There is no monitor 2"},
        ChoiceCase{"under_the_pointer",
                   {std::nullopt, std::nullopt, Point{2500, 600}},
                   X11Area{1280, 1024, 1920, 55},
                   ""},
        // Left of the second monitor's top, which starts lower: that point is on no monitor.
        ChoiceCase{"pointer_in_a_gap_gives_the_first",
                   {std::nullopt, std::nullopt, Point{2000, 10}},
                   X11Area{1920, 1080, 0, 0},
                   ""},
        ChoiceCase{"nothing_known_gives_the_first", {}, X11Area{1920, 1080, 0, 0}, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ravo::recording
