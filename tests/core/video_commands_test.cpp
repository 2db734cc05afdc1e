// The recording and FFmpeg commands through the real dispatcher, with a stand-in FFmpeg on a
// search path of its own and a fake screen.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_runner.h"
#include "describe.h"
#include "fake_screen_source.h"
#include "ffmpeg_stand_in.h"
#include "recording/ffmpeg_command_line.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::describe;
using testing::StandInPath;
using testing::TempHome;

std::unique_ptr<ScreenSource> two_monitors() {
  return std::make_unique<testing::FakeScreenSource>(
      std::vector<testing::FakeMonitor>{testing::monitor("right", 1920, 0, 1280, 1024, false),
                                        testing::monitor("left", 0, 0, 1920, 1080, true)});
}

class VideoCommands : public ::testing::Test {
 protected:
  VideoCommands() {
    setenv("DISPLAY", ":77", 1);
    unsetenv("RAVO_FFMPEG_SHA256");
    setenv("RAVO_FFMPEG_URL", "http://127.0.0.1:1/ffmpeg.zip", 1);
    logs = home.root() / "logs";
    fs::create_directories(logs);
  }
  void install_recorder() { path.add("ffmpeg", testing::stand_in::recorder(logs)); }
  std::vector<std::string> recorded_args() const {
    for (const auto& item : fs::directory_iterator(logs)) {
      if (item.path().filename().string().starts_with("args.")) return testing::lines_of(item.path());
    }
    return {};
  }

  TempHome home;
  StandInPath path{home.root() / "path"};
  fs::path logs;
};

struct ArgsCase {
  std::string name;
  std::string command;
  Json args;
  std::string error;
};

