/*
 * Runs the screenshot commands by name with JSON arguments, as a caller of the program would, and
 * checks the answer, the files left in the capture directory, the log and the window calls. A fake
 * screen source supplies patterned pixels, a fake shell records windows being hidden and shown,
 * and shell scripts stand in for the external capture tool. Failures come at two levels: refused
 * arguments and some commands fail the call itself, while a failed capture or crop is a successful
 * call whose result says success false. The base fixture builds the home, the runner and the log
 * listener, and derived fixtures add cropping or fake programs.
 */
#include "commands/screenshot_commands.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "app/logger.h"
#include "capture/image.h"
#include "capture/screen_capture.h"
#include "command_runner.h"
#include "describe.h"
#include "fake_program.h"
#include "fake_screen_source.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::describe;
using testing::FakeScreenSource;
using testing::monitor;
using testing::pattern_mismatch;

// The lines one module logs, as "level|message".
class LogLines {
 public:
  // Attaches an extra sink to the named logger, so messages are collected next to whatever sinks
  // it already has.
  explicit LogLines(const std::string& target)
      : logger_(logging::get(target)), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    // Level and bare message, without time or thread, so that lines can be compared exactly.
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
  }
  // The sink writes into stream_, which dies with this object; left on the logger, it would be
  // writing to a destroyed stream at the next message.
  ~LogLines() { std::erase(logger_->sinks(), sink_); }

  // Returns everything logged so far and consumes nothing, so tests may call it repeatedly and
  // look at the front or the back.
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }

 private:
  // Declared first because sink_ is built on it; members are destroyed in reverse, so the stream
  // outlives this object's hold on the sink.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class ScreenshotCommandsTest : public ::testing::Test {
 protected:
  // Two monitors of different size with the primary second, at position 1, and the other at
  // negative desktop coordinates. Most tests rely on the primary being 160 by 100.
  ScreenshotCommandsTest() {
    auto source = std::make_unique<FakeScreenSource>(
        std::vector{monitor("HDMI-1", -640, 0, 64, 48, false), monitor("eDP-1", 0, 0, 160, 100, true)});
    // Ownership moves to the runner on the next line; the raw pointer is kept so that tests can
    // set errors and read the recorded captures. It is valid as long as this runner exists.
    screens = source.get();
    runner = std::make_unique<testing::CommandRunner>(std::move(source));
  }

  fs::path capture_dir() const { return home.cache_dir(); }

  // A successful CaptureResult, checked for its shape; the written file's path.
  fs::path saved_path(const CommandResult& result) {
    // Two levels are checked: the call must succeed, and the result inside it must say success
    // with a null error. A result that is no success ends with an empty path, after the failure
    // has been recorded.
    EXPECT_TRUE(result) << describe(result);
    if (!result) return {};
    EXPECT_EQ((*result)["success"], true) << result->dump();
    EXPECT_TRUE((*result)["error"].is_null()) << result->dump();
    if (!(*result)["path"].is_string()) return {};
    const fs::path path = (*result)["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), capture_dir());
    // The name must be a version 4 UUID in lower case: the third group begins with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        path.filename().string(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png")))
        << path;
    return path;
  }

  static Image read(const fs::path& path) {
    auto image = read_image(path);
    EXPECT_TRUE(image) << path << ": " << image.error();
    return image.value_or(Image{});
  }

  // The text describe gives for a failed capture. It begins with "ok: " because the command did
  // answer; the failure sits in the result.
  static std::string failed(const std::string& error) {
    return "ok: " + to_json(CaptureResult::failed(error)).dump();
  }

  // Comes before the runner so that the directories are there when the runner is built and are
  // removed after it is gone.
  testing::TempHome home;
  FakeScreenSource* screens = nullptr;
  std::unique_ptr<testing::CommandRunner> runner;
  // Attached before the constructor body creates the runner, so messages logged during its start
  // would be seen too.
  LogLines log{"ravo::commands::screenshot"};
};

// The unknown argument must be ignored, and listing must leave no log line.
TEST_F(ScreenshotCommandsTest, GetMonitorsListsThemInTheSourcesOrder) {
  EXPECT_EQ(describe(runner->call("get_monitors", {{"ignored", true}})),
            R"(ok: [{"id":0,"name":"HDMI-1","width":64,"height":48,"x":-640,"y":0,"is_primary":false},)"
            R"({"id":1,"name":"eDP-1","width":160,"height":100,"x":0,"y":0,"is_primary":true}])");
  EXPECT_TRUE(log.lines().empty());
}

