#include <gtest/gtest.h>

#include <filesystem>

#include "command_runner.h"
#include "describe.h"
#include "platform/autostart.h"
#include "storage/config.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::CommandRunner;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

Json ui_settings() {
  // What the settings window sends: the stored keys plus keys of its own.
  Json settings = to_json(AppSettings{});
  settings["theme"] = "dark";
  settings["hotkeys"] = {{"screenshot_region", "CommandOrControl+Shift+4"}};
  settings["video_quality"] = "high";
  return settings;
}

class SettingsCommandsTest : public ::testing::Test {
 protected:
  TempHome home;
  CommandRunner runner;
  fs::path config_file() const { return home.config_dir() / "config.json"; }
};

TEST_F(SettingsCommandsTest, GetSettingsWithoutAFileAnswersDefaultsAndCreatesNothing) {
  auto result = runner.call("get_settings", {{"unused", 1}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->dump(), to_json(AppSettings{}).dump());
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(SettingsCommandsTest, SaveThenGetAnswersTheWholeRecord) {
  Json sent = ui_settings();
  sent["editor_defaults"] = {{"tool", "arrow"}, {"line_width", 3}, {"colours", {"#ff0000", nullptr}}};
  ASSERT_EQ(runner.call("save_settings", {{"settings", sent}}), Json(true));
  auto stored = runner.call("get_settings");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->dump(), sent.dump());
  // In the file the page's keys follow the core's, nested records indented like the rest.
  EXPECT_NE(read_file(config_file())
                .find("    \"show_in_taskbar\": false,\n    \"hotkeys\": {\n"
                      "      \"screenshot_region\": \"CommandOrControl+Shift+4\"\n    },\n"
                      "    \"video_quality\": \"high\",\n"),
            std::string::npos)
      << read_file(config_file());
}

TEST_F(SettingsCommandsTest, TheCoresKeysComeFirstWhateverTheOrderSent) {
  const Json usual = ui_settings();
  Json sent = Json::object();
  sent["hotkeys"] = {{"video_start", "Alt+V"}};
  for (auto it = usual.rbegin(); it != usual.rend(); ++it) {
    if (it.key() != "hotkeys") sent[it.key()] = it.value();
  }
  ASSERT_EQ(runner.call("save_settings", {{"settings", sent}}), Json(true));
  AppSettings core_keys;
  core_keys.theme = "dark";
  Json expected = to_json(core_keys);
  expected["hotkeys"] = {{"video_start", "Alt+V"}};
  expected["video_quality"] = "high";
  EXPECT_EQ(runner.call("get_settings")->dump(), expected.dump());
}

TEST_F(SettingsCommandsTest, ASuccessfulSaveAnnouncesTheSavedRecord) {
  Json sent = ui_settings();
  sent.erase("show_in_taskbar");
  ASSERT_EQ(runner.call("save_settings", {{"settings", sent}}), Json(true));
  const auto stored = runner.call("get_settings");
  EXPECT_EQ(runner.shell.events(), (std::vector<std::pair<std::string, Json>>{{"settings-saved", *stored}}));
  EXPECT_EQ((*stored)["show_in_taskbar"], false);

  // A refused record and a failed write announce nothing.
  Json lacking = ui_settings();
  lacking.erase("theme");
  EXPECT_FALSE(runner.call("save_settings", {{"settings", lacking}}));
  fs::remove(config_file());
  fs::create_directories(config_file());
  EXPECT_FALSE(runner.call("save_settings", {{"settings", ui_settings()}}));
  EXPECT_EQ(runner.shell.events().size(), 1u);
}

TEST_F(SettingsCommandsTest, ASaveRebuildsTheTrayMenuInTheSavedLanguageWithTheSavedKeys) {
  Json sent = ui_settings();
  sent["language"] = "en";
  sent["hotkeys"] = {{"screenshot_region", "Alt+R"}};
  ASSERT_EQ(runner.call("save_settings", {{"settings", sent}}), Json(true));
  sent["language"] = "ru";
  ASSERT_EQ(runner.call("save_settings", {{"settings", sent}}), Json(true));
  // A refused record changes no menu.
  sent.erase("theme");
  EXPECT_FALSE(runner.call("save_settings", {{"settings", sent}}));

  const auto menus = runner.shell.tray_menus();
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].front().text, "Capture region");
  EXPECT_EQ(menus[0].front().accelerator, "Alt+R");
  EXPECT_EQ(menus[0].back().text, "Quit");
  EXPECT_EQ(menus[1].front().text, "Снимок области");
  EXPECT_EQ(menus[1].back().text, "Выйти");
}

