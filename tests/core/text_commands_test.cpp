/*
 * Calls the recognize_text command on pictures of rendered text and checks what comes out of it:
 * the JSON answer, the fake shell's clipboard and the arguments recorded by a notify-send script.
 * Tests that need other settings save an AppConfig before the call. Notifications arrive on their
 * own time, so tests that expect one poll for it, and tests that expect none wait a fixed time
 * before looking.
 */
#include "commands/text_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_runner.h"
#include "fake_program.h"
#include "rendered_text.h"
#include "storage/config.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using testing::characters_right;
using testing::render_text;

// notify-send is started and not waited for: its record shows up a moment after the answer.
std::vector<std::vector<std::string>> notifications(const testing::FakePrograms& programs,
                                                    std::size_t expected) {
  // Up to 100 rounds of 50 ms, about 5 seconds, ending as soon as enough runs are recorded. On
  // timeout it returns what there is, so callers check the size before indexing.
  for (int i = 0; i < 100 && programs.runs("notify-send").size() < expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return programs.runs("notify-send");
}

class RecognizeTextCommand : public ::testing::Test {
 protected:
  // home_ is declared before programs_, so its root exists when the folder for the scripts is
  // built from it.
  RecognizeTextCommand() : programs_(home_.root() / "bin") {
    programs_.add("notify-send", programs_.record_args("notify-send"));
  }

  // The counter gives each picture its own file, shot1.png, shot2.png and so on, so a later
  // picture does not overwrite an earlier one.
  fs::path picture(const std::string& text, int width = 0, int height = 0) {
    const fs::path path = home_.root() / ("shot" + std::to_string(++pictures_) + ".png");
    render_text(path, text, 16, width, height);
    return path;
  }

  testing::TempHome home_;
  testing::FakePrograms programs_;
  testing::CommandRunner runner_;
  int pictures_ = 0;
};

TEST_F(RecognizeTextCommand, CopiesTheTextAndNotifiesItsFirstLine) {
  const std::string original = "Meeting notes & plans\nsecond line of the page";
  auto result = runner_.call("recognize_text", {{"path", picture(original).string()}});
  ASSERT_TRUE(result) << result.error();
  const std::string text = result->at("text").get<std::string>();
  EXPECT_GE(characters_right(original, text), 0.95) << text;
  // Compared with the answer's text, not with the original: recognition may miss a few characters,
  // but the copy must be exact and made once.
  EXPECT_EQ(runner_.shell.clipboard(), std::vector<std::string>{text});

  auto shown = notifications(programs_, 1);
  ASSERT_EQ(shown.size(), 1u);
  // The default language is Russian; the body is markup, so "&" arrives escaped.
  ASSERT_GE(shown[0].size(), 2u);
  // Title and body are counted from the end, so options placed before them do not matter.
  EXPECT_EQ(shown[0][shown[0].size() - 2], "Текст скопирован");
  EXPECT_EQ(shown[0].back(), "Meeting notes &amp; plans");
}

TEST_F(RecognizeTextCommand, SaysSoWhenNothingIsRecognized) {
  AppConfig config;
  config.settings.language = "en";
  ASSERT_TRUE(AppConfig::save(config));
  auto result = runner_.call("recognize_text", {{"path", picture(" ", 400, 200).string()}});
  ASSERT_TRUE(result) << result.error();
  // Finding no text is a success with an empty string. The clipboard stays untouched, and the user
  // is still told.
  EXPECT_EQ(*result, Json({{"text", ""}}));
  EXPECT_TRUE(runner_.shell.clipboard().empty());
  auto shown = notifications(programs_, 1);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_GE(shown[0].size(), 2u);
  EXPECT_EQ(shown[0][shown[0].size() - 2], "No text recognized");
}

TEST_F(RecognizeTextCommand, RectPicksOnePartOfThePicture) {
  // The blank lines push the second phrase into the lower half; the box below covers y 200 to 400
  // of this 400-pixel-high picture.
  const fs::path path = picture("Top words here\n\n\n\n\n\n\n\nBottom words there", 700, 400);
  auto result = runner_.call(
      "recognize_text",
      {{"path", path.string()}, {"rect", {{"x", 0}, {"y", 200}, {"width", 700}, {"height", 200}}}});
  ASSERT_TRUE(result) << result.error();
  const std::string text = result->at("text").get<std::string>();
  EXPECT_GE(characters_right("Bottom words there", text), 0.95) << text;
  EXPECT_EQ(text.find("Top"), std::string::npos) << text;
}

TEST_F(RecognizeTextCommand, NotificationsOffStillCopies) {
  AppConfig config;
  config.settings.show_notifications = false;
  ASSERT_TRUE(AppConfig::save(config));
  auto result = runner_.call("recognize_text", {{"path", picture("Quiet please").string()}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(runner_.shell.clipboard().size(), 1u);
  // Give a notification that should not come the time one would take to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(programs_.runs("notify-send").empty());
}

TEST_F(RecognizeTextCommand, FailuresAnswerAnErrorAndTouchNothing) {
  const fs::path text_file = home_.root() / "notes.png";
  // The file exists and is named .png, but its content is no image, so it must give the same
  // opening words as a missing file.
  testing::write_file(text_file, "not a picture");
  struct Case {
    const char* name;
    Json args;
    const char* error_start;
  };
  // The last case names x.png, which the test never creates, yet expects the complaint about rect:
  // the arguments are checked before the file is opened.
  const Case cases[] = {
      {"missing file", {{"path", (home_.root() / "absent.png").string()}}, "Failed to open image: "},
      {"not an image", {{"path", text_file.string()}}, "Failed to open image: "},
      {"box outside",
       {{"path", picture("Words").string()},
        {"rect", {{"x", 5000}, {"y", 0}, {"width", 10}, {"height", 10}}}},
       "The area Region { x: 5000, y: 0, width: 10, height: 10 } lies outside the image"},
      {"no path", Json::object(), "invalid args `path` for command `recognize_text`"},
      {"rect without height",
       {{"path", "x.png"}, {"rect", {{"x", 0}, {"y", 0}, {"width", 10}}}},
       "invalid args `rect` for command `recognize_text`"},
  };
  for (const Case& c : cases) {
    auto result = runner_.call("recognize_text", c.args);
    // The streamed part is evaluated only when the assertion fails, so dump() runs only if there
    // is a value.
    ASSERT_FALSE(result) << c.name << ": " << result->dump();
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
  }
  // Checked after the loop, so one wait covers all the cases.
  EXPECT_TRUE(runner_.shell.clipboard().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(programs_.runs("notify-send").empty());
}

}  // namespace
}  // namespace ravo