// Here the call itself fails, unlike the captures, which put their error into the result.
TEST_F(ScreenshotCommandsTest, GetMonitorsFailsWithTheSourcesMessage) {
  screens->set_list_error("Cannot connect to the X display: DISPLAY is not set");
  EXPECT_EQ(describe(runner->call("get_monitors")),
            "error: Cannot connect to the X display: DISPLAY is not set");
}

TEST_F(ScreenshotCommandsTest, FullscreenWithoutAMonitorCapturesThePrimaryIntoANewCaptureFile) {
  // The directory must not exist yet: the first capture has to create it.
  EXPECT_FALSE(fs::exists(capture_dir()));
  // A missing monitorId and a null one mean the same, no choice, and both must end at the primary
  // monitor.
  for (const Json& args : {Json::object(), Json{{"monitorId", nullptr}}}) {
    const fs::path path = saved_path(runner->call("capture_fullscreen", args));
    const Image image = read(path);
    EXPECT_EQ(image.width, 160u);
    EXPECT_EQ(pattern_mismatch(image, 1, 0, 0), "") << args.dump();
  }
  EXPECT_EQ(screens->captured(), (std::vector<std::size_t>{1, 1}));
  const auto lines = log.lines();
  // Two calls with two lines each, one before the capture and one after.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "info|Capturing fullscreen, monitor_id: None");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("info\\|Fullscreen captured successfully: \".*/cache/ravo/.*\\.png\"")))
      << lines[1];
}

TEST_F(ScreenshotCommandsTest, FullscreenOfANamedMonitor) {
  const fs::path path = saved_path(runner->call("capture_fullscreen", {{"monitorId", 0}}));
  EXPECT_EQ(pattern_mismatch(read(path), 0, 0, 0), "");
  EXPECT_EQ(log.lines().front(), "info|Capturing fullscreen, monitor_id: Some(0)");
}

TEST_F(ScreenshotCommandsTest, FullscreenOfAMissingMonitorFailsInsideTheResult) {
  EXPECT_EQ(describe(runner->call("capture_fullscreen", {{"monitorId", 2}})), failed("Monitor 2 not found"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info|Capturing fullscreen, monitor_id: Some(2)",
                                                   "error|Fullscreen capture failed: Monitor 2 not found"}));
  // Checks two things: is_empty throws for a missing directory, so the directory was made before
  // the capture failed, and no file was left in it.
  EXPECT_TRUE(fs::is_empty(capture_dir()));
}

// The names are random, so a second capture must not replace the first.
TEST_F(ScreenshotCommandsTest, TwoCapturesInARowWriteTwoFiles) {
  const fs::path first = saved_path(runner->call("capture_fullscreen"));
  const fs::path second = saved_path(runner->call("capture_fullscreen"));
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
}

struct BadArgs {
  const char* command;
  Json args;
  const char* error;
};

// Reuses the whole command fixture and adds the parameter through the interface, because the
// fixture already derives from Test.
class ScreenshotArgsTest : public ScreenshotCommandsTest, public ::testing::WithParamInterface<BadArgs> {};

// Refusal comes before any work: nothing is captured, and even the line that announces a capture
// is missing from the log.
TEST_P(ScreenshotArgsTest, RejectsTheInvocationWithoutRunningIt) {
  EXPECT_EQ(describe(runner->call(GetParam().command, GetParam().args)),
            std::string("error: ") + GetParam().error);
  EXPECT_TRUE(screens->captured().empty());
  EXPECT_TRUE(log.lines().empty());
}