class VideoCommandArguments : public VideoCommands, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(VideoCommandArguments, AreCheckedBeforeAnythingRuns) {
  install_recorder();
  testing::CommandRunner runner(two_monitors());
  const auto answer = runner.call(GetParam().command, GetParam().args);
  ASSERT_FALSE(answer.has_value()) << describe(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
  EXPECT_TRUE(recorded_args().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoCommandArguments,
    ::testing::Values(
        ArgsCase{
            "without_audio_flag",
            "start_video_recording",
            {{"fullscreen", true}},
            "invalid args `withAudio` for command `start_video_recording`: command start_video_recording "
            "missing required key withAudio"},
        ArgsCase{
            "without_fullscreen",
            "start_video_recording",
            {{"withAudio", false}},
            "invalid args `fullscreen` for command `start_video_recording`: command start_video_recording "
            "missing required key fullscreen"},
        ArgsCase{
            "audio_flag_as_text",
            "start_video_recording",
            {{"fullscreen", true}, {"withAudio", "yes"}},
            "invalid args `withAudio` for command `start_video_recording`: invalid type: string \"yes\", "
            "expected a boolean"},
        ArgsCase{
            "snake_case_key",
            "start_video_recording",
            {{"fullscreen", true}, {"with_audio", true}},
            "invalid args `withAudio` for command `start_video_recording`: command start_video_recording "
            "missing required key withAudio"}),
    [](const auto& info) { return info.param.name; });

TEST_F(VideoCommands, RecordingRoadWithTheFirstMonitor) {
  install_recorder();
  testing::CommandRunner runner(two_monitors());

  const auto started = runner.call("start_video_recording", {{"fullscreen", false}, {"withAudio", false}});
  ASSERT_TRUE(started.has_value()) << describe(started);
  ASSERT_EQ((*started)["success"], true) << started->dump();
  const fs::path file = (*started)["path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), home.cache_dir() / "recording");
  EXPECT_EQ((*started)["error"], nullptr);
  // An open recorder follows a recording whoever started it.
  EXPECT_EQ(runner.shell.events(),
            (std::vector<std::pair<std::string, Json>>{{"recording-started", file.string()}}));

  const auto status = runner.call("get_recording_status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["is_recording"], true);
  EXPECT_TRUE(testing::eventually_exists(logs / "pid"));

  const auto stopped = runner.call("stop_video_recording");
  ASSERT_TRUE(stopped.has_value()) << describe(stopped);
  EXPECT_EQ(stopped->dump(), R"({"success":true,"path":")" + file.string() + R"(","error":null})");
  EXPECT_EQ(recorded_args(),
            recording::recording_arguments(
                recording::X11Screen{":77", recording::X11Area{1280, 1024, 1920, 0}}, false, file));
  EXPECT_EQ(describe(runner.call("get_recording_status")),
            R"(ok: {"is_recording":false,"frame_count":0,"duration_seconds":0.0,"paused":false})");
}

// A region and a monitor reach x11grab as the area to grab.
TEST_F(VideoCommands, RegionAndMonitorArguments) {
  struct Case {
    std::string name;
    Json args;
    recording::X11Area area;
  };
  for (const auto& row : std::vector<Case>{
           {"region",
            {{"region", {{"x", 2000}, {"y", 100}, {"width", 641}, {"height", 481}}}},
            {640, 480, 2000, 100}},
           {"second_monitor", {{"monitor", 1}}, {1920, 1080, 0, 0}},
       }) {
    SCOPED_TRACE(row.name);
    install_recorder();
    testing::CommandRunner runner(two_monitors());
    Json args = row.args;
    args["fullscreen"] = false;
    args["withAudio"] = false;
    const auto started = runner.call("start_video_recording", args);
    ASSERT_TRUE(started.has_value() && (*started)["success"] == true) << describe(started);
    ASSERT_TRUE(testing::eventually_exists(logs / "pid"));
    ASSERT_TRUE(runner.call("stop_video_recording").has_value());
    EXPECT_EQ(recorded_args(), recording::recording_arguments(recording::X11Screen{":77", row.area}, false,
                                                              (*started)["path"].get<std::string>()));
    fs::remove(logs / "pid");
  }
}

TEST_F(VideoCommands, CancelDeletesTheRecording) {
  install_recorder();
  testing::CommandRunner runner(two_monitors());
  const auto started = runner.call("start_video_recording", {{"fullscreen", true}, {"withAudio", true}});
  ASSERT_TRUE(started.has_value() && (*started)["success"] == true) << describe(started);
  const fs::path file = (*started)["path"].get<std::string>();
  ASSERT_TRUE(testing::eventually_exists(logs / "pid"));

  EXPECT_EQ(describe(runner.call("cancel_video_recording")), "ok: null");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(describe(runner.call("stop_video_recording")),
            R"(ok: {"success":false,"path":null,"error":"No recording in progress"})");
  EXPECT_EQ(describe(runner.call("cancel_video_recording")), "ok: null");
}

TEST_F(VideoCommands, QuittingStopsTheRecordingAndKeepsTheFile) {
  install_recorder();
  fs::path file;
  {
    testing::CommandRunner runner(two_monitors());
    const auto started = runner.call("start_video_recording", {{"fullscreen", true}, {"withAudio", false}});
    ASSERT_TRUE(started.has_value() && (*started)["success"] == true) << describe(started);
    file = (*started)["path"].get<std::string>();
    ASSERT_TRUE(testing::eventually_exists(logs / "pid"));
  }
  EXPECT_EQ(testing::read_file(logs / "key"), "q");
  EXPECT_EQ(testing::read_file(file), "first-chunklast-chunk");
  testing::CommandRunner next(two_monitors());
  EXPECT_EQ((*next.call("get_recording_status"))["is_recording"], false);
}

// FFmpeg that exits by itself mid-recording: every page hears it, as an event that only the
// program may send (the shell checks that).
TEST_F(VideoCommands, AnFfmpegThatEndsByItselfIsToldToThePages) {
  path.add("ffmpeg", testing::stand_in::version_answer() + "echo $$ > '" + logs.string() +
                         "/pid'\nsleep 0.3\nexit 3\n");
  testing::CommandRunner runner(two_monitors());
  const auto started = runner.call("start_video_recording", {{"fullscreen", true}, {"withAudio", false}});
  ASSERT_TRUE(started.has_value() && (*started)["success"] == true) << describe(started);
  for (int i = 0; i < 500 && runner.shell.events().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runner.shell.events(),
            (std::vector<std::pair<std::string, Json>>{
                {"recording-started", (*started)["path"]},
                {"recording-failed", {{"error", "FFmpeg exited with code 3"}, {"path", nullptr}}}}));
  EXPECT_EQ((*runner.call("get_recording_status"))["is_recording"], false);
}

TEST_F(VideoCommands, FfmpegStatusIsAnsweredBeforeDispatchReturns) {
  testing::CommandRunner runner(two_monitors());
  auto inline_answer = [&runner] {
    std::optional<CommandResult> answer;
    runner.core.dispatcher().dispatch("check_ffmpeg_status", Json::object(),
                                      [&answer](CommandResult result) { answer = std::move(result); });
    return answer ? describe(*answer) : std::string("no answer yet");
  };
  EXPECT_EQ(inline_answer(), R"(ok: {"installed":false,"version":null,"download_size_mb":90})");
  path.add("ffmpeg", testing::stand_in::version_answer("[info] ffmpeg version 6.1.1-standin"));
  EXPECT_EQ(inline_answer(), R"(ok: {"installed":true,"version":"6.1.1-standin","download_size_mb":0})");
}

TEST_F(VideoCommands, DownloadIsNotNeededWhenFfmpegRuns) {
  path.add("ffmpeg", testing::stand_in::version_answer());
  testing::CommandRunner runner(two_monitors());
  EXPECT_EQ(describe(runner.call("download_ffmpeg")), R"(ok: "FFmpeg 9.9-standin already installed")");
}

TEST_F(VideoCommands, WithoutFfmpegAndWithoutAVerifiableDownloadNothingStarts) {
  testing::CommandRunner runner(two_monitors());
  EXPECT_EQ(describe(runner.call("download_ffmpeg")), "error: Download failed: Checksum mismatch");
  EXPECT_EQ(describe(runner.call("start_video_recording", {{"fullscreen", false}, {"withAudio", false}})),
            "error: Download failed: Checksum mismatch");
  EXPECT_EQ((*runner.call("get_recording_status"))["is_recording"], false);
}

}  // namespace
}  // namespace ravo
