/*
 * Checks how a menu id or a tray click turns into window calls, events, an exit code or a capture
 * request, and how a capture runs its tool and reports back. The first two suites are tables: a
 * row sets up a FakeShell, makes one MenuHandler call and compares what the fake recorded. The
 * capture tests skip the handler and call start_tray_capture with a ShellGate built over the fake
 * shell. That work finishes on another thread, so they poll the fake tool's recorded runs before
 * they assert anything.
 */
#include "tray/menu_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "fake_program.h"
#include "fake_shell.h"
#include "rendered_text.h"
#include "temp_home.h"
#include "text_recognition/text_recognizer.h"
#include "tray/tray_capture.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::FakeShell;
using testing::TempHome;

// One menu choice and everything it may cause. A field left empty is still a check: the whole
// recorded list is compared, so the row then demands that nothing of that kind happened.
struct MenuCase {
  std::string id;
  // Puts "main" among the existing windows before the choice; it does not make the window visible.
  bool main_exists;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> window_calls;
  // `{}` in a row means the handler must not ask to exit at all, which is not the same as 0, the
  // code the quit rows expect.
  std::optional<int> exit_code;
  std::vector<std::pair<TrayCaptureKind, std::uint32_t>> captures;  // kind and delay
};

// The row's name stands for it in test listings.
void PrintTo(const MenuCase& row, std::ostream* out) { *out << row.id; }

class MenuHandlerTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuHandlerTest, ActsOnTheChoice) {
  const MenuCase& c = GetParam();
  FakeShell shell;
  if (c.main_exists) shell.windows.insert("main");
  std::vector<std::pair<TrayCaptureKind, std::uint32_t>> captures;
  // The callback only notes what was asked for, so these rows check the kind and the delay without
  // running any capture tool.
  MenuHandler handler(shell, ProgramConfig{},
                      [&](TrayCaptureKind kind, std::uint32_t delay) { captures.emplace_back(kind, delay); });
  handler.on_menu(c.id);
  EXPECT_EQ(shell.events(), c.events);
  EXPECT_EQ(shell.window_calls(), c.window_calls);
  EXPECT_EQ(shell.exit_code(), c.exit_code);
  EXPECT_EQ(captures, c.captures);
}

using Events = std::vector<std::pair<std::string, Json>>;
using Calls = std::vector<std::string>;

