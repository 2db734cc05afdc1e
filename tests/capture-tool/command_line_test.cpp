/*
 * Feeds argument lists to `parse_command_line` and checks both sides of its contract. The accepted
 * table compares the mode, output path and delay of each parsed result, while the rejected table
 * asks only that the result tests false, so no error text is pinned. Both suites are
 * parameterised, so a new rule is covered by adding a row to the matching table.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace ravo::capture_tool {
namespace {

// Aggregate-initialised by the rows below, so the order of the fields is the order of the values
// in each row.
struct Accepted {
  std::vector<std::string> args;
  Mode mode;
  std::string output;
  // Rows without a fourth value expect 0, so they also check that no delay is set when `-T` is
  // absent.
  int delay_seconds = 0;
};

class AcceptedCommandLineTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLineTest, ServesTheCoresCommandLines) {
  auto line = parse_command_line(GetParam().args);
  // Stops the case here on a refused line, since the checks below dereference the result.
  ASSERT_TRUE(line);
  EXPECT_EQ(line->mode, GetParam().mode);
  EXPECT_EQ(line->output, GetParam().output);
  EXPECT_EQ(line->delay_seconds, GetParam().delay_seconds);
}

// Letters may share one word, and `-T` takes its number from the rest of its word or from the
// next: `-T10` gives 10, and `-xT` followed by `5` gives 5. The delay's bounds, 0 and 600, are
// both accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLineTest,
    ::testing::Values(Accepted{{"-i", "-s", "/c/a b.png"}, Mode::interactive, "/c/a b.png"},
                      Accepted{{"-m", "-x", "/c/m.png"}, Mode::main_display, "/c/m.png"},
                      Accepted{{"-c", "-x"}, Mode::capture_test, ""},
                      // Options may come in any order or together, as macOS allows.
                      Accepted{{"-is", "/c/a.png"}, Mode::interactive, "/c/a.png"},
                      Accepted{{"/c/m.png", "-x", "-m"}, Mode::main_display, "/c/m.png"},
                      Accepted{{"-xc"}, Mode::capture_test, ""},
                      Accepted{{"-i", "-w", "/c/w.png"}, Mode::interactive_window, "/c/w.png"},
                      Accepted{{"-wi", "/c/w.png"}, Mode::interactive_window, "/c/w.png"},
                      Accepted{{"-w", "-x", "/c/w.png"}, Mode::active_window, "/c/w.png"},
                      // The delay's seconds in the same word or the next, with any mode.
                      Accepted{{"-m", "-T", "3", "-x", "/c/m.png"}, Mode::main_display, "/c/m.png", 3},
                      Accepted{{"-T10", "-i", "-s", "/c/a.png"}, Mode::interactive, "/c/a.png", 10},
                      Accepted{{"-xT", "5", "-w", "/c/w.png"}, Mode::active_window, "/c/w.png", 5},
                      Accepted{{"-c", "-T", "0"}, Mode::capture_test, "", 0},
                      Accepted{{"-m", "-T", "600", "/c/m.png"}, Mode::main_display, "/c/m.png", 600}));

class RejectedCommandLineTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RejectedCommandLineTest, IsAUsageError) { EXPECT_FALSE(parse_command_line(GetParam())); }

// Most rows sit one step from an accepted line: 601 is just past the longest delay of 600, and `-c
// -x` becomes an error once a file follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLineTest,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"-i", "-s"},
        std::vector<std::string>{"-m", "-x"}, std::vector<std::string>{"-i", "-s", "a.png", "b.png"},
        std::vector<std::string>{"-c", "-x", "a.png"}, std::vector<std::string>{"-i", "-m", "a.png"},
        std::vector<std::string>{"-m", "-s", "a.png"}, std::vector<std::string>{"-i", "-s", "-t", "a.png"},
        std::vector<std::string>{"-i", "-s", ""},
        // A window is neither the main display nor a region.
        std::vector<std::string>{"-w", "-m", "a.png"}, std::vector<std::string>{"-i", "-s", "-w", "a.png"},
        std::vector<std::string>{"-c", "-w"}, std::vector<std::string>{"-w"},
        // A delay needs whole seconds, once, within the limit.
        std::vector<std::string>{"-m", "a.png", "-T"}, std::vector<std::string>{"-m", "-T", "-1", "a.png"},
        std::vector<std::string>{"-m", "-T", "1.5", "a.png"},
        std::vector<std::string>{"-m", "-T", "601", "a.png"},
        std::vector<std::string>{"-m", "-T", "x", "a.png"},
        std::vector<std::string>{"-m", "-T1", "-T2", "a.png"}));

}  // namespace
}  // namespace ravo::capture_tool
