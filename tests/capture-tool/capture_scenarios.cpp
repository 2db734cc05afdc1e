// Whole roads through the capture programs on a real X display (run inside scripts/with-display):
//   CaptureTool.*      ravo-screencapture driven with xdotool, as a user would;
//   HeadlessCapture.*  `ravo --headless` listing monitors, capturing, cropping and running the
//                      interactive selection through the tool next to it.
// The root window shows a picture whose every pixel is known, so each PNG is checked pixel
// by pixel.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "capture/image.h"
#include "dispatch/json.h"
#include "platform/process.h"
#include "temp_home.h"
#include "x11_test_display.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::root_mismatch;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string display() { return env("DISPLAY"); }

bool xdotool(const std::vector<std::string>& args) {
  auto run = run_process("xdotool", args);
  return run && run->status.success();
}

// Waits until the selection overlay is on the screen.
bool wait_for_overlay() {
  auto search =
      Process::start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "ravo-screencapture"});
  if (!search) return false;
  auto status = search->wait_for(20s);
  return status && status->success();
}

// The picture in `path` equals the root window (of that variant) from (left, top) on, at the
// given size.
std::string check_png(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint32_t left,
                      std::uint32_t top, int variant = 0) {
  auto image = read_image(path);
  if (!image) return "cannot read " + path.string() + ": " + image.error();
  if (image->width != width || image->height != height) {
    return "size " + std::to_string(image->width) + "x" + std::to_string(image->height) + ", expected " +
           std::to_string(width) + "x" + std::to_string(height);
  }
  if (image->channels != 4 || image->bit_depth != 8) return "not 8-bit RGBA";
  return root_mismatch(image->pixels.data(), width, height, left, top, variant);
}

// Keys reach the overlay once its keyboard grab is in place, shortly after it appears; the key
// is sent again until the tool has ended.
std::optional<int> press_until_exit(Process& process, const std::string& key) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    xdotool({"key", key});
    if (auto status = process.wait_for(250ms)) return status->code;
  }
  return std::nullopt;
}

class CaptureTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display().empty()) << "run inside scripts/with-display";
    ASSERT_FALSE(tool.empty()) << "RAVO_SCREENCAPTURE names the tool";
    ASSERT_TRUE(testing::paint_root_picture(display()));
  }

  Process start(const std::vector<std::string>& args) {
    auto process = Process::start(tool, args);
    EXPECT_TRUE(process) << process.error();
    return std::move(*process);
  }

  static std::optional<int> exit_code(Process& process) {
    auto status = process.wait_for(20s);
    if (!status) return std::nullopt;
    return status->code;
  }

  testing::TempHome home;
  std::string tool = env("RAVO_SCREENCAPTURE");
  fs::path output = home.root() / "selection.png";
};

TEST_F(CaptureTool, ADragWritesTheDraggedAreaOfTheScreen) {
  Process selection = start({"-i", "-s", output.string()});
  ASSERT_TRUE(wait_for_overlay());
  ASSERT_TRUE(xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "250", "200", "mousemove",
                       "400", "300", "mouseup", "1"}));
  EXPECT_EQ(exit_code(selection), 0);
  EXPECT_EQ(check_png(output, 300, 200, 100, 100), "");
}

TEST_F(CaptureTool, EnterConfirmsADragInProgress) {
  Process selection = start({"-i", "-s", output.string()});
  ASSERT_TRUE(wait_for_overlay());
  ASSERT_TRUE(xdotool(
      {"mousemove", "10", "20", "mousedown", "1", "mousemove", "60", "40", "mousemove", "110", "70"}));
  EXPECT_EQ(press_until_exit(selection, "Return"), 0);
  xdotool({"mouseup", "1"});
  EXPECT_EQ(check_png(output, 100, 50, 10, 20), "");
}

