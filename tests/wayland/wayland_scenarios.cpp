// Whole roads through the desktop portals in a headless Wayland session (run inside
// scripts/with-wayland, with the slurp stand-in on the portal backend's PATH):
//   WaylandPortal.*        `ravo --headless` and ravo-screencapture capture through the
//                          Screenshot portal; every PNG is checked pixel by pixel against the
//                          compositor's own screenshot (grim) of a known background picture;
//   WaylandRecording.*     a recording through the ScreenCast portal (the session's wlroots
//                          backend runs with the screencopy format stand-in): the file plays,
//                          is H.264 yuv420p and shows the screen; one longer than the cast's
//                          silence watcher waits is not cut short; a cancel leaves nothing;
//   WaylandWithoutPortal.* the same session without a portal frontend: the X11 road is taken
//                          and fails with its own clear error.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "capture/image.h"
#include "capture/png_encoder.h"
#include "dispatch/json.h"
#include "platform/process.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

fs::path session_dir() { return env("RAVO_SESSION_DIR"); }

// The background picture: every pixel differs from its neighbours in some channel.
std::array<std::uint8_t, 3> pattern(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(x * 7 + y * 3)};
}

Image to_rgba(Image image) {
  if (image.channels == 4) return image;
  Image rgba{image.width, image.height, 4, 8, {}};
  rgba.pixels.reserve(std::size_t{image.width} * image.height * 4);
  for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
    rgba.pixels.insert(rgba.pixels.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], 255});
  }
  return rgba;
}

std::expected<Image, std::string> read_rgba(const fs::path& path) {
  auto image = read_image(path);
  if (!image) return image;
  if (image->bit_depth != 8 || image->channels < 3) return std::unexpected(std::string("not 8-bit RGB(A)"));
  return to_rgba(std::move(*image));
}

// The compositor's own screenshot of the whole desktop.
std::expected<Image, std::string> grim_screenshot() {
  const fs::path path = session_dir() / "grim.png";
  auto run = run_process("grim", {path.string()});
  if (!run || !run->status.success()) return std::unexpected(std::string("grim failed"));
  return read_rgba(path);
}

// "" when `actual` equals the w x h rectangle of `reference` at (left, top), else the first difference.
std::string first_difference(const Image& actual, const Image& reference, std::uint32_t left = 0,
                             std::uint32_t top = 0,
                             std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::nullopt) {
  const auto [width, height] = size.value_or(std::pair{reference.width, reference.height});
  if (actual.width != width || actual.height != height) {
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
           std::to_string(width) + "x" + std::to_string(height);
  }
  if (actual.channels != 4) return "not RGBA";
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* a = actual.pixels.data() + std::size_t{y} * width * 4;
    const std::uint8_t* r = reference.pixels.data() + (std::size_t{top + y} * reference.width + left) * 4;
    if (std::memcmp(a, r, std::size_t{width} * 4) != 0) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (std::memcmp(a + x * 4, r + x * 4, 4) != 0) {
          return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") differs";
        }
      }
    }
  }
  return "";
}

// Four flat quarters, which survive lossy video coding: red, green, blue, yellow.
std::array<std::uint8_t, 3> quarters(std::uint32_t x, std::uint32_t y) {
  static constexpr std::array<std::array<std::uint8_t, 3>, 4> colours{
      {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {230, 220, 40}}};
  return colours[(x < 960 ? 0 : 1) + (y < 540 ? 0 : 2)];
}

using Picture = std::array<std::uint8_t, 3> (*)(std::uint32_t, std::uint32_t);

// Puts the picture on the output's background and waits until the screen shows it.
void show_pattern(Picture picture_at = pattern) {
  const fs::path picture = session_dir() / "pattern.png";
  std::vector<std::uint8_t> rgb;
  rgb.reserve(1920 * 1080 * 3);
  for (std::uint32_t y = 0; y < 1080; ++y) {
    for (std::uint32_t x = 0; x < 1920; ++x) {
      auto p = picture_at(x, y);
      rgb.insert(rgb.end(), p.begin(), p.end());
    }
  }
  PngEncoder encoder;
  ASSERT_TRUE(encoder.write(PixelView{rgb.data(), 1920, 1080, 3, 8, 1920 * 3}, picture));
  auto set = run_process("swaymsg", {"output", "HEADLESS-1", "bg", picture.string(), "stretch"});
  ASSERT_TRUE(set && set->status.success()) << "swaymsg could not set the background";
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto screen = grim_screenshot();
    ASSERT_TRUE(screen) << screen.error();
    const std::uint8_t* centre = screen->pixels.data() + (std::size_t{700} * 1920 + 1000) * 4;
    const auto expected = picture_at(1000, 700);
    if (std::equal(expected.begin(), expected.end(), centre)) return;
    std::this_thread::sleep_for(100ms);
  }
  FAIL() << "the background picture never showed";
}