TEST_F(SettingsCommandsTest, SaveKeepsTheStoredToken) {
  AppConfig signed_in;
  signed_in.auth_token = "token-1";
  ASSERT_TRUE(AppConfig::save(signed_in));
  ASSERT_EQ(runner.call("save_settings", {{"settings", ui_settings()}}), Json(true));
  EXPECT_EQ(AppConfig::load()->auth_token, "token-1");
}

TEST_F(SettingsCommandsTest, SettingsWithoutShowInTaskbarAreStoredWithFalse) {
  Json settings = ui_settings();
  settings.erase("show_in_taskbar");
  ASSERT_EQ(runner.call("save_settings", {{"settings", settings}}), Json(true));
  // Written with the core's keys, before the page's own.
  EXPECT_NE(read_file(config_file()).find("    \"show_in_taskbar\": false,\n    \"hotkeys\": {"),
            std::string::npos)
      << read_file(config_file());
}

struct RejectedSave {
  const char* name;
  Json args;
  std::string error;
};

class SettingsRejectTest : public SettingsCommandsTest, public ::testing::WithParamInterface<RejectedSave> {};

TEST_P(SettingsRejectTest, NothingIsWritten) {
  EXPECT_EQ(testing::describe(runner.call("save_settings", GetParam().args)), "error: " + GetParam().error);
  EXPECT_FALSE(fs::exists(config_file()));
}