// Rows for one id with and without "main" show which choices depend on that window: history,
// settings, profile and video_record do nothing without it, while quitting and capturing still
// work. "settings" from the tray also hides main, but "burger_settings" sends the same event and
// leaves the window as it is. Ids match by exact case, so "Quit" does nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuHandlerTest,
    ::testing::Values(
        MenuCase{"quit", true, {}, {}, 0, {}}, MenuCase{"burger_quit", false, {}, {}, 0, {}},
        MenuCase{"history", true, Events{{"tray-action", "history"}}, {}, {}, {}},
        MenuCase{"history", false, {}, {}, {}, {}},
        MenuCase{"settings", true, Events{{"tray-action", "settings"}}, Calls{"hide main"}, {}, {}},
        MenuCase{"settings", false, {}, {}, {}, {}},
        MenuCase{"burger_settings", true, Events{{"tray-action", "settings"}}, {}, {}, {}},
        MenuCase{"burger_profile", true, Events{{"tray-action", "profile"}}, {}, {}, {}},
        MenuCase{"burger_profile", false, {}, {}, {}, {}},
        MenuCase{"burger_history", true, Events{{"tray-action", "history"}}, {}, {}, {}},
        MenuCase{"burger_history", false, {}, {}, {}, {}},
        MenuCase{"show_window", true, {}, Calls{"show main", "focus main"}, {}, {}},
        MenuCase{"video_record",
                 true,
                 Events{{"tray-action", "video_record"}},
                 Calls{"show main", "focus main"},
                 {},
                 {}},
        MenuCase{"video_record", false, {}, {}, {}, {}},
        MenuCase{"screenshot_region", false, {}, {}, {}, {{TrayCaptureKind::region, 0}}},
        MenuCase{"screenshot_fullscreen", true, {}, {}, {}, {{TrayCaptureKind::fullscreen, 0}}},
        MenuCase{"screenshot_window", true, {}, {}, {}, {{TrayCaptureKind::window, 0}}},
        MenuCase{"recognize_text", false, {}, {}, {}, {{TrayCaptureKind::region_text, 0}}},
        MenuCase{"delayed_region_3", true, {}, {}, {}, {{TrayCaptureKind::region, 3}}},
        MenuCase{"delayed_fullscreen_5", true, {}, {}, {}, {{TrayCaptureKind::fullscreen, 5}}},
        MenuCase{"delayed_window_10", false, {}, {}, {}, {{TrayCaptureKind::window, 10}}},
        // The submenus themselves, and delays the menu does not offer, start nothing.
        MenuCase{"screenshot_delayed", true, {}, {}, {}, {}},
        MenuCase{"delayed_region", true, {}, {}, {}, {}}, MenuCase{"delayed_region_4", true, {}, {}, {}, {}},
        MenuCase{"delayed_region_30", true, {}, {}, {}, {}}, MenuCase{"sep1", true, {}, {}, {}, {}},
        MenuCase{"Quit", true, {}, {}, {}, {}}, MenuCase{"", true, {}, {}, {}, {}}),
    [](const auto& info) {
      // GoogleTest needs test names that are unique and not empty. The empty id is therefore
      // spelled out, and the suffix keeps two rows of one id apart, as in history_with_main and
      // history_without_main.
      std::string id = info.param.id.empty() ? "empty" : info.param.id;
      return id + (info.param.main_exists ? "_with_main" : "_without_main");
    });

struct ClickCase {
  const char* name;
  TrayClick click;
  // Main exists in every row of this table; this only decides whether it is on screen when the
  // click arrives.
  bool visible_before;
  // Compared in order: a hidden window must be moved and sized before it is shown.
  Calls calls;
};

// The row's name stands for it in test listings.
void PrintTo(const ClickCase& row, std::ostream* out) { *out << row.name; }

class TrayClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(TrayClickTest, TogglesTheMainWindow) {
  FakeShell shell;
  shell.windows.insert("main");
  if (GetParam().visible_before) shell.visible.insert("main");
  MenuHandler handler(shell, ProgramConfig{}, [](TrayCaptureKind, std::uint32_t) {});
  handler.on_tray_click(GetParam().click);
  EXPECT_EQ(shell.window_calls(), GetParam().calls);
}