void answer_selection(const std::string& answer) {
  std::ofstream(session_dir() / "slurp-answer") << answer << "\n";
}

// `ravo --headless` answering one request at a time.
class HeadlessRavo {
 public:
  HeadlessRavo() {
    ProcessOptions options;
    options.in = Stdio::pipe;
    options.out = Stdio::pipe;
    options.err = Stdio::inherit;
    if (auto process = Process::start(env("RAVO_EXE"), {"--headless"}, options))
      process_ = std::move(*process);
  }
  ~HeadlessRavo() {
    if (process_) (void)end();
  }
  bool started() const { return process_.has_value(); }

  // Ends the input, as a closing caller does, and answers how the program ended.
  std::optional<ExitStatus> end() {
    process_->close_stdin();
    auto status = process_->wait_for(20s);
    if (!status) process_->kill(SIGKILL);
    process_.reset();
    return status;
  }

  // The reply, or null when none came in time.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = next_id_++;
    process_->write_stdin(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    return next_line([id](const Json& line) { return line.value("id", -1) == id; }, 60s);
  }

  // The payload of the first event named `name` (one that came while waiting for replies
  // counts too), or null when none came in time.
  Json event(const std::string& name, std::chrono::seconds patience) {
    const auto named = [&name](const Json& line) { return line.value("event", "") == name; };
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (named(*it)) {
        Json payload = (*it)["payload"];
        events_.erase(it);
        return payload;
      }
    }
    const Json line = next_line(named, patience);
    return line.is_object() ? line["payload"] : Json(nullptr);
  }

 private:
  // Reads lines until one that `wanted` takes; events passed on the way are kept for event().
  template <class Wanted>
  Json next_line(Wanted wanted, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        Json line = Json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (!line.is_object()) continue;
        if (wanted(line)) return line;
        if (line.contains("event")) events_.push_back(std::move(line));
      }
      pollfd ready{process_->stdout_fd(), POLLIN, 0};
      if (::poll(&ready, 1, 1000) < 0) break;
      char chunk[65536];
      if (ready.revents != 0) {
        const ssize_t n = ::read(process_->stdout_fd(), chunk, sizeof chunk);
        if (n <= 0) break;
        buffer_.append(chunk, static_cast<std::size_t>(n));
      }
    }
    return nullptr;
  }

  std::optional<Process> process_;
  std::string buffer_;
  std::vector<Json> events_;
  int next_id_ = 1;
};

fs::path saved(const Json& reply) {
  EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump();
  if (!reply.is_object() || !reply.contains("value")) return {};
  const Json& value = reply["value"];
  EXPECT_TRUE(value.value("success", false)) << value.dump();
  return value["path"].is_string() ? fs::path(value["path"].get<std::string>()) : fs::path();
}

class WaylandPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run inside scripts/with-wayland";
    ASSERT_FALSE(env("RAVO_EXE").empty()) << "RAVO_EXE names the ravo executable";
    show_pattern();
    if (HasFatalFailure()) return;
    auto screen = grim_screenshot();
    ASSERT_TRUE(screen) << screen.error();
    reference = std::move(*screen);
  }

  std::optional<int> run_tool(const std::vector<std::string>& args) {
    auto run = run_process(env("RAVO_SCREENCAPTURE"), args);
    if (!run) return std::nullopt;
    return run->status.code;
  }

  testing::TempHome home;  // the programs inherit HOME and XDG_* from here
  Image reference;
};

TEST_F(WaylandPortal, HeadlessCommandsCaptureWhatTheCompositorShows) {
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());

  const Json monitors = ravo.call("get_monitors");
  ASSERT_TRUE(monitors.value("ok", false)) << monitors.dump();
  ASSERT_EQ(monitors["value"].size(), 1u) << monitors.dump();
  EXPECT_EQ(monitors["value"][0].dump(),
            R"({"id":0,"name":"HEADLESS-1","width":1920,"height":1080,"x":0,"y":0,"is_primary":true})");

  const fs::path full = saved(ravo.call("capture_fullscreen"));
  EXPECT_EQ(full.parent_path(), home.cache_dir());
  auto image = read_rgba(full);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(first_difference(*image, reference), "");

  const fs::path region = saved(
      ravo.call("capture_region", {{"region", {{"x", 100}, {"y", 50}, {"width", 300}, {"height", 200}}}}));
  image = read_rgba(region);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(first_difference(*image, reference, 100, 50, std::pair{300u, 200u}), "");

  EXPECT_EQ(ravo.call("capture_fullscreen", {{"monitorId", 1}})["value"].dump(),
            R"({"success":false,"path":null,"error":"Monitor 1 not found"})");
}