// A wrong type, a value out of range and a missing key have different wordings, and each message
// names both the argument and the command. A fault inside region is reported under `region`, with
// the inner field in the reason. No name function is given, so these cases run under the numbers 0
// to 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotArgsTest,
    ::testing::Values(
        BadArgs{"capture_fullscreen",
                {{"monitorId", -1}},
                "invalid args `monitorId` for command `capture_fullscreen`: invalid value: integer `-1`, "
                "expected u32"},
        BadArgs{"capture_fullscreen",
                {{"monitorId", "1"}},
                "invalid args `monitorId` for command `capture_fullscreen`: invalid type: string \"1\", "
                "expected u32"},
        BadArgs{"capture_region", Json::object(),
                "invalid args `region` for command `capture_region`: command capture_region missing required "
                "key region"},
        BadArgs{"capture_region",
                {{"region", {{"x", 0}, {"y", 0}, {"width", 10}}}},
                "invalid args `region` for command `capture_region`: missing field `height`"},
        BadArgs{"crop_screenshot",
                {{"region", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
                "invalid args `sourcePath` for command `crop_screenshot`: command crop_screenshot missing "
                "required key "
                "sourcePath"},
        BadArgs{
            "crop_screenshot",
            {{"sourcePath", "/a.png"}, {"region", {{"x", 0}, {"y", 0}, {"width", -3}, {"height", 1}}}},
            "invalid args `region` for command `crop_screenshot`: invalid value: integer `-3`, expected u32"},
        BadArgs{"get_temp_path", Json::object(),
                "invalid args `extension` for command `get_temp_path`: command get_temp_path missing "
                "required key "
                "extension"}));

TEST_F(ScreenshotCommandsTest, RegionIsTakenFromThePrimaryMonitor) {
  const Json region = {{"x", -100}, {"y", 10}, {"width", 30}, {"height", 20}};
  const fs::path path = saved_path(runner->call("capture_region", {{"region", region}}));
  const Image image = read(path);
  // Begins 100 pixels left of the monitor: its leftmost 30 columns, no width lost.
  EXPECT_EQ(image.width, 30u);
  EXPECT_EQ(image.height, 20u);
  // Row 10 needs no shift, since the primary monitor's corner is at (0, 0).
  EXPECT_EQ(pattern_mismatch(image, 1, 0, 10), "");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info|Capturing region: Region { x: -100, y: 10, width: 30, height: 20 }");
  // rfind with position 0 looks at the start only, so this is a prefix test; the random path
  // behind it is left open.
  EXPECT_EQ(lines[1].rfind("info|Region captured successfully: \"", 0), 0u) << lines[1];
}

// The primary monitor covers columns 0 to 159, so x 160 is the first position wholly outside.
TEST_F(ScreenshotCommandsTest, RegionOutsideTheMonitorIsInvalid) {
  const Json region = {{"x", 160}, {"y", 0}, {"width", 30}, {"height", 20}};
  EXPECT_EQ(describe(runner->call("capture_region", {{"region", region}})), failed("Invalid crop region"));
  EXPECT_EQ(log.lines().back(), "error|Region capture failed: Invalid crop region");
}

TEST_F(ScreenshotCommandsTest, AnUnwritableCaptureDirectoryIsReportedByTheWrite) {
  // The cache "directory" is a file, so the capture directory cannot be made inside it.
  fs::remove_all(home.root() / "cache");
  testing::write_file(home.root() / "cache", "not a directory");
  // Error 20 says that a part of the path exists but is no directory; a part that was missing
  // would give error 2.
  EXPECT_EQ(describe(runner->call("capture_fullscreen")), failed("Not a directory (os error 20)"));
}

class CropCommandTest : public ScreenshotCommandsTest {
 protected:
  // Makes a source by way of a real capture: 160 by 100 pixels of monitor 1's pattern. It also
  // leaves one file in the capture directory and two lines in the log, which the tests below count
  // on.
  fs::path screenshot() { return saved_path(runner->call("capture_fullscreen")); }
  CommandResult crop(const std::string& source, Json region) {
    return runner->call("crop_screenshot", {{"sourcePath", source}, {"region", std::move(region)}});
  }
};

TEST_F(CropCommandTest, CutsTheRegionOutOfTheSourceIntoANewFile) {
  const fs::path source = screenshot();
  const fs::path path =
      saved_path(crop(source.string(), {{"x", 30}, {"y", 40}, {"width", 50}, {"height", 25}}));
  // The source must stay as it was, so the crop gets a file of its own.
  EXPECT_NE(path, source);
  const Image image = read(path);
  EXPECT_EQ(image.width, 50u);
  EXPECT_EQ(image.height, 25u);
  // The crop's first pixel must be the source's pixel at column 30, row 40.
  EXPECT_EQ(pattern_mismatch(image, 1, 30, 40), "");
  const auto lines = log.lines();
  EXPECT_EQ(lines[2], "info|Cropping screenshot: " + source.string() +
                          " with region Region { x: 30, y: 40, width: 50, height: 25 }");
  EXPECT_EQ(lines[3], "info|Cropped screenshot saved: \"" + path.string() + "\"");
}

// From column 100 the 160 wide source has 60 columns left, and from row 0 all 100 rows, so 500 by
// 500 shrinks to 60 by 100.
TEST_F(CropCommandTest, ARegionLargerThanTheSourceGivesTheCoveredPart) {
  const Image image =
      read(saved_path(crop(screenshot().string(), {{"x", 100}, {"y", 0}, {"width", 500}, {"height", 500}})));
  EXPECT_EQ(image.width, 60u);
  EXPECT_EQ(image.height, 100u);
  EXPECT_EQ(pattern_mismatch(image, 1, 100, 0), "");
}

TEST_F(CropCommandTest, KeepsTheSourcesColourType) {
  // Three by two pixels with one channel of 16 bits: two bytes per pixel, six per row.
  Image grey{3, 2, 1, 16, {}};
  grey.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const fs::path source = home.root() / "grey.png";
  PngEncoder encoder;
  ASSERT_TRUE(encoder.write(grey.view(), source));
  const Image image =
      read(saved_path(crop(source.string(), {{"x", 1}, {"y", 1}, {"width", 2}, {"height", 1}})));
  EXPECT_EQ(image.channels, 1);
  EXPECT_EQ(image.bit_depth, 16);
  // Row 1 starts at byte 6 and column 1 lies two bytes further, so the cut begins at offset 8, and
  // two pixels give the values 9 to 12. Conversion to 8 bits or to colour would change the count.
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{9, 10, 11, 12}));
}

