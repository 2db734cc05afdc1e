// Screen recording end to end: the real `ravo --headless` records the X display it is given
// with the machine's ffmpeg, and the files are checked with ffprobe. Run inside a display
// (scripts/with-display); the paths of both programs come as arguments:
//   recording_scenario --ravo <path> --devserver <path>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "headless_scenario.h"

extern char** environ;

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The environment of this process with some variables replaced.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || change.first == name;
    if (!replaced) out.push_back(text);
  }
  for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
  return out;
}

// What ffprobe says about a video file's first stream and its container.
struct Probe {
  bool ok = false;
  std::string codec, pix_fmt, format;
  int width = 0, height = 0;
  double duration = 0;
  std::string error;
};

Probe probe(const fs::path& file) {
  Probe result;
  auto run = run_process("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=codec_name,pix_fmt,width,height:format=format_name,duration",
                                     "-of", "json", file.string()});
  if (!run || !run->status.success()) {
    result.error = run ? run->err : run.error();
    return result;
  }
  Json info = Json::parse(run->out, nullptr, false);
  if (!info.is_object() || !info.contains("streams") || info["streams"].empty()) {
    result.error = "no video stream: " + run->out;
    return result;
  }
  const Json& stream = info["streams"][0];
  result.codec = stream.value("codec_name", "");
  result.pix_fmt = stream.value("pix_fmt", "");
  result.width = stream.value("width", 0);
  result.height = stream.value("height", 0);
  result.format = info["format"].value("format_name", "");
  result.duration = std::stod(info["format"].value("duration", "0"));
  result.ok = true;
  return result;
}

// Decodes every frame; false (with FFmpeg's complaint) when the file is broken.
std::string decode_errors(const fs::path& file) {
  auto run = run_process("ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"});
  if (!run) return run.error();
  if (!run->status.success())
    return "exit status " + std::to_string(run->status.code.value_or(-1)) + ": " + run->err;
  return run->err;
}

// The file covers the recording's wall time, less FFmpeg's own start-up (up to a second and a
// half on a busy machine), and not more.
void expect_duration_of(const Probe& video, std::chrono::steady_clock::duration wall) {
  const double seconds = std::chrono::duration<double>(wall).count();
  EXPECT_GT(video.duration, seconds - 1.5) << "recorded for " << seconds << " s";
  EXPECT_LT(video.duration, seconds + 0.3) << "recorded for " << seconds << " s";
}

class RecordingScenario : public testing::HeadlessScenario {
 protected:
  // FFmpeg's start and a download can hold a reply up for a while.
  RecordingScenario() { reply_wait = 60s; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HeadlessScenario::SetUp());
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside a display (scripts/with-display)";
  }

  // The dev server with its FFmpeg mirror; answers the mirror's address and digest.
  std::pair<std::string, std::string> start_mirror() {
    start_devserver();
    if (!devserver) return {};
    std::string url, digest;
    while (auto line = devserver_lines->next(20s)) {
      if (line->starts_with("FFmpeg mirror: ")) url = line->substr(15);
      if (line->starts_with("FFmpeg mirror SHA-256: ")) {
        digest = line->substr(23);
        break;
      }
    }
    EXPECT_THAT(url, StartsWith("http://127.0.0.1:"));
    EXPECT_EQ(digest.size(), 64u);
    return {url, digest};
  }

  void start_ravo(const std::string& program, std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessOptions options{.in = Stdio::pipe, .out = Stdio::pipe, .err = Stdio::inherit};
    options.environment = environment_with(env);
    launch_ravo(program, options);
  }

  // The size of the first monitor, as the program sees it.
  std::pair<int, int> first_monitor() {
    Json monitors = value_of("get_monitors");
    if (!monitors.is_array() || monitors.empty()) {
      ADD_FAILURE() << "no monitors: " << monitors.dump();
      return {0, 0};
    }
    return {monitors[0]["width"].get<int>() & ~1, monitors[0]["height"].get<int>() & ~1};
  }

  fs::path start_recording() {
    Json started = value_of("start_video_recording", {{"fullscreen", true}, {"withAudio", false}});
    EXPECT_EQ(started.value("success", false), true) << started.dump();
    return started.value("path", "");
  }
};

TEST_F(RecordingScenario, RecordsTheMonitorForThreeSeconds) {
  start_ravo(testing::ravo_program());
  const auto [width, height] = first_monitor();
  const fs::path file = start_recording();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(file.parent_path(), home.cache_dir() / "recording");

  std::this_thread::sleep_for(1s);
  Json status = value_of("get_recording_status");
  EXPECT_EQ(status["is_recording"], true);
  EXPECT_GT(status["duration_seconds"].get<double>(), 0.9);
  EXPECT_NEAR(status["frame_count"].get<double>(), status["duration_seconds"].get<double>() * 30, 1.0);
  std::this_thread::sleep_for(2s);

  const auto stopping = std::chrono::steady_clock::now();
  Json stopped = value_of("stop_video_recording");
  EXPECT_EQ(stopped, Json({{"success", true}, {"path", file.string()}, {"error", nullptr}}));
  EXPECT_EQ(value_of("get_recording_status")["is_recording"], false);

  const Probe video = probe(file);
  ASSERT_TRUE(video.ok) << video.error;
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.pix_fmt, "yuv420p");
  EXPECT_THAT(video.format, HasSubstr("mp4"));
  EXPECT_EQ(video.width, width);
  EXPECT_EQ(video.height, height);
  expect_duration_of(video, stopping - started);
  EXPECT_EQ(decode_errors(file), "");
}

