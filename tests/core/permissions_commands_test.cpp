/*
 * Runs the permission commands through a CommandRunner, with fake programs that record their
 * arguments in place of the real ones. The check command is judged by how the screen capture tool
 * ends, the request command by its answer and by the openers it leaves alone. The last test covers
 * the mapping from permission type to settings address directly, without running a command.
 */
#include "commands/permissions_commands.h"

#include <gtest/gtest.h>

#include "command_runner.h"
#include "describe.h"
#include "fake_program.h"
#include "temp_home.h"

namespace ravo {
namespace {
using testing::describe;

// home is declared before programs because members are initialised in that order and programs
// needs home.root().
class PermissionsCommandsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakePrograms programs{home.root() / "bin"};
  testing::CommandRunner runner;

  // The recording part comes before body, so a run is logged even when body exits with an error or
  // kills the script.
  void install_tool(const std::string& body) {
    programs.add("ravo-screencapture", programs.record_args("ravo-screencapture") + "\n" + body);
  }
};

// tool is the shell text that decides how the fake ends.
struct CheckCase {
  const char* name;
  const char* tool;  // nullptr: not installed
  bool screen_recording;
};

class CheckPermissionsTest : public PermissionsCommandsTest,
                             public ::testing::WithParamInterface<CheckCase> {};

// Accessibility, microphone and camera are reported true whatever the tool does. An argument the
// command does not know is passed along and must not disturb it.
TEST_P(CheckPermissionsTest, OnlyScreenRecordingIsTested) {
  if (GetParam().tool != nullptr) install_tool(GetParam().tool);
  const std::string recording = GetParam().screen_recording ? "true" : "false";
  EXPECT_EQ(describe(runner.call("check_permissions", {{"unused", 1}})),
            R"(ok: {"screen_recording":)" + recording +
                R"(,"accessibility":true,"microphone":true,"camera":true})");
  if (GetParam().tool != nullptr) {
    // Exactly one run with these two arguments is expected; a second probe would add another entry
    // and fail.
    EXPECT_EQ(programs.runs("ravo-screencapture"), (std::vector<std::vector<std::string>>{{"-c", "-x"}}));
  }
}

// "kill -SEGV $$" makes the script end by a signal instead of an exit code. That, like a tool that
// is not installed, must read as not granted and not as a command error.
INSTANTIATE_TEST_SUITE_P(Cases, CheckPermissionsTest,
                         ::testing::Values(CheckCase{"granted", "exit 0", true},
                                           CheckCase{"refused", "exit 1", false},
                                           CheckCase{"crashed", "kill -SEGV $$", false},
                                           CheckCase{"missing", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionsCommandsTest, KnownTypesAnswerTrueAndOpenNothingOnX11) {
  // X11 desktops have no privacy pages: no opener may be started for them.
  for (const char* opener : {"open", "xdg-open"}) programs.add(opener, programs.record_args(opener));
  // The answer is true although nothing is opened, so the recorded runs are what shows that no
  // opener was started.
  for (const char* type : {"screen_recording", "accessibility", "microphone", "camera"}) {
    EXPECT_EQ(describe(runner.call("request_permission", {{"permissionType", type}})), "ok: true") << type;
  }
  EXPECT_TRUE(programs.runs("open").empty());
  EXPECT_TRUE(programs.runs("xdg-open").empty());
}

// error is the text after the "error: " that describe puts in front.
struct UnknownType {
  const char* type;
  const char* error;
};

class UnknownPermissionTest : public PermissionsCommandsTest,
                              public ::testing::WithParamInterface<UnknownType> {};

TEST_P(UnknownPermissionTest, IsACommandError) {
  EXPECT_EQ(describe(runner.call("request_permission", {{"permissionType", GetParam().type}})),
            std::string("error: ") + GetParam().error);
}

// Types match exactly, without trimming or case folding, and are quoted back unchanged: " camera"
// therefore gives two spaces after the colon, and an empty type leaves the message ending in a
// space.
INSTANTIATE_TEST_SUITE_P(Cases, UnknownPermissionTest,
                         ::testing::Values(UnknownType{"network", "Unknown permission type: network"},
                                           UnknownType{"", "Unknown permission type: "},
                                           UnknownType{"Camera", "Unknown permission type: Camera"},
                                           UnknownType{" camera", "Unknown permission type:  camera"}));

// A number fails while the arguments are read, so the message names the argument and the command
// instead of an unknown type.
TEST_F(PermissionsCommandsTest, ATypeThatIsNotTextIsRejectedAsArguments) {
  EXPECT_EQ(
      describe(runner.call("request_permission", {{"permissionType", 3}})),
      "error: invalid args `permissionType` for command `request_permission`: invalid type: integer `3`, "
      "expected a string");
}

// The page name is not always the type's own: screen_recording leads to Privacy_ScreenCapture. A
// hyphen in place of the underscore is an unknown type and yields no address.
TEST(PrivacySettingsAddressTest, MapsEachTypeToItsPage) {
  const std::string base = "x-apple.systempreferences:com.apple.preference.security?Privacy_";
  EXPECT_EQ(privacy_settings_address("screen_recording"), base + "ScreenCapture");
  EXPECT_EQ(privacy_settings_address("accessibility"), base + "Accessibility");
  EXPECT_EQ(privacy_settings_address("microphone"), base + "Microphone");
  EXPECT_EQ(privacy_settings_address("camera"), base + "Camera");
  EXPECT_FALSE(privacy_settings_address("screen-recording"));
}

}  // namespace
}  // namespace ravo