// Cropping treats a negative start differently from a screen region: it is not moved to the edge.
// With x -5 and width 10 part of the region would cover the source, and it is refused all the
// same.
TEST_F(CropCommandTest, ARegionOutsideTheSourceCannotBeSaved) {
  const fs::path source = screenshot();
  for (const Json& region : {Json{{"x", 160}, {"y", 0}, {"width", 10}, {"height", 10}},
                             Json{{"x", -5}, {"y", 0}, {"width", 10}, {"height", 10}},
                             Json{{"x", 0}, {"y", -1}, {"width", 10}, {"height", 10}}}) {
    auto result = crop(source.string(), region);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["success"], false) << region.dump();
    EXPECT_EQ((*result)["error"].get<std::string>().rfind("Failed to save cropped image: ", 0), 0u)
        << result->dump();
    EXPECT_EQ(log.lines().back().rfind("error|Failed to save cropped image: ", 0), 0u);
  }
  // Counts the directory's entries: the three refused crops must not leave even an empty file
  // beside the source.
  EXPECT_EQ(std::distance(fs::directory_iterator(capture_dir()), fs::directory_iterator()), 1)
      << "only the source";
}

TEST_F(CropCommandTest, AnUnreadableSourceIsReported) {
  testing::write_file(home.root() / "notes.txt", "hello");
  const Json region = {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
  EXPECT_EQ(describe(crop((home.root() / "missing.png").string(), region)),
            failed("Failed to open source image: No such file or directory (os error 2)"));
  EXPECT_EQ(log.lines().back(), "error|Failed to open source image: No such file or directory (os error 2)");
  // The reason after the prefix depends on the image reader, so only the prefix is compared for a
  // file that is no image.
  auto wrong_kind = crop((home.root() / "notes.txt").string(), region);
  ASSERT_TRUE(wrong_kind);
  EXPECT_EQ((*wrong_kind)["error"].get<std::string>().rfind("Failed to open source image: ", 0), 0u);
  // Nothing was captured in this test, so the missing directory shows that it is not created when
  // the source cannot be opened.
  EXPECT_FALSE(fs::exists(capture_dir()));
}

TEST_F(ScreenshotCommandsTest, TempPathIsANewNameInTheCaptureDirectory) {
  for (const char* extension : {"mp4", "png", ""}) {
    auto result = runner->call("get_temp_path", {{"extension", extension}});
    ASSERT_TRUE(result && result->is_string()) << describe(result);
    const std::string path = result->get<std::string>();
    EXPECT_EQ(fs::path(path).parent_path(), capture_dir());
    // The dot is written even for an empty extension, so such a name ends in a dot.
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex("[0-9a-f-]{36}\\." + std::string(extension))))
        << path;
    // The command hands out a name and leaves writing the file to the caller; the directory is
    // prepared, as the last check shows.
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_TRUE(fs::is_directory(capture_dir()));
}