TEST_F(WaylandPortal, CaptureToolServesTheMainDisplayAndThePermissionCheck) {
  const fs::path output = session_dir() / "tool-main.png";
  EXPECT_EQ(run_tool({"-m", "-x", output.string()}), 0);
  auto image = read_rgba(output);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(first_difference(*image, reference), "");
  EXPECT_EQ(run_tool({"-c", "-x"}), 0);
}

// The desktop's own picker chooses the region; its cancel is the selection's cancel, for the
// tool and for the interactive capture command alike.
TEST_F(WaylandPortal, DesktopPickerSelectsOrCancels) {
  const fs::path output = session_dir() / "tool-region.png";
  answer_selection("240,300 320x180");
  EXPECT_EQ(run_tool({"-i", "-s", output.string()}), 0);
  auto image = read_rgba(output);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(first_difference(*image, reference, 240, 300, std::pair{320u, 180u}), "");

  answer_selection("cancel");
  const fs::path cancelled = session_dir() / "tool-cancelled.png";
  EXPECT_EQ(run_tool({"-i", "-s", cancelled.string()}), 1);
  EXPECT_FALSE(fs::exists(cancelled));

  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());
  EXPECT_EQ(ravo.call("capture_region_interactive")["value"].dump(),
            R"({"success":false,"path":null,"error":"Region selection cancelled or failed"})");
  EXPECT_TRUE(testing::names_in(home.cache_dir()).empty());
  EXPECT_EQ(ravo.call("check_permissions")["value"]["screen_recording"], true);
}

// The desktop's screenshot goes wrong on its side (the grim stand-in): a file that is not a
// picture, or none where the portal says. Each capture fails saying so and writes nothing.
TEST_F(WaylandPortal, ABrokenScreenshotFromTheDesktopIsAClearError) {
  const fs::path answer = session_dir() / "grim-answer";
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove(path); }
  } remove_answer{answer};
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());
  for (const std::string broken : {"not-png", "missing"}) {
    SCOPED_TRACE(broken);
    std::ofstream(answer) << broken << "\n";
    const Json reply = ravo.call("capture_fullscreen");
    ASSERT_TRUE(reply.is_object()) << "no reply";
    EXPECT_EQ(reply["value"]["success"], false) << reply.dump();
    EXPECT_EQ(
        reply["value"]["error"].get<std::string>().rfind("Cannot read the desktop portal's screenshot /", 0),
        0u)
        << reply.dump();
    EXPECT_TRUE(testing::names_in(home.cache_dir()).empty());

    const fs::path output = session_dir() / ("tool-" + broken + ".png");
    EXPECT_EQ(run_tool({"-m", "-x", output.string()}), 2);
    EXPECT_FALSE(fs::exists(output));
  }
}

// The processes of this user whose command name is `name`.
std::vector<pid_t> pids_named(const std::string& name) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    if (comm && std::getline(comm, text) && text == name &&
        fs::status(entry.path()).permissions() != fs::perms::none) {
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == ::getuid()) {
        pids.push_back(std::stoi(entry.path().filename().string()));
      }
    }
  }
  return pids;
}

int processes_named(const std::string& name) { return static_cast<int>(pids_named(name).size()); }

// Whether no GStreamer feeder is left, waiting a little for one that is on its way out.
bool no_feeder_left() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (processes_named("gst-launch-1.0") == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string probe(const fs::path& file) {
  auto run = run_process("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                     "-show_entries", "stream=codec_name,pix_fmt,width,height,nb_read_frames",
                                     "-of", "default=noprint_wrappers=1", file.string()});
  return run && run->status.success() ? run->out : "ffprobe failed";
}

