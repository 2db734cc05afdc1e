#include "cli/requests.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "capture/region.h"
#include "fake_shell.h"
#include "temp_home.h"

namespace ravo::cli {
namespace {

using Events = std::vector<std::pair<std::string, Json>>;

// What the caller of a handed-over request sees.
class CollectedAnswer final : public Answer {
 public:
  void out(const std::string& text) override { add(out_, text); }
  void err(const std::string& text) override { add(err_, text); }
  void finish(int status) override {
    std::lock_guard lock(mutex_);
    ++finished_;
    status_ = status;
    changed_.notify_all();
  }
  int wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return finished_ > 0; }));
    return status_;
  }
  std::vector<std::string> out_, err_;
  int finished_ = 0;

 private:
  void add(std::vector<std::string>& lines, const std::string& text) {
    std::lock_guard lock(mutex_);
    lines.push_back(text);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = -1;
};

// The page commands a request uses, answering what the row says and noting their arguments.
struct Commands {
  std::map<std::string, CommandResult> answers;
  std::vector<std::pair<std::string, Json>> calls;
  std::mutex mutex;
};

struct RequestCase {
  const char* name;
  Invocation request;
  std::map<std::string, CommandResult> answers;
  std::vector<std::pair<std::string, Json>> calls;
  Events events;
  std::vector<std::string> window_calls;
  std::vector<std::string> out;
  std::vector<std::string> err;
  int status;
};
void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, RunsThePageCommandsAndAnswers) {
  const RequestCase& c = GetParam();
  WorkerPool pool(2);
  Dispatcher dispatcher(pool);
  Commands commands;
  commands.answers = c.answers;
  testing::TempHome home;  // the settings' sound choice is read from here
  for (const char* name :
       {"capture_fullscreen", "capture_region_interactive", "capture_window", "pin_image", "start_video_recording",
        "stop_video_recording", "get_recording_status", "pause_video_recording", "resume_video_recording",
        "recognize_text"}) {
    dispatcher.add(name, Runs::task, [&commands, name = std::string(name)](const Args& args) -> CommandBody {
      // Read as the real commands read them, so a wrong key or type fails here too.
      Json given = Json::object();
      if (name == "capture_fullscreen") {
        if (auto monitor = args.optional<std::uint32_t>("monitorId")) given["monitorId"] = *monitor;
      }
      if (name == "pin_image") given["path"] = args.required<std::string>("path");
      if (name == "capture_window") {
        if (auto active = args.optional<bool>("active")) given["active"] = *active;
      }
      if (name.starts_with("capture_")) {
        if (auto delay = args.optional<std::uint32_t>("delay")) given["delay"] = *delay;
      } else if (name == "start_video_recording") {
        given["fullscreen"] = args.required<bool>("fullscreen");
        given["withAudio"] = args.required<bool>("withAudio");
        if (auto region = args.optional<Region>("region")) {
          given["region"] = {
              {"x", region->x}, {"y", region->y}, {"width", region->width}, {"height", region->height}};
        }
        if (auto monitor = args.optional<std::uint32_t>("monitor")) given["monitor"] = *monitor;
      } else if (name == "recognize_text") {
        given["path"] = args.required<std::string>("path");
      }
      return [&commands, name, given]() -> CommandResult {
        std::lock_guard lock(commands.mutex);
        commands.calls.emplace_back(name, given);
        return commands.answers.at(name);
      };
    });
  }
  testing::FakeShell shell;
  shell.windows.insert("main");
  auto answer = std::make_shared<CollectedAnswer>();
  run_request(dispatcher, shell, c.request, answer);
  EXPECT_EQ(answer->wait(), c.status);
  pool.wait_idle();
  EXPECT_EQ(answer->finished_, 1);
  EXPECT_EQ(commands.calls, c.calls);
  EXPECT_EQ(shell.events(), c.events);
  EXPECT_EQ(shell.window_calls(), c.window_calls);
  EXPECT_EQ(answer->out_, c.out);
  EXPECT_EQ(answer->err_, c.err);
}