TEST_F(ScreenshotCommandsTest, TempPathStaysInTheCaptureDirectoryWhateverTheExtension) {
  auto result = runner->call("get_temp_path", {{"extension", "png/../../../escape"}});
  ASSERT_TRUE(result && result->is_string()) << describe(result);
  const fs::path path = result->get<std::string>();
  EXPECT_EQ(path.parent_path(), capture_dir());
  // The UUID takes the first 36 characters. Each slash of the extension becomes an underscore
  // while the dots stay, so the text remains a single file name and cannot climb out of the
  // directory.
  EXPECT_EQ(path.filename().string().substr(36), ".png_.._.._.._escape");
}

class InteractiveCaptureTest : public ScreenshotCommandsTest {
 protected:
  // The scripts live in a folder of the temporary home; the base fixture is complete by then, so
  // home can be used.
  testing::FakePrograms programs{home.root() / "bin"};
};

TEST_F(InteractiveCaptureTest, ASelectionWrittenByTheToolIsTheCapture) {
  // In this command line the target path is the third argument. The script writes three letters
  // rather than a real PNG, which is enough because the command does not decode what the tool
  // wrote.
  programs.add("ravo-screencapture", programs.record_args("ravo-screencapture") + "\nprintf png > \"$3\"");
  const fs::path path = saved_path(runner->call("capture_region_interactive"));
  EXPECT_EQ(programs.runs("ravo-screencapture"),
            (std::vector<std::vector<std::string>>{{"-i", "-s", path.string()}}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"info|Starting interactive region capture",
                                      "info|Interactive region capture saved to: " + path.string()}));
}

TEST_F(InteractiveCaptureTest, CancelledFailedOrMissingToolAnswerTheSameFailure) {
  // Success needs both an exit status of 0 and a written file: the first body exits with 0 but
  // writes nothing, the third writes the file but exits with 2. The null entry stands for a tool
  // that is not installed.
  for (const char* body :
       std::vector<const char*>{"exit 0", "exit 1", "printf png > \"$3\"; exit 2", nullptr}) {
    // Clears the script of the previous round, so that the null entry really runs without a tool.
    // In the first round there is nothing to remove, which is no error.
    fs::remove(home.root() / "bin" / "ravo-screencapture");
    if (body != nullptr) programs.add("ravo-screencapture", body);
    EXPECT_EQ(describe(runner->call("capture_region_interactive")),
              failed("Region selection cancelled or failed"))
        << (body ? body : "no tool");
    // Logged as information, not as an error, since the user may simply have cancelled.
    EXPECT_EQ(log.lines().back(), "info|Region selection cancelled or failed");
  }
}

// The program never captures itself: every window on the screen leaves it for the shot and
// those, and only those, come back afterwards, also when the capture fails.
TEST_F(ScreenshotCommandsTest, OwnWindowsAreOffTheScreenDuringTheCaptureAndComeBackAfter) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    // An ordered set, so the windows also give the expected order of the show calls.
    std::set<std::string> shown;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"fullscreen with the panel and an editor shown",
       "capture_fullscreen",
       Json::object(),
       {"editor-1", "main"},
       true},
      {"a region with the settings shown",
       "capture_region",
       {{"region", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}},
       {"settings"},
       true},
      {"a monitor that does not exist", "capture_fullscreen", {{"monitorId", 7}}, {"main"}, false},
      {"nothing shown", "capture_fullscreen", Json::object(), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_unique<FakeScreenSource>(
        std::vector{monitor("HDMI-1", -640, 0, 64, 48, false), monitor("eDP-1", 0, 0, 160, 100, true)});
    // Empty until a capture happens, which tells "no capture took place" apart from "captured with
    // no window visible".
    std::optional<std::set<std::string>> shown_at_capture;
    // Taken before the source moves into the runner, as the callback is set later.
    FakeScreenSource& screen = *source;
    // Replaces the fixture's runner and with it the source that screens points to, so the test
    // uses its own reference from here on.
    runner = std::make_unique<testing::CommandRunner>(std::move(source));
    testing::FakeShell& shell = runner->shell;
    // Four windows exist but only those in visible are on the screen, so a command that showed
    // every window afterwards would be caught.
    shell.windows = {"main", "editor-1", "settings", "history"};
    shell.visible = c.shown;
    // Runs inside the capture and copies the visible set at that moment. It refers to variables of
    // this round, so it must not be called after the round ends.
    screen.on_capture = [&] { shown_at_capture = shell.visible; };

    auto result = runner->call(c.command, c.args);
    ASSERT_TRUE(result) << describe(result);
    EXPECT_EQ((*result)["success"], c.succeeds) << result->dump();
    // Monitor 7 does not exist, so that case may never reach the capture; what it must still do is
    // bring the windows back.
    if (c.succeeds) {
      ASSERT_TRUE(shown_at_capture.has_value());
      EXPECT_EQ(*shown_at_capture, std::set<std::string>{});
    }
    EXPECT_EQ(shell.visible, c.shown);
    std::vector<std::string> shows;
    for (const std::string& call : shell.window_calls()) {
      // "show " has five characters, and the rest is the window's name. The hide call begins with
      // another word and is skipped.
      if (call.rfind("show ", 0) == 0) shows.push_back(call.substr(5));
    }
    // Each window comes back exactly once, in alphabetical order, and with nothing shown before
    // there is no show call at all.
    EXPECT_EQ(shows, std::vector<std::string>(c.shown.begin(), c.shown.end()));
  }
}