// A start that the desktop does not let through answers `error`, and leaves neither a file
// nor a feeder behind.
void expect_start_refused(const testing::TempHome& home, const std::string& error) {
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());
  const Json reply = ravo.call("start_video_recording", {{"fullscreen", true}, {"withAudio", false}});
  ASSERT_TRUE(reply.is_object()) << "no reply";
  EXPECT_EQ(reply.dump(), Json({{"id", 1}, {"ok", false}, {"error", error}}).dump());
  EXPECT_EQ(ravo.call("get_recording_status")["value"]["is_recording"], false);
  EXPECT_TRUE(no_feeder_left());
  const fs::path recordings = home.cache_dir() / "recording";
  EXPECT_TRUE(!fs::exists(recordings) || testing::names_in(recordings).empty());
}

// The frames ffprobe counted in `info`; -1 when it did not say.
int frames_in(const std::string& info) {
  const auto at = info.find("nb_read_frames=");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 15));
}

// Starts a full-screen recording without sound; the file's path, or nullopt (a failure is added).
std::optional<fs::path> start_recording(HeadlessRavo& ravo) {
  const Json started = ravo.call("start_video_recording", {{"fullscreen", true}, {"withAudio", false}});
  if (!started.value("ok", false) || !started["value"].value("success", false)) {
    ADD_FAILURE() << "the recording did not start: " << started.dump();
    return std::nullopt;
  }
  return fs::path(started["value"]["path"].get<std::string>());
}

// Ends the program's input, as a script closes its end, and expects a clean exit.
void expect_clean_exit(HeadlessRavo& ravo) {
  const auto ended = ravo.end();
  ASSERT_TRUE(ended) << "the program did not end after its input";
  EXPECT_TRUE(ended->success()) << "signal " << ended->signal.value_or(0);
}

// A portal whose backend cannot start the cast (the wlroots backend without a GPU) ends the
// request (response 2): the desktop's failure, not a refusal by anyone.
TEST_F(WaylandPortal, RecordingThatThePortalRefusesFailsClearly) {
  expect_start_refused(home, "The desktop could not share the screen");
}

// The user declines in the desktop's own chooser (run with the declining chooser stand-in).
TEST(WaylandRecordingDeclined, StartAnswersTheCancel) {
  ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run inside scripts/with-wayland --screencast-chooser ...";
  testing::TempHome home;
  expect_start_refused(home, "Screen recording was cancelled on the desktop");
}

TEST(WaylandRecording, ThreeSecondsPlayAndShowTheScreen) {
  ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run inside scripts/with-wayland --wlr-preload ...";
  testing::TempHome home;
  show_pattern(quarters);
  if (::testing::Test::HasFatalFailure()) return;
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());

  ASSERT_TRUE(start_recording(ravo));
  std::this_thread::sleep_for(3s);
  const Json stopped = ravo.call("stop_video_recording");
  ASSERT_TRUE(stopped.value("ok", false)) << stopped.dump();
  ASSERT_TRUE(stopped["value"].value("success", false)) << stopped.dump();
  const fs::path file = stopped["value"]["path"].get<std::string>();
  // At once: the cast's watcher then ends while the program exits, and exit must not crash on it.
  expect_clean_exit(ravo);
  if (::testing::Test::HasFatalFailure()) return;

  const std::string info = probe(file);
  EXPECT_NE(info.find("codec_name=h264"), std::string::npos) << info;
  EXPECT_NE(info.find("pix_fmt=yuv420p"), std::string::npos) << info;
  EXPECT_NE(info.find("width=1920"), std::string::npos) << info;
  EXPECT_NE(info.find("height=1080"), std::string::npos) << info;
  EXPECT_GE(frames_in(info), 60) << info;

  // A picture from the middle of the file shows the four quarters.
  const fs::path still = session_dir() / "still.png";
  auto extract = run_process(
      "ffmpeg", {"-v", "error", "-y", "-ss", "0.5", "-i", file.string(), "-frames:v", "1", still.string()});
  ASSERT_TRUE(extract && extract->status.success());
  auto image = read_rgba(still);
  ASSERT_TRUE(image) << image.error();
  for (auto [x, y] : {std::pair{480u, 300u}, {1440u, 300u}, {480u, 800u}, {1440u, 800u}}) {
    const std::uint8_t* got = image->pixels.data() + (std::size_t{y} * image->width + x) * 4;
    const auto want = quarters(x, y);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(got[c], want[c], 12) << "channel " << c << " at (" << x << "," << y << ")";
    }
  }
  EXPECT_TRUE(no_feeder_left());
}

// The length of a video in seconds as its container tells it; -1 when it does not say.
double seconds_in(const fs::path& file) {
  auto run = run_process("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=noprint_wrappers=1:nokey=1", file.string()});
  if (!run || !run->status.success()) return -1;
  try {
    return std::stod(run->out);
  } catch (const std::exception&) {
    return -1;
  }
}