using B = TrayClick::Button;
// The window is centred under the click and starts 5 below it: with a width of 660, x 1500.9 gives
// 1500.9 - 330 = 1170.9, cut to 1170, and y 10.2 gives 15. Cutting goes toward zero, so 329.5 -
// 330 = -0.5 becomes 0 where rounding down would give -1. Values beyond a 32-bit int stop at its
// limits. The second value of a click is false for the press, which must be ignored, so that one
// click does not toggle twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayClickTest,
    ::testing::Values(ClickCase{"shows_below_the_icon",
                                {B::left, true, 1500.9, 10.2},
                                false,
                                Calls{"move main 1170,15", "size main 660x270", "show main", "focus main"}},
                      ClickCase{"no_clamp_to_the_screen",
                                {B::left, true, 100, 0},
                                false,
                                Calls{"move main -230,5", "size main 660x270", "show main", "focus main"}},
                      ClickCase{"truncates_toward_zero",
                                {B::left, true, 329.5, -5.7},
                                false,
                                Calls{"move main 0,0", "size main 660x270", "show main", "focus main"}},
                      ClickCase{"saturates",
                                {B::left, true, 1e12, -1e12},
                                false,
                                Calls{"move main 2147483647,-2147483648", "size main 660x270", "show main",
                                      "focus main"}},
                      ClickCase{"hides_when_visible", {B::left, true, 100, 0}, true, Calls{"hide main"}},
                      ClickCase{"ignores_press", {B::left, false, 100, 0}, false, Calls{}},
                      ClickCase{"ignores_right_button", {B::right, true, 100, 0}, false, Calls{}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same left release that shows a hidden main in the table; without that window not even a move
// or a size may be recorded.
TEST(TrayClickTest, DoesNothingWithoutTheMainWindow) {
  FakeShell shell;
  MenuHandler handler(shell, ProgramConfig{}, [](TrayCaptureKind, std::uint32_t) {});
  handler.on_tray_click({B::left, true, 10, 10});
  EXPECT_TRUE(shell.window_calls().empty());
}

// The tray capture runs the capture tool found on PATH; these fakes stand in for it.
class TrayCaptureTest : public ::testing::Test {
 protected:
  // The order of these members matters: `programs` takes its folder from `home`, and `gate` is
  // built from `shell`. Members are destroyed in reverse, so the home folder outlasts the fakes
  // placed in it.
  TempHome home;
  FakePrograms programs{home.root() / "bin"};
  FakeShell shell;
  std::shared_ptr<ShellGate> gate = std::make_shared<ShellGate>(shell);

  // Waits for the capture thread: the tool's recorded run, then `done` (or a pause when the
  // outcome is that nothing happens).
  void wait_for_run(const std::function<bool()>& done = [] { return false; }) {
    // Gives the tool up to about 5 seconds to record its run. Running out of time is no failure
    // here; the caller's own assertions must catch it.
    for (int i = 0; i < 500 && programs.runs("ravo-screencapture").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The scripts record their arguments before they write the file, so a recorded run does not
    // mean the capture is over. This allows about one more second for the outcome. The default
    // `done` stays false, so a test that expects silence waits the full second, leaving an
    // unwanted event time to turn up.
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Two calls, as bringing up main is recorded as a show and a focus. This fits only tests where
  // no window is visible at the start, since hiding and restoring add calls of their own.
  bool shown() { return shell.window_calls().size() >= 2; }
};

TEST_F(TrayCaptureTest, WrittenFileOpensTheEditorAndShowsTheMainWindow) {
  shell.windows.insert("main");
  // The shell loop leaves the last argument, the output path, in `$last`, and the script then
  // writes a few bytes there. They are no real picture, which is enough for a capture that only
  // hands the path to the editor.
  programs.add("ravo-screencapture",
               programs.record_args("ravo-screencapture") + "\nfor last; do :; done\necho png > \"$last\"");
  start_tray_capture(gate, TrayCaptureKind::region);
  wait_for_run([&] { return shown(); });
  auto runs = programs.runs("ravo-screencapture");
  // Stops the test here if the run is missing, because the lines below index into it.
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 3u);
  EXPECT_EQ(runs[0][0], "-i");
  EXPECT_EQ(runs[0][1], "-s");
  const fs::path file = runs[0][2];
  EXPECT_EQ(file.parent_path(), home.cache_dir());
  EXPECT_EQ(file.extension(), ".png");
  EXPECT_EQ(file.stem().string().size(), 36u);
  EXPECT_EQ(shell.events(), (std::vector<std::pair<std::string, Json>>{{"open-editor", file.string()}}));
  EXPECT_EQ(shell.window_calls(), (Calls{"show main", "focus main"}));
}

// The tray's captures leave the program out of the shot too: its shown windows go before the
// tool runs and come back after it, before the editor is announced.
TEST_F(TrayCaptureTest, ShownWindowsLeaveTheScreenForTheToolAndComeBackBeforeTheEditor) {
  // "history" exists but is not visible, so it must be neither hidden for the shot nor shown
  // afterwards.
  shell.windows = {"main", "settings", "history"};
  shell.visible = {"main", "settings"};
  programs.add("ravo-screencapture",
               programs.record_args("ravo-screencapture") + "\nfor last; do :; done\necho png > \"$last\"");
  start_tray_capture(gate, TrayCaptureKind::fullscreen);
  // Five calls make up the whole sequence: one hide, two restores, then show and focus for the
  // editor. Waiting with shown() would stop after the second.
  wait_for_run([&] { return shell.window_calls().size() >= 5; });
  ASSERT_EQ(programs.runs("ravo-screencapture").size(), 1u);
  // Main is shown twice, first as one of the restored windows and then again to present the
  // editor.
  EXPECT_EQ(shell.window_calls(),
            (Calls{"hide shown main,settings", "show main", "show settings", "show main", "focus main"}));
  EXPECT_EQ(shell.events().size(), 1u);
}

TEST_F(TrayCaptureTest, FullscreenUsesTheMainDisplayArguments) {
  shell.windows.insert("main");
  programs.add("ravo-screencapture",
               programs.record_args("ravo-screencapture") + "\nfor last; do :; done\necho png > \"$last\"");
  start_tray_capture(gate, TrayCaptureKind::fullscreen);
  wait_for_run([&] { return shown(); });
  auto runs = programs.runs("ravo-screencapture");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ((Calls{runs[0][0], runs[0][1]}), (Calls{"-m", "-x"}));
  EXPECT_EQ(shell.events().size(), 1u);
}

TEST_F(TrayCaptureTest, WindowAndDelayedCapturesGiveTheToolTheirArguments) {
  shell.windows.insert("main");
  programs.add("ravo-screencapture",
               programs.record_args("ravo-screencapture") + "\nfor last; do :; done\necho png > \"$last\"");
  // A delay puts "-T" and the seconds ahead of the usual arguments; a delay of 0 adds nothing. For
  // a region after 3 seconds that gives -T 3 -i -s, followed by the path.
  const struct {
    TrayCaptureKind kind;
    std::uint32_t delay;
    Calls before_path;
  } cases[] = {
      {TrayCaptureKind::window, 0, {"-i", "-w"}},
      {TrayCaptureKind::window, 5, {"-T", "5", "-i", "-w"}},
      {TrayCaptureKind::region, 3, {"-T", "3", "-i", "-s"}},
      {TrayCaptureKind::fullscreen, 10, {"-T", "10", "-m", "-x"}},
  };
  for (const auto& c : cases) {
    // Without this the record of the previous case would end the wait at once and the run count
    // would exceed one.
    fs::remove(home.root() / "bin" / "ravo-screencapture.runs");
    // All cases share one shell whose events pile up, so the wait looks for growth past this
    // count.
    const auto events_before = shell.events().size();
    start_tray_capture(gate, c.kind, c.delay);
    wait_for_run([&] { return shell.events().size() > events_before; });
    auto runs = programs.runs("ravo-screencapture");
    ASSERT_EQ(runs.size(), 1u);
    // The last argument is the output path, which the event check below compares separately.
    EXPECT_EQ(Calls(runs[0].begin(), runs[0].end() - 1), c.before_path);
    ASSERT_EQ(shell.events().size(), events_before + 1);
    EXPECT_EQ(shell.events().back(), (std::pair<std::string, Json>{"open-editor", runs[0].back()}));
  }
}

TEST_F(TrayCaptureTest, CancelledOrFailedCapturesSendNothing) {
  shell.windows.insert("main");
  // Neither script writes a file. "exit 0" covers a tool that reports success and still leaves
  // nothing behind, so the exit code alone must not open the editor.
  for (const std::string& outcome : {std::string("exit 1"), std::string("exit 0")}) {
    fs::remove(home.root() / "bin" / "ravo-screencapture.runs");
    programs.add("ravo-screencapture", programs.record_args("ravo-screencapture") + "\n" + outcome);
    start_tray_capture(gate, TrayCaptureKind::region);
    wait_for_run();
    // Proves the tool did run; otherwise the empty lists below would also pass for a capture that
    // never started.
    ASSERT_EQ(programs.runs("ravo-screencapture").size(), 1u) << outcome;
    EXPECT_TRUE(shell.events().empty()) << outcome;
    EXPECT_TRUE(shell.window_calls().empty()) << outcome;
  }
}

TEST_F(TrayCaptureTest, ACaptureEndingAfterShutdownLeavesTheShellAlone) {
  shell.windows.insert("main");
  const fs::path release = home.root() / "release";
  // The tool waits until the test lets it finish, as a user still selecting would.
  programs.add("ravo-screencapture",
               programs.record_args("ravo-screencapture") + "\nwhile [ ! -e '" + release.string() +
                   "' ]; do sleep 0.05; done\nfor last; do :; done\necho png > \"$last\"");
  start_tray_capture(gate, TrayCaptureKind::fullscreen);
  // Returns with the tool started but still looping, since the release file does not exist yet.
  wait_for_run();
  // The gate has to close before the release file is written. In the other order the capture could
  // finish while the gate is open and reach the shell.
  gate->close();
  testing::write_file(release, "");
  auto runs = programs.runs("ravo-screencapture");
  ASSERT_EQ(runs.size(), 1u);
  for (int i = 0; i < 500 && !fs::exists(runs[0].back()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The file appears before the tool has quite ended, so this leaves the capture thread time to
  // act on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Shows that the capture did produce its file, so the silence checked next comes from the closed
  // gate.
  EXPECT_TRUE(fs::exists(runs[0].back()));
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(shell.window_calls().empty());
}

// No window is added to the shell here, so a successful capture has no main window to open the
// editor in.
TEST_F(TrayCaptureTest, WithoutTheMainWindowTheFileStaysAndNothingIsSent) {
  programs.add("ravo-screencapture",
               programs.record_args("ravo-screencapture") + "\nfor last; do :; done\necho png > \"$last\"");
  start_tray_capture(gate, TrayCaptureKind::fullscreen);
  wait_for_run();
  auto runs = programs.runs("ravo-screencapture");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(fs::exists(runs[0].back()));
  EXPECT_TRUE(shell.events().empty());
}

// The region's text goes to the clipboard and a notification; the editor does not open.
TEST_F(TrayCaptureTest, RegionTextCopiesTheTextInsteadOfOpeningTheEditor) {
  shell.windows.insert("main");
  // Text recognition needs a real picture, so the fake tool copies this rendered one to the output
  // path.
  const fs::path shot = home.root() / "words.png";
  testing::render_text(shot, "Copy these words", 16);
  programs.add("notify-send", programs.record_args("notify-send"));
  programs.add("ravo-screencapture", programs.record_args("ravo-screencapture") +
                                         "\nfor last; do :; done\ncp '" + shot.string() + "' \"$last\"");
  start_tray_capture(gate, TrayCaptureKind::region_text);
  // Only covers the tool's run; recognition is awaited separately through the notification, for up
  // to about 30 seconds.
  wait_for_run();
  // Loading the language models alone takes a while on a busy machine.
  for (int i = 0; i < 600 && programs.runs("notify-send").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto runs = programs.runs("ravo-screencapture");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ((Calls{runs[0][0], runs[0][1]}), (Calls{"-i", "-s"}));
  auto copied = shell.clipboard();
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_GE(testing::characters_right("Copy these words", copied[0]), 0.95) << copied[0];
  auto notes = programs.runs("notify-send");
  ASSERT_EQ(notes.size(), 1u);
  // Compared with the copied text and not with the rendered words, so a misread letter that the
  // 0.95 above tolerates does not fail here as well.
  EXPECT_EQ(notes[0].back(), first_text_line(copied[0]));
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(shell.window_calls().empty());
}

}  // namespace
}  // namespace ravo