Json saved(const std::string& path) { return {{"success", true}, {"path", path}, {"error", nullptr}}; }
Json failed(const std::string& error) { return {{"success", false}, {"path", nullptr}, {"error", error}}; }
Json status(bool recording) {
  return {{"is_recording", recording}, {"frame_count", 0}, {"duration_seconds", 0}};
}
const Json kRecordArgs = {{"fullscreen", true}, {"withAudio", false}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTest,
    ::testing::Values(
        RequestCase{
            "run_shows_main", {.action = Action::run}, {}, {}, {}, {"show main", "focus main"}, {}, {}, 0},
        RequestCase{"fullscreen_opens_the_editor",
                    {.action = Action::capture, .capture = CaptureKind::fullscreen},
                    {{"capture_fullscreen", saved("/c/a.png")}},
                    {{"capture_fullscreen", Json::object()}},
                    {{"open-editor", "/c/a.png"}},
                    {},
                    {"/c/a.png"},
                    {},
                    0},
        RequestCase{"fullscreen_on_a_monitor",
                    {.action = Action::capture, .capture = CaptureKind::fullscreen, .monitor = 3},
                    {{"capture_fullscreen", saved("/c/b.png")}},
                    {{"capture_fullscreen", {{"monitorId", 3}}}},
                    {{"open-editor", "/c/b.png"}},
                    {},
                    {"/c/b.png"},
                    {},
                    0},
        RequestCase{"fullscreen_fails",
                    {.action = Action::capture, .capture = CaptureKind::fullscreen, .monitor = 9},
                    {{"capture_fullscreen", failed("Monitor 9 not found")}},
                    {{"capture_fullscreen", {{"monitorId", 9}}}},
                    {},
                    {},
                    {},
                    {"Monitor 9 not found"},
                    1},
        RequestCase{"window_opens_the_editor",
                    {.action = Action::capture, .capture = CaptureKind::window},
                    {{"capture_window", saved("/c/w.png")}},
                    {{"capture_window", Json::object()}},
                    {{"open-editor", "/c/w.png"}},
                    {},
                    {"/c/w.png"},
                    {},
                    0},
        RequestCase{"active_window_after_a_delay",
                    {.action = Action::capture, .capture = CaptureKind::window, .active = true, .delay = 5},
                    {{"capture_window", saved("/c/a.png")}},
                    {{"capture_window", {{"active", true}, {"delay", 5}}}},
                    {{"open-editor", "/c/a.png"}},
                    {},
                    {"/c/a.png"},
                    {},
                    0},
        RequestCase{"window_cancelled",
                    {.action = Action::capture, .capture = CaptureKind::window},
                    {{"capture_window", failed("Window capture cancelled or failed")}},
                    {{"capture_window", Json::object()}},
                    {},
                    {},
                    {},
                    {"Window capture cancelled or failed"},
                    1},
        RequestCase{"delayed_region_and_screen",
                    {.action = Action::capture, .capture = CaptureKind::region, .delay = 3},
                    {{"capture_region_interactive", saved("/c/r.png")}},
                    {{"capture_region_interactive", {{"delay", 3}}}},
                    {{"open-editor", "/c/r.png"}},
                    {},
                    {"/c/r.png"},
                    {},
                    0},
        RequestCase{
            "delayed_screen_on_a_monitor",
            {.action = Action::capture, .capture = CaptureKind::fullscreen, .monitor = 1, .delay = 10},
            {{"capture_fullscreen", saved("/c/f.png")}},
            {{"capture_fullscreen", {{"monitorId", 1}, {"delay", 10}}}},
            {{"open-editor", "/c/f.png"}},
            {},
            {"/c/f.png"},
            {},
            0},
        RequestCase{"pin_shows_the_file",
                    {.action = Action::pin, .files = {"/c/p.png"}},
                    {{"pin_image", Json("/c/p.png")}},
                    {{"pin_image", {{"path", "/c/p.png"}}}},
                    {},
                    {},
                    {},
                    {},
                    0},
        RequestCase{"pin_refused",
                    {.action = Action::pin, .files = {"/c/none.png"}},
                    {{"pin_image", std::unexpected(std::string("Cannot read /c/none.png"))}},
                    {{"pin_image", {{"path", "/c/none.png"}}}},
                    {},
                    {},
                    {},
                    {"Cannot read /c/none.png"},
                    1},
        RequestCase{"region_cancelled",
                    {.action = Action::capture, .capture = CaptureKind::region},
                    {{"capture_region_interactive", failed("Selection cancelled")}},
                    {{"capture_region_interactive", Json::object()}},
                    {},
                    {},
                    {},
                    {"Selection cancelled"},
                    1},
        RequestCase{"region_command_error",
                    {.action = Action::capture, .capture = CaptureKind::region},
                    {{"capture_region_interactive", std::unexpected(std::string("tool missing"))}},
                    {{"capture_region_interactive", Json::object()}},
                    {},
                    {},
                    {},
                    {"tool missing"},
                    1},
        RequestCase{"record_start_opens_the_recorder",
                    {.action = Action::record, .record = RecordStep::start},
                    {{"start_video_recording", saved("/c/r.mp4")}},
                    {{"start_video_recording", kRecordArgs}},
                    {{"tray-action", "video_record"}},
                    {},
                    {},
                    {},
                    0},
        RequestCase{"record_start_fails",
                    {.action = Action::record, .record = RecordStep::start},
                    {{"start_video_recording", failed("Already recording")}},
                    {{"start_video_recording", kRecordArgs}},
                    {},
                    {},
                    {},
                    {"Already recording"},
                    1},
        RequestCase{"record_start_a_region",
                    {.action = Action::record,
                     .record = RecordStep::start,
                     .record_region = Invocation::Area{-10, 20, 640, 480}},
                    {{"start_video_recording", saved("/c/r.mp4")}},
                    {{"start_video_recording",
                      {{"fullscreen", false},
                       {"withAudio", false},
                       {"region", {{"x", -10}, {"y", 20}, {"width", 640}, {"height", 480}}}}}},
                    {{"tray-action", "video_record"}},
                    {},
                    {},
                    {},
                    0},
        RequestCase{"record_start_a_monitor",
                    {.action = Action::record, .monitor = 1, .record = RecordStep::start},
                    {{"start_video_recording", saved("/c/r.mp4")}},
                    {{"start_video_recording", {{"fullscreen", true}, {"withAudio", false}, {"monitor", 1}}}},
                    {{"tray-action", "video_record"}},
                    {},
                    {},
                    {},
                    0},
        // The file is printed and shown in the video window, as after the recorder's stop.
        RequestCase{"record_stop_prints_and_opens_the_file",
                    {.action = Action::record, .record = RecordStep::stop},
                    {{"stop_video_recording", saved("/c/r.mp4")}},
                    {{"stop_video_recording", Json::object()}},
                    {{"open-video", "/c/r.mp4"}},
                    {},
                    {"/c/r.mp4"},
                    {},
                    0},
        RequestCase{"record_pause",
                    {.action = Action::record, .record = RecordStep::pause},
                    {{"pause_video_recording", saved("/c/r.mp4")}},
                    {{"pause_video_recording", Json::object()}},
                    {},
                    {},
                    {},
                    {},
                    0},
        RequestCase{"record_resume_refused",
                    {.action = Action::record, .record = RecordStep::resume},
                    {{"resume_video_recording", failed("The recording is not paused")}},
                    {{"resume_video_recording", Json::object()}},
                    {},
                    {},
                    {},
                    {"The recording is not paused"},
                    1},
        RequestCase{"record_stop_when_idle",
                    {.action = Action::record, .record = RecordStep::stop},
                    {{"stop_video_recording", failed("Not recording")}},
                    {{"stop_video_recording", Json::object()}},
                    {},
                    {},
                    {},
                    {"Not recording"},
                    1},
        RequestCase{"toggle_while_recording_stops",
                    {.action = Action::record, .record = RecordStep::toggle},
                    {{"get_recording_status", status(true)}, {"stop_video_recording", saved("/c/r.mp4")}},
                    {{"get_recording_status", Json::object()}, {"stop_video_recording", Json::object()}},
                    {{"open-video", "/c/r.mp4"}},
                    {},
                    {"/c/r.mp4"},
                    {},
                    0},
        RequestCase{"toggle_while_idle_starts",
                    {.action = Action::record, .record = RecordStep::toggle},
                    {{"get_recording_status", status(false)}, {"start_video_recording", saved("/c/r.mp4")}},
                    {{"get_recording_status", Json::object()}, {"start_video_recording", kRecordArgs}},
                    {{"tray-action", "video_record"}},
                    {},
                    {},
                    {},
                    0},
        RequestCase{"region_text_prints_the_text_not_the_editor",
                    {.action = Action::capture, .capture = CaptureKind::region, .recognize_text = true},
                    {{"capture_region_interactive", saved("/c/t.png")}, {"recognize_text", Json{{"text", "Two\nlines\n"}}}},
                    {{"capture_region_interactive", Json::object()}, {"recognize_text", {{"path", "/c/t.png"}}}},
                    {}, {}, {"Two\nlines"}, {}, 0},
        RequestCase{"region_text_cancelled",
                    {.action = Action::capture, .capture = CaptureKind::region, .recognize_text = true},
                    {{"capture_region_interactive", failed("Selection cancelled")}},
                    {{"capture_region_interactive", Json::object()}}, {}, {}, {}, {"Selection cancelled"}, 1},
        RequestCase{"text_prints_the_text",
                    {.action = Action::text, .files = {"/home/u/shot.png"}},
                    {{"recognize_text", Json{{"text", "Hello\n"}}}},
                    {{"recognize_text", {{"path", "/home/u/shot.png"}}}}, {}, {}, {"Hello"}, {}, 0},
        RequestCase{"text_nothing_recognized",
                    {.action = Action::text, .files = {"/home/u/blank.png"}},
                    {{"recognize_text", Json{{"text", ""}}}},
                    {{"recognize_text", {{"path", "/home/u/blank.png"}}}}, {}, {}, {}, {"no text recognized"}, 0},
        RequestCase{"text_fails",
                    {.action = Action::text, .files = {"/home/u/gone.png"}},
                    {{"recognize_text", std::unexpected(std::string("Failed to open image: no such file"))}},
                    {{"recognize_text", {{"path", "/home/u/gone.png"}}}}, {}, {}, {},
                    {"Failed to open image: no such file"}, 1},
        RequestCase{"upload_is_never_handed_over",
                    {.action = Action::upload, .files = {"a.png"}},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {"this request is not handed to the running program"},
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo::cli