Json settings_with(const std::string& key, Json value) {
  Json s = ui_settings();
  if (value.is_discarded()) {
    s.erase(key);
  } else {
    s[key] = std::move(value);
  }
  return Json{{"settings", s}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRejectTest,
    ::testing::Values(
        RejectedSave{
            "no_settings_key", Json::object(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required "
            "key settings"},
        RejectedSave{"lacks_image_quality", settings_with("image_quality", Json(Json::value_t::discarded)),
                     "invalid args `settings` for command `save_settings`: missing field `image_quality`"},
        RejectedSave{
            "lacks_copy_link", settings_with("copy_link_to_clipboard", Json(Json::value_t::discarded)),
            "invalid args `settings` for command `save_settings`: missing field `copy_link_to_clipboard`"},
        RejectedSave{
            "quality_256", settings_with("image_quality", 256),
            "invalid args `settings` for command `save_settings`: invalid value: integer `256`, expected u8"},
        RejectedSave{
            "quality_negative", settings_with("image_quality", -1),
            "invalid args `settings` for command `save_settings`: invalid value: integer `-1`, expected u8"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record whose compact JSON is exactly `size` bytes: the UI's settings with a long key of its own.
Json settings_of_size(std::size_t size) {
  Json settings = ui_settings();
  settings["notes"] = "";
  const std::size_t base = settings.dump().size();  // key order does not change the size
  settings["notes"] = std::string(size - base, 'n');
  return settings;
}

TEST_F(SettingsCommandsTest, ARecordOver256KiBIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(runner.call("save_settings", {{"settings", ui_settings()}}), Json(true));
  const std::string saved = read_file(config_file());

  const struct {
    const char* name;
    std::size_t size;
    bool accepted;
  } rows[] = {
      {"at_the_limit", 256 * 1024, true},
      {"one_byte_over", 256 * 1024 + 1, false},
      {"a_megabyte", 1024 * 1024, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto answer = runner.call("save_settings", {{"settings", settings_of_size(row.size)}});
    if (row.accepted) {
      EXPECT_EQ(answer, Json(true));
      EXPECT_GT(read_file(config_file()).size(), 256u * 1024);
      // Back to the small record for the rows that follow.
      ASSERT_EQ(runner.call("save_settings", {{"settings", ui_settings()}}), Json(true));
      continue;
    }
    EXPECT_EQ(testing::describe(answer), "error: Settings not saved: the record is " +
                                             std::to_string(row.size) +
                                             " bytes, more than the 256 KiB allowed");
    EXPECT_EQ(read_file(config_file()), saved);
  }
}

TEST_F(SettingsCommandsTest, CorruptFileGivesDefaultsAndIsReplacedOnSave) {
  write_file(config_file(), "{\"auth_token\": \"secret\", \"settings\": ");
  EXPECT_EQ(runner.call("get_settings")->dump(), to_json(AppSettings{}).dump());
  ASSERT_EQ(runner.call("save_settings", {{"settings", ui_settings()}}), Json(true));
  std::string text = read_file(config_file());
  EXPECT_EQ(text.rfind("{\n  \"auth_token\": null,\n  \"settings\": {\n    \"auto_start\": false,", 0), 0u)
      << text;
}

TEST_F(SettingsCommandsTest, UnwritableFileIsACommandError) {
  fs::create_directories(config_file());  // a directory where the file should be
  auto result = runner.call("save_settings", {{"settings", ui_settings()}});
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

TEST_F(SettingsCommandsTest, TwoSavesInARowKeepTheSecond) {
  Json first = ui_settings();
  first["language"] = "en";
  Json second = ui_settings();
  second["language"] = "de";
  EXPECT_EQ(runner.call("save_settings", {{"settings", first}}), Json(true));
  EXPECT_EQ(runner.call("save_settings", {{"settings", second}}), Json(true));
  EXPECT_EQ(AppConfig::load()->settings.language, "de");
}

TEST_F(SettingsCommandsTest, AutoStartSwitchesTheLoginEntry) {
  const fs::path entry = home.root() / "config" / "autostart" / "ravo.desktop";
  Json on = ui_settings();
  on["auto_start"] = true;
  ASSERT_EQ(runner.call("save_settings", {{"settings", on}}), Json(true));
  auto program = autostart::running_executable();
  ASSERT_TRUE(program);
  EXPECT_NE(read_file(entry).find("\nExec=" + *autostart::exec_value(*program) + "\n"), std::string::npos);

  ASSERT_EQ(runner.call("save_settings", {{"settings", ui_settings()}}), Json(true));
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(SettingsCommandsTest, AnEntryThatCannotBeWrittenDoesNotUndoTheSave) {
  write_file(home.root() / "config" / "autostart", "a file where the folder should be");
  Json on = ui_settings();
  on["auto_start"] = true;
  EXPECT_EQ(runner.call("save_settings", {{"settings", on}}), Json(true));
  EXPECT_TRUE(AppConfig::load()->settings.auto_start);
  EXPECT_EQ(runner.shell.events().size(), 1u);
}

TEST_F(SettingsCommandsTest, SkipTaskbarActsOnlyWhenTheMainWindowExists) {
  EXPECT_EQ(runner.call("set_skip_taskbar", {{"skip", true}}), Json(nullptr));
  EXPECT_TRUE(runner.shell.policies().empty());

  runner.shell.windows.insert("main");
  EXPECT_EQ(runner.call("set_skip_taskbar", {{"skip", true}}), Json(nullptr));
  EXPECT_EQ(runner.call("set_skip_taskbar", {{"skip", false}}), Json(nullptr));
  EXPECT_EQ(runner.shell.policies(), (std::vector{ActivationPolicy::accessory, ActivationPolicy::regular}));
  EXPECT_FALSE(fs::exists(config_file()));

  EXPECT_FALSE(runner.call("set_skip_taskbar", {{"skip", "yes"}}));
}

}  // namespace
}  // namespace ravo
