// Screen recording end to end: the real `ravo --headless` records the X display it is given
// with the machine's ffmpeg, and the files are checked with ffprobe. Run inside a display
// (scripts/with-display); the paths of both programs come as arguments:
//   recording_scenario --ravo <path> --devserver <path>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "headless_scenario.h"
#include "recording/finished_file.h"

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

// The pids of the running (not zombie) processes named `name` whose parent is `parent`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const char state = stat[close + 2];
    const pid_t ppid = std::atoi(stat.c_str() + close + 4);
    if (stat.substr(open + 1, close - open - 1) == name && ppid == parent && state != 'Z') {
      found.push_back(std::stoi(pid));
    }
  }
  return found;
}

// Running, as opposed to ended (a zombie nobody reaped counts as ended).
bool running(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits up to `limit` for `pid` to end; how long it took, or nothing.
std::optional<std::chrono::milliseconds> ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto began = std::chrono::steady_clock::now();
  while (running(pid)) {
    if (std::chrono::steady_clock::now() - began > limit) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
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

  // The FFmpeg the program runs.
  pid_t ffmpeg_of_ravo() {
    std::vector<pid_t> ffmpeg;
    for (int i = 0; i < 100 && ffmpeg.empty(); ++i) {
      ffmpeg = children_named(ravo->pid(), "ffmpeg");
      if (ffmpeg.empty()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ffmpeg.size(), 1u);
    return ffmpeg.empty() ? -1 : ffmpeg.front();
  }

  // The file plays: an H.264 stream as long as the recording ran up to `killed`, give or take
  // the fragment that was being written (a second) and FFmpeg's own start, and every frame decodes.
  void expect_playable(const fs::path& file, std::chrono::steady_clock::duration wall) {
    const Probe video = probe(file);
    ASSERT_TRUE(video.ok) << video.error;
    EXPECT_EQ(video.codec, "h264");
    const double seconds = std::chrono::duration<double>(wall).count();
    EXPECT_GT(video.duration, seconds - 2.5) << "recorded for " << seconds << " s";
    EXPECT_LT(video.duration, seconds + 0.3) << "recorded for " << seconds << " s";
    EXPECT_EQ(decode_errors(file), "");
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
  // Rewritten at the stop into a regular MP4 whose index comes before the media.
  EXPECT_TRUE(recording::index_comes_first(file))
      << ::testing::PrintToString(recording::top_level_boxes(file));
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "nothing is left beside the finished file";
}

// The screen's picture: tiles of kTile pixels, each a colour of its own that its neighbours
// differ from clearly, so that a lossy encoding still shows which tile a block came from.
constexpr int kTile = 40;
std::array<int, 3> tile_colour(int x, int y) {
  const int i = x / kTile, j = y / kTile;
  return {(i * 67 + 30) % 256, (j * 101 + 60) % 256, ((i + 2 * j) * 47 + 90) % 256};
}

// Puts the tiles on the root window of $DISPLAY as its background; the server keeps it after
// this connection closes.
void paint_tiles(int width, int height) {
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(xcb), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
  ASSERT_EQ(screen->root_depth, 24);
  xcb_pixmap_t pixmap = xcb_generate_id(xcb);
  xcb_create_pixmap(xcb, screen->root_depth, pixmap, screen->root, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  xcb_gcontext_t gc = xcb_generate_id(xcb);
  xcb_create_gc(xcb, gc, pixmap, 0, nullptr);
  std::vector<std::uint8_t> row(std::size_t(width) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto c = tile_colour(x, y);
      row[4 * x + 0] = static_cast<std::uint8_t>(c[2]);  // B G R X, the server's order
      row[4 * x + 1] = static_cast<std::uint8_t>(c[1]);
      row[4 * x + 2] = static_cast<std::uint8_t>(c[0]);
      row[4 * x + 3] = 0;
    }
    xcb_put_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width), 1, 0,
                  static_cast<std::int16_t>(y), 0, screen->root_depth, static_cast<std::uint32_t>(row.size()),
                  row.data());
  }
  xcb_change_window_attributes(xcb, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(xcb, 0, screen->root, 0, 0, 0, 0);
  xcb_free_pixmap(xcb, pixmap);
  xcb_free_gc(xcb, gc);
  // A round trip: everything above has been done when the answer arrives.
  std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
  xcb_disconnect(xcb);
}

// The middle frame of `file` as RGB bytes, `width` x `height`.
std::string middle_frame(const fs::path& file, double seconds) {
  auto run = run_process("ffmpeg", {"-v", "error", "-ss", std::to_string(seconds / 2), "-i", file.string(),
                                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!run || !run->status.success()) return {};
  return run->out;
}

// The mean colour of each 8x8 block of `frame` (RGB, width x height) well inside a tile is the
// colour of that tile on the screen, the frame's corner being the screen's left, top. Blocks
// near `pointer` (screen pixels) are not compared: the pointer is drawn over the picture.
void expect_tiles(const std::string& frame, int width, int height, int left, int top,
                  std::pair<int, int> pointer = {-1000, -1000}) {
  ASSERT_EQ(frame.size(), std::size_t(width) * height * 3);
  int compared = 0, wrong = 0;
  std::string first_wrong;
  for (int by = 0; by + 8 <= height; by += 8) {
    for (int bx = 0; bx + 8 <= width; bx += 8) {
      const int sx = left + bx, sy = top + by;
      if (sx % kTile < 3 || sx % kTile > kTile - 11 || sy % kTile < 3 || sy % kTile > kTile - 11) continue;
      if (std::abs(sx - pointer.first) < 40 && std::abs(sy - pointer.second) < 40) continue;
      std::array<long, 3> sum{};
      for (int y = by; y < by + 8; ++y) {
        for (int x = bx; x < bx + 8; ++x) {
          for (int c = 0; c < 3; ++c)
            sum[c] += static_cast<unsigned char>(frame[(std::size_t(y) * width + x) * 3 + c]);
        }
      }
      const auto expected = tile_colour(sx, sy);
      ++compared;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(sum[c] / 64 - expected[c]) > 20) {
          if (wrong++ == 0) {
            first_wrong = "block at " + std::to_string(bx) + "," + std::to_string(by) + " channel " +
                          std::to_string(c) + ": " + std::to_string(sum[c] / 64) + " instead of " +
                          std::to_string(expected[c]);
          }
          break;
        }
      }
    }
  }
  EXPECT_GT(compared, 100);
  EXPECT_EQ(wrong, 0) << first_wrong;
}

TEST_F(RecordingScenario, RecordsJustTheRegionAtItsPixels) {
  start_ravo(testing::ravo_program());
  const auto [screen_width, screen_height] = first_monitor();
  ASSERT_NO_FATAL_FAILURE(paint_tiles(screen_width, screen_height));
  // Odd sides lose their last column and row; the corner is not on a tile edge.
  const int left = 97, top = 61, width = 321, height = 241;
  Json started = value_of("start_video_recording",
                          {{"fullscreen", false},
                           {"withAudio", false},
                           {"region", {{"x", left}, {"y", top}, {"width", width}, {"height", height}}}});
  ASSERT_EQ(started.value("success", false), true) << started.dump();
  const fs::path file = started.value("path", "");
  std::this_thread::sleep_for(2500ms);
  ASSERT_EQ(value_of("stop_video_recording")["success"], true);

  const Probe video = probe(file);
  ASSERT_TRUE(video.ok) << video.error;
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 240);
  const std::string frame = middle_frame(file, video.duration);
  ASSERT_EQ(frame.size(), std::size_t{320} * 240 * 3);
  expect_tiles(frame, 320, 240, left, top);
}