TEST_F(CaptureTool, EscapeCancelsWithANonZeroStatusAndWritesNothing) {
  Process selection = start({"-i", "-s", output.string()});
  ASSERT_TRUE(wait_for_overlay());
  EXPECT_EQ(press_until_exit(selection, "Escape"), 1);
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(CaptureTool, AClickWithoutADragSelectsNothing) {
  Process selection = start({"-i", "-s", output.string()});
  ASSERT_TRUE(wait_for_overlay());
  ASSERT_TRUE(xdotool({"mousemove", "300", "300", "click", "1"}));
  EXPECT_FALSE(selection.wait_for(500ms)) << "a click ended the selection";
  EXPECT_EQ(press_until_exit(selection, "Escape"), 1);
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(CaptureTool, MainDisplayAndCaptureTestWorkSilently) {
  auto main_display = run_process(tool, {"-m", "-x", output.string()});
  ASSERT_TRUE(main_display);
  EXPECT_EQ(main_display->status.code, 0) << main_display->err;
  EXPECT_EQ(check_png(output, 1280, 800, 0, 0), "");

  auto capture_test = run_process(tool, {"-c", "-x"});
  ASSERT_TRUE(capture_test);
  EXPECT_EQ(capture_test->status.code, 0) << capture_test->err;
}

TEST_F(CaptureTool, WithoutADisplayEveryModeFailsCleanly) {
  ProcessOptions options;
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("DISPLAY=", 0) != 0) environment.emplace_back(*entry);
  }
  options.environment = environment;
  for (const auto& args :
       {std::vector<std::string>{"-c", "-x"}, std::vector<std::string>{"-m", "-x", output.string()},
        std::vector<std::string>{"-i", "-s", output.string()}, std::vector<std::string>{"-z"}}) {
    auto run = run_process(tool, args, options);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 2) << args.front() << ": " << run->err;
    EXPECT_FALSE(run->err.empty());
  }
  EXPECT_FALSE(fs::exists(output));
}

// Windows of known pixels (variant 3 of the picture) as a window manager leaves them: a frame
// holding its client below a title bar.
class WindowCapture : public CaptureTool {
 protected:
  static constexpr int kVariant = 3;
  testing::TestWindows windows{display(), kVariant};
};

TEST_F(WindowCapture, TheFocusedWindowIsTakenWithItsFrameWithoutAsking) {
  ASSERT_TRUE(windows.ok());
  windows.add(600, 400, 300, 200);  // another window, not focused
  const auto frame = windows.add(200, 150, 320, 240);
  const auto client = windows.add(3, 22, 314, 215, frame, 200, 150);
  windows.make_active(client);
  auto run = run_process(tool, {"-w", "-x", output.string()});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 0) << run->err;
  EXPECT_EQ(check_png(output, 320, 240, 200, 150, kVariant), "");
}

TEST_F(WindowCapture, AFocusedWindowPastTheScreensEdgeIsCutThere) {
  ASSERT_TRUE(windows.ok());
  const auto frame = windows.add(1100, -30, 300, 200);
  windows.make_active(frame);
  auto run = run_process(tool, {"-w", "-x", output.string()});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 0) << run->err;
  EXPECT_EQ(check_png(output, 180, 170, 1100, 0, kVariant), "");
}