TEST_F(InteractiveCaptureTest, TheSelectorRunsWithTheProgramsWindowsHiddenAndTheyComeBackWhateverItAnswers) {
  testing::FakeShell& shell = runner->shell;
  shell.windows = {"main", "editor-1"};
  // The calls' order puts the selector between the hiding and the showing; the file says it ran.
  const fs::path seen = home.root() / "seen";
  for (const char* body : {"printf png > \"$3\"", "exit 1"}) {
    SCOPED_TRACE(body);
    shell.visible = {"main", "editor-1"};
    // Removed in each round, so that its presence proves this round's script ran and not the one
    // before.
    fs::remove(seen);
    programs.add("ravo-screencapture", std::string("echo ran > '") + seen.string() + "'\n" + body);
    // The shell keeps its calls over both rounds; the count taken here lets the comparison below
    // look at the new ones alone.
    auto calls_before = shell.window_calls().size();
    runner->call("capture_region_interactive");
    EXPECT_TRUE(fs::exists(seen));
    const auto calls = shell.window_calls();
    // One call hides all the shown windows together, then each is shown again by itself. The order
    // is the same whether the tool delivered a file or exited with 1.
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end()),
        (std::vector<std::string>{"hide shown editor-1,main", "show editor-1", "show main"}));
    EXPECT_EQ(shell.visible, (std::set<std::string>{"editor-1", "main"}));
  }
}
// The tool is told which window road and which delay to take, and the file it writes (the last
// argument) is the capture.
TEST_F(InteractiveCaptureTest, WindowAndDelayedCapturesGiveTheToolTheirCommandLines) {
  // The empty loop leaves the last argument in the variable last. A fixed "$3" would not do here,
  // because the options before the path vary in number.
  programs.add("ravo-screencapture",
               programs.record_args("ravo-screencapture") + "\nfor last; do :; done; printf png > \"$last\"");
  struct Case {
    const char* command;
    Json args;
    std::vector<std::string> before_path;
  };
  // A delay puts "-T" and the seconds in front of the other options, and a delay of 0 adds
  // nothing. For a window, active true replaces "-i -w" by "-w -x", while false is the same as
  // leaving it out.
  const Case cases[] = {
      {"capture_window", Json::object(), {"-i", "-w"}},
      {"capture_window", {{"active", false}}, {"-i", "-w"}},
      {"capture_window", {{"active", true}}, {"-w", "-x"}},
      {"capture_window", {{"active", true}, {"delay", 5}}, {"-T", "5", "-w", "-x"}},
      {"capture_window", {{"delay", 10}}, {"-T", "10", "-i", "-w"}},
      {"capture_region_interactive", {{"delay", 3}}, {"-T", "3", "-i", "-s"}},
      {"capture_region_interactive", {{"delay", 0}}, {"-i", "-s"}},
  };
  for (const Case& c : cases) {
    // Drops the recorded runs of the previous case, so that the comparison sees exactly one run.
    fs::remove(home.root() / "bin" / "ravo-screencapture.runs");
    const fs::path path = saved_path(runner->call(c.command, c.args));
    auto expected = c.before_path;
    // The path is random and known only from the answer, so it is added to the expected arguments
    // afterwards.
    expected.push_back(path.string());
    EXPECT_EQ(programs.runs("ravo-screencapture"), (std::vector<std::vector<std::string>>{expected}))
        << c.command << " " << c.args.dump();
  }
}

