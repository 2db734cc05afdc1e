/*
 * Checks the capture tool wrapper: the argument lists it builds, and how the tool's exit becomes
 * an outcome. The first test compares lists and starts nothing. The fixture tests put a shell
 * script named ravo-screencapture in a temporary home, call the wrapper, and in several cases read
 * back the arguments the script recorded; one test leaves the script out. The parameterized suites
 * reuse that fixture and vary the script body and the expected outcome.
 */
#include "capture/system_capture_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_program.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(CaptureToolCommandLinesTest, AreTheThreeFixedOnes) {
  EXPECT_EQ(capture_tool::interactive_selection_args("/cache/ravo/a b.png"),
            (Strings{"-i", "-s", "/cache/ravo/a b.png"}));
  EXPECT_EQ(capture_tool::main_display_args("/cache/ravo/c.png"), (Strings{"-m", "-x", "/cache/ravo/c.png"}));
  EXPECT_EQ(capture_tool::capture_test_args(), (Strings{"-c", "-x"}));
  EXPECT_EQ(capture_tool::window_pick_args("/cache/ravo/w.png"), (Strings{"-i", "-w", "/cache/ravo/w.png"}));
  EXPECT_EQ(capture_tool::active_window_args("/cache/ravo/w.png"),
            (Strings{"-w", "-x", "/cache/ravo/w.png"}));
  // A delay goes in front as -T and the number; a delay of 0 must leave the list unchanged, with
  // no "-T 0".
  EXPECT_EQ(capture_tool::delayed({"-m", "-x", "/c/m.png"}, 10),
            (Strings{"-T", "10", "-m", "-x", "/c/m.png"}));
  EXPECT_EQ(capture_tool::delayed({"-m", "-x", "/c/m.png"}, 0), (Strings{"-m", "-x", "/c/m.png"}));
  EXPECT_STREQ(capture_tool::program_name(), "ravo-screencapture");
}

class CaptureToolRunTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Must stay below home: members are initialized in declaration order, and this folder and output
  // are both built from home.root().
  testing::FakePrograms programs{home.root() / "bin"};
  fs::path output = home.root() / "shot.png";

  // Recording comes before the body, so the run is on record even when the body exits or kills the
  // script.
  void install(const std::string& body) {
    programs.add("ravo-screencapture", programs.record_args("ravo-screencapture") + "\n" + body);
  }
};

TEST_F(CaptureToolRunTest, TheToolIsFoundOnThePathAndGetsItsArgumentsAsGiven) {
  install("exit 0");
  EXPECT_EQ(capture_tool::locate_program(), home.root() / "bin" / "ravo-screencapture");
  // The space, the quotes and $HOME would be split or expanded if a shell saw them; the recorded
  // argument must equal this string exactly.
  auto status = capture_tool::run({"-i", "-s", "/a path/with 'quotes' $HOME.png"});
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->success());
  EXPECT_EQ(programs.runs("ravo-screencapture"),
            (std::vector<Strings>{{"-i", "-s", "/a path/with 'quotes' $HOME.png"}}));
}

TEST_F(CaptureToolRunTest, AMissingToolCannotBeStarted) {
  // Only the test's own folder on PATH: an installed copy of the tool must not be found here.
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (home.root() / "bin").c_str(), 1);
  // Puts PATH back however the test ends, since later tests in the process look programs up there.
  // It refers to saved_path, which is declared earlier and so outlives it.
  struct RestorePath {
    const std::string& path;
    ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
  } restore{saved_path};
  // With no match the bare name comes back, not an empty path. The failure shows only on starting,
  // and a selection then counts as failed, not as cancelled.
  EXPECT_EQ(capture_tool::locate_program(), fs::path("ravo-screencapture"));
  EXPECT_FALSE(capture_tool::run(capture_tool::capture_test_args()));
  EXPECT_EQ(capture_tool::select_region(output), capture_tool::Selection::failed);
  EXPECT_FALSE(capture_tool::capture_main_display(output));
  EXPECT_FALSE(capture_tool::screen_capture_permitted());
}

TEST_F(CaptureToolRunTest, OutputIsDrainedSoAChattyToolCannotBlock) {
  // Far more than a pipe holds, on both streams.
  install("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 0");
  EXPECT_TRUE(capture_tool::screen_capture_permitted());
}

// One body serves both calls of the test, because each passes two flags before the path, which
// makes the path $3.
struct SelectionCase {
  const char* name;
  const char* body;  // $3 is the output path
  capture_tool::Selection outcome;
};

class SelectionOutcomeTest : public CaptureToolRunTest,
                             public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionOutcomeTest, NeedsStatusZeroAndTheFile) {
  install(GetParam().body);
  EXPECT_EQ(capture_tool::select_region(output), GetParam().outcome);
  // The second call must start without the file the first may have left, so that "captured" is
  // earned by its own run.
  fs::remove(output);
  // A window is judged the same way.
  EXPECT_EQ(capture_tool::capture_window(output, false), GetParam().outcome);
  EXPECT_EQ(programs.runs("ravo-screencapture"),
            (std::vector<Strings>{{"-i", "-s", output.string()}, {"-i", "-w", output.string()}}));
}

// Status 0 without a file and status 1 both mean cancelled. Status 2 is a failure although the
// file was written, and so is death by a signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionOutcomeTest,
    ::testing::Values(SelectionCase{"written", "printf png > \"$3\"; exit 0",
                                    capture_tool::Selection::captured},
                      SelectionCase{"status_zero_without_file", "exit 0", capture_tool::Selection::cancelled},
                      SelectionCase{"escape", "exit 1", capture_tool::Selection::cancelled},
                      SelectionCase{"file_but_failure_status", "printf png > \"$3\"; exit 2",
                                    capture_tool::Selection::failed},
                      SelectionCase{"killed", "kill -9 $$", capture_tool::Selection::failed}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* body;
  bool succeeds;
};

class StatusOnlyTest : public CaptureToolRunTest, public ::testing::WithParamInterface<StatusCase> {};

// None of these bodies writes a file, yet "exit 0" must give true: unlike a selection, the main
// display capture does not depend on the file here.
TEST_P(StatusOnlyTest, MainDisplayAndPermissionTestGoByTheExitStatus) {
  install(GetParam().body);
  EXPECT_EQ(capture_tool::capture_main_display(output), GetParam().succeeds);
  EXPECT_EQ(capture_tool::screen_capture_permitted(), GetParam().succeeds);
  EXPECT_EQ(programs.runs("ravo-screencapture"),
            (std::vector<Strings>{{"-m", "-x", output.string()}, {"-c", "-x"}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusOnlyTest,
                         ::testing::Values(StatusCase{"exit 0", true}, StatusCase{"exit 1", false},
                                           StatusCase{"exit 2", false}, StatusCase{"kill -TERM $$", false}));

}  // namespace
}  // namespace ravo