TEST_F(WindowCapture, NoFocusedWindowIsAFailureWithoutAFile) {
  ASSERT_TRUE(windows.ok());
  ProcessOptions options;
  options.err = Stdio::pipe;
  // None named, and a name left behind by a window that has closed since.
  const std::pair<std::uint32_t, const char*> cases[] = {{0, "No window has the focus"},
                                                         {0x7fffff, "The window is gone"}};
  for (const auto& [active, message] : cases) {
    windows.make_active(active);
    auto run = run_process(tool, {"-w", "-x", output.string()}, options);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 2) << message;
    EXPECT_NE(run->err.find(message), std::string::npos) << run->err;
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(WindowCapture, AClickTakesTheTopmostWindowUnderThePointer) {
  ASSERT_TRUE(windows.ok());
  const auto below = windows.add(100, 100, 400, 300);
  windows.add(4, 20, 392, 276, below, 100, 100);
  windows.add(350, 250, 300, 200);  // above the first, overlapping its corner
  Process picker = start({"-i", "-w", output.string()});
  ASSERT_TRUE(wait_for_overlay());
  ASSERT_TRUE(xdotool({"mousemove", "450", "300", "click", "1"}));
  EXPECT_EQ(exit_code(picker), 0);
  EXPECT_EQ(check_png(output, 300, 200, 350, 250, kVariant), "");

  // The lower window, where nothing covers it: its frame, not the client inside.
  Process again = start({"-i", "-w", output.string()});
  ASSERT_TRUE(wait_for_overlay());
  ASSERT_TRUE(xdotool({"mousemove", "200", "200", "click", "1"}));
  EXPECT_EQ(exit_code(again), 0);
  EXPECT_EQ(check_png(output, 400, 300, 100, 100, kVariant), "");
}

TEST_F(WindowCapture, EscapeCancelsThePickAndAClickOnTheBareDesktopTakesNothing) {
  ASSERT_TRUE(windows.ok());
  windows.add(100, 100, 200, 200);
  Process picker = start({"-i", "-w", output.string()});
  ASSERT_TRUE(wait_for_overlay());
  ASSERT_TRUE(xdotool({"mousemove", "900", "600", "click", "1"}));
  EXPECT_FALSE(picker.wait_for(500ms)) << "a click on no window ended the pick";
  EXPECT_EQ(press_until_exit(picker, "Escape"), 1);
  EXPECT_FALSE(fs::exists(output));
}

// The countdown is on the screen while the delay runs, the capture comes no earlier than asked
// (the root changes shortly before the delay ends and the picture shows the change), and the
// countdown is not in the picture.
TEST_F(CaptureTool, ADelayedCaptureWaitsWithACountdownThatStaysOutOfThePicture) {
  const auto started = std::chrono::steady_clock::now();
  Process delayed = start({"-m", "-T", "2", "-x", output.string()});
  auto shown = Process::start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "countdown"});
  ASSERT_TRUE(shown);
  auto found = shown->wait_for(1500ms);
  EXPECT_TRUE(found && found->success()) << "no countdown on the screen";
  if (!found) shown->kill(SIGKILL);
  std::this_thread::sleep_until(started + 1850ms);
  ASSERT_TRUE(testing::paint_root_picture(display(), 1));
  ASSERT_LT(std::chrono::steady_clock::now() - started, 2s) << "the repaint came too late to tell";
  EXPECT_EQ(exit_code(delayed), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 2s);
  // Lateness only from a loaded machine.
  EXPECT_LT(took, 5s);
  EXPECT_EQ(check_png(output, 1280, 800, 0, 0, 1), "");
}

// `ravo --headless` with JSON lines in and out; replies are matched to requests by id.
class HeadlessRavo {
 public:
  explicit HeadlessRavo(const std::string& exe) {
    ProcessOptions options;
    options.in = Stdio::pipe;
    options.out = Stdio::pipe;
    options.err = Stdio::inherit;
    auto process = Process::start(exe, {"--headless"}, options);
    if (process) process_ = std::move(*process);
  }
  ~HeadlessRavo() {
    if (!process_) return;
    process_->close_stdin();
    if (!process_->wait_for(20s)) process_->kill(SIGKILL);
  }

  bool started() const { return process_.has_value(); }

  int send(const std::string& cmd, const Json& args = Json::object()) {
    const int id = next_id_++;
    process_->write_stdin(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    return id;
  }

  // The reply to request `id`; null after the time limit.
  Json reply(int id, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!replies_.contains(id)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return nullptr;
    }
    return replies_[id];
  }

  Json call(const std::string& cmd, const Json& args = Json::object()) { return reply(send(cmd, args)); }