TEST_F(RecordingScenario, CancelDeletesItsFile) {
  start_ravo(testing::ravo_program());
  const fs::path file = start_recording();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(value_of("cancel_video_recording"), Json(nullptr));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(value_of("get_recording_status")["is_recording"], false);
  EXPECT_EQ(value_of("stop_video_recording")["error"], "No recording in progress");
}

TEST_F(RecordingScenario, QuittingDuringARecordingLeavesAPlayableFile) {
  start_ravo(testing::ravo_program());
  const fs::path file = start_recording();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  // The end of its input is how the headless program is told to quit.
  const auto quitting = std::chrono::steady_clock::now();
  ravo->close_stdin();
  auto ended = ravo->wait_for(15s);
  ASSERT_TRUE(ended.has_value()) << "ravo did not quit";
  EXPECT_TRUE(ended->success());
  ravo.reset();

  // An FFmpeg still finishing when the program had to be gone completes the file on its own.
  Probe video = probe(file);
  for (int i = 0; i < 100 && !video.ok; ++i) {
    std::this_thread::sleep_for(200ms);
    video = probe(file);
  }
  ASSERT_TRUE(video.ok) << video.error;
  EXPECT_EQ(video.codec, "h264");
  expect_duration_of(video, quitting - started);
  EXPECT_EQ(decode_errors(file), "");
}

TEST_F(RecordingScenario, DownloadsFfmpegFromTheMirrorWhenNoneIsFound) {
  const auto [url, digest] = start_mirror();
  ASSERT_FALSE(digest.empty());
  // A copy of the program in a folder of its own, where the download is installed.
  const fs::path app = home.root() / "app";
  fs::create_directories(app);
  std::error_code linked;
  fs::create_hard_link(testing::ravo_program(), app / "ravo", linked);
  if (linked) fs::copy_file(testing::ravo_program(), app / "ravo");
  const fs::path empty_path = home.root() / "no-tools";
  fs::create_directories(empty_path);
  start_ravo((app / "ravo").string(),
             {{"PATH", empty_path.string()}, {"RAVO_FFMPEG_URL", url}, {"RAVO_FFMPEG_SHA256", digest}});

  EXPECT_EQ(value_of("check_ffmpeg_status"),
            Json({{"installed", false}, {"version", nullptr}, {"download_size_mb", 90}}));
  const fs::path file = start_recording();
  EXPECT_TRUE(fs::exists(app / "ffmpeg"));
  EXPECT_TRUE(fs::exists(app / "ffprobe"));
  std::vector<std::string> leftovers;
  for (const auto& item : fs::directory_iterator(app)) leftovers.push_back(item.path().filename());
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers, (std::vector<std::string>{"ffmpeg", "ffprobe", "ravo"}));

  std::this_thread::sleep_for(2s);
  EXPECT_EQ(value_of("stop_video_recording")["success"], true);
  Json status = value_of("check_ffmpeg_status");
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(value_of("download_ffmpeg"),
            "FFmpeg " + status["version"].get<std::string>() + " already installed");

  const Probe video = probe(file);
  ASSERT_TRUE(video.ok) << video.error;
  EXPECT_EQ(video.codec, "h264");
}

TEST_F(RecordingScenario, TamperedMirrorIsRefused) {
  const auto [url, digest] = start_mirror();
  const fs::path app = home.root() / "app";
  fs::create_directories(app);
  std::error_code linked;
  fs::create_hard_link(testing::ravo_program(), app / "ravo", linked);
  if (linked) fs::copy_file(testing::ravo_program(), app / "ravo");
  start_ravo((app / "ravo").string(), {{"PATH", (home.root() / "no-tools").string()},
                                       {"RAVO_FFMPEG_URL", url},
                                       {"RAVO_FFMPEG_SHA256", std::string(64, '0')}});
  Json reply = call("start_video_recording", {{"fullscreen", true}, {"withAudio", false}});
  EXPECT_EQ(reply.value("error", ""), "Download failed: Checksum mismatch") << reply.dump();
  EXPECT_FALSE(fs::exists(app / "ffmpeg"));
  EXPECT_EQ(value_of("get_recording_status")["is_recording"], false);
}

}  // namespace
}  // namespace ravo

int main(int argc, char** argv) { return ravo::testing::run_scenarios(argc, argv); }
