#include "command_line.h"

#include <gtest/gtest.h>

namespace ravo::capture_tool {
namespace {

struct Accepted {
  std::vector<std::string> args;
  Mode mode;
  std::string output;
};

class AcceptedCommandLineTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLineTest, ServesTheCoresCommandLines) {
  auto line = parse_command_line(GetParam().args);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->mode, GetParam().mode);
  EXPECT_EQ(line->output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLineTest,
    ::testing::Values(Accepted{{"-i", "-s", "/c/a b.png"}, Mode::interactive, "/c/a b.png"},
                      Accepted{{"-m", "-x", "/c/m.png"}, Mode::main_display, "/c/m.png"},
                      Accepted{{"-c", "-x"}, Mode::capture_test, ""},
                      // Options may come in any order or together, as macOS allows.
                      Accepted{{"-is", "/c/a.png"}, Mode::interactive, "/c/a.png"},
                      Accepted{{"/c/m.png", "-x", "-m"}, Mode::main_display, "/c/m.png"},
                      Accepted{{"-xc"}, Mode::capture_test, ""}));

class RejectedCommandLineTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RejectedCommandLineTest, IsAUsageError) { EXPECT_FALSE(parse_command_line(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Cases, RejectedCommandLineTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-i", "-s"},
                                           std::vector<std::string>{"-m", "-x"},
                                           std::vector<std::string>{"-i", "-s", "a.png", "b.png"},
                                           std::vector<std::string>{"-c", "-x", "a.png"},
                                           std::vector<std::string>{"-i", "-m", "a.png"},
                                           std::vector<std::string>{"-m", "-s", "a.png"},
                                           std::vector<std::string>{"-i", "-s", "-t", "a.png"},
                                           std::vector<std::string>{"-i", "-s", ""}));

}  // namespace
}  // namespace ravo::capture_tool