 private:
  bool read_some(int timeout_ms) {
    pollfd ready{process_->stdout_fd(), POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(process_->stdout_fd(), chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
      Json line = Json::parse(buffer_.substr(0, end), nullptr, false);
      buffer_.erase(0, end + 1);
      if (line.is_object() && line.contains("id") && line["id"].is_number_integer()) {
        replies_[line["id"].get<int>()] = line;
      }
    }
    return true;
  }

  std::optional<Process> process_;
  std::string buffer_;
  std::map<int, Json> replies_;
  int next_id_ = 1;
};

// The written file of a successful CaptureResult reply.
fs::path saved(const Json& reply) {
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  const Json value = reply.value("value", Json());
  EXPECT_EQ(value.value("success", false), true) << reply.dump();
  return value.is_object() && value["path"].is_string() ? fs::path(value["path"].get<std::string>())
                                                        : fs::path();
}

TEST(HeadlessCapture, ListsCapturesCropsAndSelectsOnTheRealScreen) {
  ASSERT_FALSE(display().empty()) << "run inside scripts/with-display";
  testing::TempHome home;  // the child inherits HOME and XDG_* from here
  ASSERT_TRUE(testing::paint_root_picture(display()));
  HeadlessRavo ravo(env("RAVO_EXE"));
  ASSERT_TRUE(ravo.started()) << "RAVO_EXE names the ravo executable";

  EXPECT_EQ(ravo.call("get_monitors").dump(),
            R"({"id":1,"ok":true,"value":[{"id":0,"name":"screen","width":1920,"height":1080,"x":0,"y":0,)"
            R"("is_primary":false}]})");

  const fs::path full = saved(ravo.call("capture_fullscreen"));
  EXPECT_EQ(full.parent_path(), home.cache_dir());
  EXPECT_EQ(check_png(full, 1920, 1080, 0, 0), "");

  const fs::path region = saved(
      ravo.call("capture_region", {{"region", {{"x", 100}, {"y", 50}, {"width", 300}, {"height", 200}}}}));
  EXPECT_EQ(check_png(region, 300, 200, 100, 50), "");

  const fs::path cropped = saved(ravo.call(
      "crop_screenshot",
      {{"sourcePath", full.string()}, {"region", {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}}}));
  EXPECT_EQ(check_png(cropped, 30, 40, 10, 20), "");

  EXPECT_EQ(ravo.call("capture_fullscreen", {{"monitorId", 1}})["value"].dump(),
            R"({"success":false,"path":null,"error":"Monitor 1 not found"})");

  // Two monitors side by side, the right one primary: monitor ids follow the server's order
  // (primary first), and a region starting left of the primary monitor begins at its edge.
  ASSERT_TRUE(testing::run_x_client(display(), "xrandr",
                                    {"--setmonitor", "left", "1200/318x1080/286+0+0", "screen"}));
  ASSERT_TRUE(testing::run_x_client(display(), "xrandr",
                                    {"--setmonitor", "*right", "720/190x900/238+1200+100", "none"}));
  const Json monitors = ravo.call("get_monitors")["value"];
  ASSERT_EQ(monitors.size(), 2u) << monitors.dump();
  EXPECT_EQ(monitors[0].dump(),
            R"({"id":0,"name":"right","width":720,"height":900,"x":1200,"y":100,"is_primary":true})");
  EXPECT_EQ(monitors[1].dump(),
            R"({"id":1,"name":"left","width":1200,"height":1080,"x":0,"y":0,"is_primary":false})");
  EXPECT_EQ(check_png(saved(ravo.call("capture_fullscreen", {{"monitorId", 1}})), 1200, 1080, 0, 0), "");
  EXPECT_EQ(check_png(saved(ravo.call("capture_fullscreen")), 720, 900, 1200, 100), "");
  EXPECT_EQ(
      check_png(saved(ravo.call("capture_region",
                                {{"region", {{"x", 1100}, {"y", 150}, {"width", 50}, {"height", 60}}}})),
                50, 60, 1200, 150),
      "");

  if (env("RAVO_SCREENCAPTURE").empty()) {
    GTEST_SKIP() << "built without the capture tool: the interactive selection is not available";
  }
  EXPECT_EQ(ravo.call("check_permissions")["value"].dump(),
            R"({"screen_recording":true,"accessibility":true,"microphone":true,"camera":true})");

  // The interactive selection: ravo starts the tool next to itself, the user drags.
  const int selection = ravo.send("capture_region_interactive");
  ASSERT_TRUE(wait_for_overlay());
  ASSERT_TRUE(xdotool({"mousemove", "500", "400", "mousedown", "1", "mousemove", "600", "450", "mousemove",
                       "740", "520", "mouseup", "1"}));
  const fs::path selected = saved(ravo.reply(selection));
  EXPECT_EQ(selected.parent_path(), home.cache_dir());
  EXPECT_EQ(check_png(selected, 240, 120, 500, 400), "");

  const int cancelled = ravo.send("capture_region_interactive");
  ASSERT_TRUE(wait_for_overlay());
  Json answer;
  for (int attempt = 0; attempt < 40 && answer.is_null(); ++attempt) {
    xdotool({"key", "Escape"});
    answer = ravo.reply(cancelled, std::chrono::seconds(1));
  }
  EXPECT_EQ(answer["value"].dump(),
            R"({"success":false,"path":null,"error":"Region selection cancelled or failed"})");
}

}  // namespace
}  // namespace ravo
