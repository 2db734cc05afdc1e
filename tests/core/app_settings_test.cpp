/*
 * Checks how settings pass between JSON and `AppSettings` through `read_app_settings` and
 * `to_json`. Keys the record knows become typed fields; the rest are carried along and written
 * back after them. Most inputs start as the written defaults, with one key removed or replaced, so
 * a rejection can be traced to that change. Expected JSON is compared as dumped text, which makes
 * key order part of the contract.
 */
#include "storage/app_settings.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

// Built from the defaults rather than spelled out, so a field added to the record and its writer
// appears in the derived inputs too.
Json full_settings() { return to_json(AppSettings{}); }

// Takes the record by value, so calls can be nested and the caller's copy stays whole.
Json without(Json value, const std::string& key) {
  value.erase(key);
  return value;
}

// Replaces the value when the key is present and adds the key otherwise, so it serves both for bad
// core values and for extra page keys.
Json with(Json value, const std::string& key, Json field) {
  value[key] = std::move(field);
  return value;
}

TEST(AppSettingsTest, DefaultsAreWrittenInRecordOrder) {
  EXPECT_EQ(to_json(AppSettings{}).dump(),
            R"({"auto_start":false,"show_notifications":true,"copy_link_to_clipboard":true,)"
            R"("hotkey_screenshot":"CommandOrControl+Shift+1","hotkey_fullscreen":"CommandOrControl+Shift+2",)"
            R"("hotkey_video":"CommandOrControl+Shift+3","image_quality":90,"storage_type":"ravo",)"
            R"("theme":"system","language":"ru","show_in_taskbar":false})");
}

// 255 is the largest image quality that fits the field; the rejected cases below continue with
// 256.
TEST(AppSettingsTest, ReadsKeysInAnyOrderAndKeepsTheOthersAsReceived) {
  Json input = Json::parse(R"({"video_quality":"high","show_in_taskbar":true,"language":"en","theme":"dark",
    "storage_type":"s3","image_quality":255,"hotkey_video":"V","hotkey_fullscreen":"F","hotkey_screenshot":"S",
    "hotkeys":{"screenshot_region":"X","video_stop":""},"copy_link_to_clipboard":false,
    "show_notifications":false,"auto_start":true,"ftp_port":21,"dropbox_token":null})");
  auto settings = read_app_settings(input);
  ASSERT_TRUE(settings) << settings.error();
  // Positional initialisation: the values follow the declaration order of the fields, and the last
  // one holds the keys the record has no field for. Reordering fields of the same type would
  // silently change what this expects.
  AppSettings expected{true, false, false, "S", "F", "V", 255, "s3", "dark", "en", true,
                       Json::parse(R"({"video_quality":"high","hotkeys":{"screenshot_region":"X","video_stop":""},
                                       "ftp_port":21,"dropbox_token":null})")};
  EXPECT_EQ(*settings, expected);
  // The core's keys first in record order, then the page's in the order they came; the page's
  // "hotkeys" record and the core's hotkey_* keys stay apart.
  EXPECT_EQ(to_json(*settings).dump(),
            R"({"auto_start":true,"show_notifications":false,"copy_link_to_clipboard":false,)"
            R"("hotkey_screenshot":"S","hotkey_fullscreen":"F","hotkey_video":"V","image_quality":255,)"
            R"("storage_type":"s3","theme":"dark","language":"en","show_in_taskbar":true,)"
            R"("video_quality":"high","hotkeys":{"screenshot_region":"X","video_stop":""},"ftp_port":21,)"
            R"("dropbox_token":null})");
}

// Goes through read, write and read again, so a loss in either direction shows up as a difference
// between the two records.
TEST(AppSettingsTest, NestedValuesSurviveAWriteAndAReadUnchanged) {
  Json input = with(full_settings(), "editor", Json::parse(R"({"tools":["arrow",{"kind":"text","size":1.5}],
    "colour":"#ff0000","nothing":null,"deep":{"b":2,"a":1}})"));
  auto first = read_app_settings(input);
  ASSERT_TRUE(first);
  auto second = read_app_settings(to_json(*first));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Comparing text also pins the order inside nested objects: `deep` must keep "b" before "a".
  EXPECT_EQ(to_json(*second)["editor"].dump(), input["editor"].dump());
}

// The one key shown here to be optional. Leaving it out gives false, yet an explicit null is still
// refused in the cases below.
TEST(AppSettingsTest, MissingShowInTaskbarReadsAsFalse) {
  auto settings = read_app_settings(without(with(full_settings(), "show_in_taskbar", true), "show_in_taskbar"));
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->show_in_taskbar);
}

// An input that must be refused, with the whole message expected for it, so a change of wording in
// the reader needs a change here.
struct BadSettings {
  Json input;
  std::string error;
};

class AppSettingsRejectTest : public ::testing::TestWithParam<BadSettings> {};

TEST_P(AppSettingsRejectTest, NamesTheProblem) {
  auto settings = read_app_settings(GetParam().input);
  // Ends the case if the input was accepted, because there is then no error to read below.
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), GetParam().error);
}

// With both `language` and `auto_start` removed, the message names `auto_start`, which comes first
// in the record, whatever order they were removed in. For image quality, whole numbers outside 0
// to 255 are an invalid value, while 90.5 is an invalid type.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsRejectTest,
    ::testing::Values(
        BadSettings{without(full_settings(), "copy_link_to_clipboard"), "missing field `copy_link_to_clipboard`"},
        BadSettings{without(full_settings(), "image_quality"), "missing field `image_quality`"},
        // The first missing field in record order is named.
        BadSettings{without(without(full_settings(), "language"), "auto_start"), "missing field `auto_start`"},
        BadSettings{Json::object(), "missing field `auto_start`"},
        // The page's own keys do not stand in for a missing one of the core's.
        BadSettings{with(without(full_settings(), "theme"), "hotkeys", {{"theme", "dark"}}), "missing field `theme`"},
        BadSettings{with(full_settings(), "image_quality", 256), "invalid value: integer `256`, expected u8"},
        BadSettings{with(full_settings(), "image_quality", -1), "invalid value: integer `-1`, expected u8"},
        BadSettings{with(full_settings(), "image_quality", 90.5), "invalid type: floating point `90.5`, expected u8"},
        BadSettings{with(full_settings(), "theme", 1), "invalid type: integer `1`, expected a string"},
        BadSettings{with(full_settings(), "auto_start", "true"), "invalid type: string \"true\", expected a boolean"},
        BadSettings{with(full_settings(), "show_in_taskbar", nullptr), "invalid type: null, expected a boolean"},
        BadSettings{Json::array(), "invalid type: sequence, expected struct AppSettings"}));

}  // namespace
}  // namespace ravo