// The display split in two monitors side by side: the recording is of the one under the
// pointer, or of the one asked for.
TEST_F(RecordingScenario, RecordsTheChosenMonitor) {
  for (const char* step :
       {"--setmonitor left 640/169x720/190+0+0 none", "--setmonitor right 640/169x720/190+640+0 none"}) {
    std::vector<std::string> args;
    std::istringstream words(step);
    for (std::string word; words >> word;) args.push_back(word);
    auto done = run_process("xrandr", args);
    ASSERT_TRUE(done && done->status.success()) << step << ": " << (done ? done->err : done.error());
  }
  // The scenarios share one display: the split goes again however this one ends.
  struct Unsplit {
    ~Unsplit() {
      for (const char* name : {"left", "right"}) (void)run_process("xrandr", {"--delmonitor", name});
    }
  } unsplit;
  ASSERT_NO_FATAL_FAILURE(paint_tiles(1280, 720));
  start_ravo(testing::ravo_program());
  // The display's own whole-screen monitor stays, listed after the two.
  const Json monitors = value_of("get_monitors");
  ASSERT_EQ(monitors.size(), 3u) << monitors.dump();
  ASSERT_EQ(monitors[0]["width"], 640) << monitors.dump();
  ASSERT_EQ(monitors[1]["x"], 640) << monitors.dump();
  ASSERT_TRUE(run_process("xdotool", {"mousemove", "900", "300"}).has_value());

  struct Case {
    std::string name;
    Json extra;
    int left;
  };
  for (const auto& row :
       {Case{"under_the_pointer", Json::object(), 640}, Case{"monitor_0", {{"monitor", 0}}, 0}}) {
    SCOPED_TRACE(row.name);
    Json args = row.extra;
    args["fullscreen"] = true;
    args["withAudio"] = false;
    Json started = value_of("start_video_recording", args);
    ASSERT_EQ(started.value("success", false), true) << started.dump();
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(value_of("stop_video_recording")["success"], true);
    const fs::path file = started.value("path", "");
    const Probe video = probe(file);
    ASSERT_TRUE(video.ok) << video.error;
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 720);
    expect_tiles(middle_frame(file, video.duration), 640, 720, row.left, 0, {900, 300});
  }
}