// The tool gets the delay but no file path, and this script writes nothing. The picture must
// therefore come from the screen source, which the width of 64 and the recorded capture of monitor
// 0 confirm.
TEST_F(InteractiveCaptureTest, ADelayedScreenCountsDownInTheToolThenCapturesTheMonitorHere) {
  programs.add("ravo-screencapture", programs.record_args("ravo-screencapture"));
  const fs::path path = saved_path(runner->call("capture_fullscreen", {{"monitorId", 0}, {"delay", 3}}));
  EXPECT_EQ(programs.runs("ravo-screencapture"),
            (std::vector<std::vector<std::string>>{{"-T", "3", "-c", "-x"}}));
  EXPECT_EQ(read(path).width, 64u);
  EXPECT_EQ(screens->captured(), (std::vector<std::size_t>{0}));
}

TEST_F(InteractiveCaptureTest, AWindowNotTakenOrATooLongDelayIsAFailure) {
  programs.add("ravo-screencapture", programs.record_args("ravo-screencapture") + "\nexit 1");
  EXPECT_EQ(describe(runner->call("capture_window")), failed("Window capture cancelled or failed"));
  for (const char* command : {"capture_window", "capture_region_interactive", "capture_fullscreen"}) {
    // 601 is the first refused value. The same limit holds for all three commands and is reported
    // inside the result, not as an argument error.
    EXPECT_EQ(describe(runner->call(command, {{"delay", 601}})), failed("The delay is at most 600 seconds"))
        << command;
  }
  // The single run is the cancelled window capture at the top of this test.
  EXPECT_EQ(programs.runs("ravo-screencapture").size(), 1u) << "a refused delay never starts the tool";
  EXPECT_TRUE(screens->captured().empty());
}

// Without a path the newest PNG in the capture directory is pinned, whichever road wrote it;
// other files there (a recording, an export) are not captures to pin.
TEST_F(ScreenshotCommandsTest, PinImageShowsTheGivenFileOrTheLastCapture) {
  // With nothing to pin the call itself fails, and the shell is not asked to open a window.
  EXPECT_EQ(describe(runner->call("pin_image")), "error: Снимков ещё нет");
  EXPECT_TRUE(runner->shell.window_calls().empty());

  fs::create_directories(capture_dir());
  const fs::path older = capture_dir() / "a.png";
  const fs::path newer = capture_dir() / "b.png";
  testing::write_file(older, "png");
  testing::write_file(newer, "png");
  testing::write_file(capture_dir() / "c.mp4", "video");
  // The times are set by hand, since files written one after another might get the same time. The
  // video is the newest of the three, so picking by time alone would choose it instead of b.png.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(older, now - std::chrono::minutes(2));
  fs::last_write_time(newer, now - std::chrono::minutes(1));
  fs::last_write_time(capture_dir() / "c.mp4", now);

  EXPECT_EQ(describe(runner->call("pin_image")), "ok: \"" + newer.string() + "\"");
  // A given path is passed on as it stands; it lies outside the capture directory, and no such
  // file was made here.
  EXPECT_EQ(describe(runner->call("pin_image", {{"path", "/elsewhere/x.png"}})), "ok: \"/elsewhere/x.png\"");
  // From here on the shell refuses to pin, and its text must come back unchanged as the command's
  // error.
  runner->shell.pin_refusal = "Cannot read /elsewhere/x.png: Unsupported image format";
  EXPECT_EQ(describe(runner->call("pin_image", {{"path", "/elsewhere/x.png"}})),
            "error: Cannot read /elsewhere/x.png: Unsupported image format");
  // The last path appears twice because the refused request reached the shell as well; the very
  // first call, without any capture, left no entry.
  EXPECT_EQ(
      runner->shell.window_calls(),
      (std::vector<std::string>{"pin " + newer.string(), "pin /elsewhere/x.png", "pin /elsewhere/x.png"}));
}

}  // namespace
}  // namespace ravo