// Longer than the cast's silence watcher waits (5 s) before it takes a feed for gone, with a
// short stall of FFmpeg's (a slow disk) past those 5 s, which blocks the feeder on a full pipe:
// a feed that keeps coming is never ended, however long the recording, and a stall far shorter
// than the watcher's wait is not taken for the desktop's end.
TEST(WaylandRecording, EightSecondsAreNeverCutShort) {
  ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run inside scripts/with-wayland --wlr-preload ...";
  testing::TempHome home;
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());
  ASSERT_TRUE(start_recording(ravo));
  std::this_thread::sleep_for(5500ms);
  const std::vector<pid_t> encoders = pids_named("ffmpeg");
  ASSERT_EQ(encoders.size(), 1u);
  ::kill(encoders[0], SIGSTOP);
  std::this_thread::sleep_for(1500ms);
  ::kill(encoders[0], SIGCONT);
  std::this_thread::sleep_for(1s);
  const Json stopped = ravo.call("stop_video_recording");
  ASSERT_TRUE(stopped.value("ok", false)) << stopped.dump();
  EXPECT_EQ(ravo.event("recording-failed", 1s), nullptr);
  ASSERT_TRUE(stopped["value"].value("success", false)) << stopped.dump();
  const fs::path file = stopped["value"]["path"].get<std::string>();
  expect_clean_exit(ravo);
  const double seconds = seconds_in(file);
  std::cout << "8 s recorded as " << seconds << " s of video, " << frames_in(probe(file)) << " frames\n";
  EXPECT_GE(seconds, 7.0);
  EXPECT_TRUE(no_feeder_left());
}

// Each in a session of its own: the wlroots backend 0.7 starts no second cast in a session
// (the first one's instance lingers and the second stream never gets a picture).
TEST(WaylandRecording, CancelLeavesNoFileAndNoFeeder) {
  ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run inside scripts/with-wayland --wlr-preload ...";
  testing::TempHome home;
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());
  const auto cancelled = start_recording(ravo);
  ASSERT_TRUE(cancelled);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ravo.call("cancel_video_recording")["value"], nullptr);
  EXPECT_FALSE(fs::exists(*cancelled));
  EXPECT_TRUE(no_feeder_left());
  EXPECT_EQ(ravo.call("get_recording_status")["value"]["is_recording"], false);
}

// The compositor goes away mid-recording (the session ends): the recording ends as failed, on
// its own, with what was recorded kept and playable, and nothing left running.
TEST(WaylandRecording, CompositorGoneEndsTheRecordingKeepingWhatWasRecorded) {
  ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run inside scripts/with-wayland --wlr-preload ...";
  testing::TempHome home;
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());
  ASSERT_TRUE(start_recording(ravo));
  std::this_thread::sleep_for(2s);
  auto quit = run_process("swaymsg", {"exit"});
  ASSERT_TRUE(quit) << "swaymsg did not run";

  const Json failed = ravo.event("recording-failed", 30s);
  ASSERT_TRUE(failed.is_object()) << "no recording-failed event";
  EXPECT_EQ(failed.value("error", ""), "The desktop stopped sharing the screen") << failed.dump();
  ASSERT_TRUE(failed["path"].is_string()) << failed.dump();
  const std::string info = probe(failed["path"].get<std::string>());
  EXPECT_NE(info.find("codec_name=h264"), std::string::npos) << info;
  EXPECT_GE(frames_in(info), 30) << info;

  EXPECT_EQ(ravo.call("get_recording_status")["value"]["is_recording"], false);
  EXPECT_TRUE(no_feeder_left());
  EXPECT_EQ(processes_named("ffmpeg"), 0);
  expect_clean_exit(ravo);
}

// A Wayland session whose bus has no portal: the X11 road is taken, and it says why it fails.
TEST(WaylandWithoutPortal, CaptureFailsWithTheX11RoadsError) {
  ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run inside scripts/with-wayland --no-portal";
  testing::TempHome home;
  HeadlessRavo ravo;
  ASSERT_TRUE(ravo.started());
  const Json reply = ravo.call("capture_fullscreen");
  ASSERT_TRUE(reply.is_object()) << "no reply";
  EXPECT_EQ(reply["value"]["success"], false);
  EXPECT_NE(reply["value"]["error"].get<std::string>().find("display"), std::string::npos) << reply.dump();
  EXPECT_EQ(ravo.call("check_permissions")["value"]["screen_recording"], false);
}

}  // namespace
}  // namespace ravo