TEST_F(RecordingScenario, PausedTimeIsNotInTheFile) {
  start_ravo(testing::ravo_program());
  const fs::path file = start_recording();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(value_of("pause_video_recording")["success"], true);
  const Json paused = value_of("get_recording_status");
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(paused["is_recording"], true);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(value_of("get_recording_status")["duration_seconds"], paused["duration_seconds"])
      << "the clock stands still";
  ASSERT_EQ(value_of("resume_video_recording")["success"], true);
  std::this_thread::sleep_for(2s);
  Json stopped = value_of("stop_video_recording");
  ASSERT_EQ(stopped["success"], true) << stopped.dump();
  EXPECT_EQ(stopped["path"], file.string());

  const Probe video = probe(file);
  ASSERT_TRUE(video.ok) << video.error;
  // 4 s recorded, less FFmpeg's start-up twice; the 3 s of the pause would make it 7.
  EXPECT_GT(video.duration, 2.5);
  EXPECT_LT(video.duration, 4.6);
  EXPECT_EQ(decode_errors(file), "");
  EXPECT_TRUE(recording::index_comes_first(file));
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "the pieces are joined into the one file";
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

struct KillCase {
  std::string name;
  int signal;
  bool quits_in_order;
};

class KilledWhileRecording : public RecordingScenario, public ::testing::WithParamInterface<KillCase> {};

// SIGTERM, SIGINT and SIGHUP quit in order (recording stopped, exit status 0); SIGKILL runs
// nothing of the program, and only FFmpeg's parent-death signal stops it. Either way no FFmpeg
// records on and the file plays.
TEST_P(KilledWhileRecording, LeavesAPlayableFileAndNoFfmpeg) {
  const KillCase& row = GetParam();
  start_ravo(testing::ravo_program());
  const fs::path file = start_recording();
  const auto started = std::chrono::steady_clock::now();
  const pid_t ffmpeg = ffmpeg_of_ravo();
  ASSERT_GT(ffmpeg, 0);
  std::this_thread::sleep_for(3s);

  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(ravo->pid(), row.signal), 0);
  auto ended = ravo->wait_for(10s);
  ASSERT_TRUE(ended.has_value()) << "ravo did not end";
  if (row.quits_in_order) {
    EXPECT_EQ(ended->code, 0) << "quit as the menu's Выйти does";
    // The quit bound, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
  } else {
    EXPECT_EQ(ended->signal, SIGKILL);
  }
  ravo.reset();
  const auto gone = ends_within(ffmpeg, 10s);
  ASSERT_TRUE(gone.has_value()) << "FFmpeg records on without the program";
  if (!row.quits_in_order)
    EXPECT_LE(*gone, 1000ms) << "FFmpeg outlived the program by " << gone->count() << " ms";
  expect_playable(file, killed - started);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWhileRecording,
                         ::testing::Values(KillCase{"term", SIGTERM, true},
                                           KillCase{"interrupt", SIGINT, true},
                                           KillCase{"hang_up", SIGHUP, true},
                                           KillCase{"kill", SIGKILL, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RecordingScenario, FfmpegKilledMidRecordingEndsTheSessionAndKeepsAPlayableFile) {
  start_ravo(testing::ravo_program());
  const fs::path file = start_recording();
  const auto started = std::chrono::steady_clock::now();
  const pid_t ffmpeg = ffmpeg_of_ravo();
  std::this_thread::sleep_for(3s);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(ffmpeg, SIGKILL), 0);

  std::optional<Json> event;
  while (auto line = replies->next(10s)) {
    Json message = Json::parse(*line, nullptr, false);
    if (message.value("event", "") == "recording-failed") {
      event = message["payload"];
      break;
    }
  }
  ASSERT_TRUE(event.has_value()) << "no recording-failed event";
  EXPECT_EQ(*event, Json({{"error", "FFmpeg was ended by signal 9"}, {"path", file.string()}}));
  EXPECT_EQ(value_of("get_recording_status")["is_recording"], false);
  EXPECT_EQ(value_of("stop_video_recording")["error"], "No recording in progress");
  expect_playable(file, killed - started);
}

TEST_F(RecordingScenario, MicrophoneWithoutAnAudioServerFailsAtOnce) {
  // No sound server to reach: the client library tries only this socket, which does not exist.
  start_ravo(testing::ravo_program(), {{"PULSE_SERVER", "unix:" + (home.root() / "no-pulse").string()}});
  ravo->write_stdin(Json({{"id", 1},
                          {"cmd", "start_video_recording"},
                          {"args", {{"fullscreen", true}, {"withAudio", true}}}})
                        .dump() +
                    "\n");
  std::optional<Json> started, failure;
  std::optional<std::chrono::steady_clock::time_point> answered;
  std::chrono::steady_clock::duration took{};
  while (!(started && failure)) {
    auto line = replies->next(20s);
    if (!line) break;
    Json message = Json::parse(*line, nullptr, false);
    if (message.value("id", Json()) == Json(1)) {
      started = message;
      answered = std::chrono::steady_clock::now();
    }
    if (message.value("event", "") == "recording-failed") {
      failure = message["payload"];
      if (answered) took = std::chrono::steady_clock::now() - *answered;
    }
  }
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)["value"]["success"], true) << started->dump();
  ASSERT_TRUE(failure.has_value()) << "no recording-failed event";
  EXPECT_THAT((*failure)["error"].get<std::string>(), StartsWith("FFmpeg exited with code 1: "));
  EXPECT_EQ((*failure)["path"], nullptr);
  // Printed rather than held to a figure: the machine running the tests is shared. The fault
  // this catches is a failure told only when someone stops the recording.
  std::cout << "recording-failed came " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the start was answered\n";
  EXPECT_LT(took, 10s) << "from the recording's start to its failure";
  EXPECT_EQ(value_of("get_recording_status")["is_recording"], false);
  EXPECT_TRUE(children_named(ravo->pid(), "ffmpeg").empty());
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
