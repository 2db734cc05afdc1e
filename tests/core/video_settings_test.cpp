#include "recording/video_settings.h"

#include <gtest/gtest.h>

namespace ravo::recording {
namespace {

struct SettingsCase {
  std::string name;
  Json ui_keys;
  RecordingOptions options;
  bool sound;
};

class VideoTab : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(VideoTab, GivesTheRecordingsOptions) {
  EXPECT_EQ(recording_options_from(GetParam().ui_keys), GetParam().options);
  EXPECT_EQ(sound_from(GetParam().ui_keys), GetParam().sound);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, VideoTab,
    ::testing::Values(
        SettingsCase{"defaults_when_unset", Json::object(), RecordingOptions{30, 23, true}, false},
        SettingsCase{"what_the_window_saves",
                     Json{{"video_fps", 60},
                          {"video_quality", "low"},
                          {"include_cursor", false},
                          {"include_audio", true}},
                     RecordingOptions{60, 33, false}, true},
        SettingsCase{"medium_24", Json{{"video_fps", 24}, {"video_quality", "medium"}},
                     RecordingOptions{24, 28, true}, false},
        SettingsCase{"high_15", Json{{"video_fps", 15}, {"video_quality", "high"}},
                     RecordingOptions{15, 23, true}, false},
        // A value the window never offers, or of the wrong type, falls back to the default.
        SettingsCase{"unknown_values",
                     Json{{"video_fps", 1000},
                          {"video_quality", "ultra"},
                          {"include_cursor", "no"},
                          {"include_audio", 1}},
                     RecordingOptions{30, 23, true}, false},
        SettingsCase{"rate_as_text", Json{{"video_fps", "60"}}, RecordingOptions{30, 23, true}, false},
        SettingsCase{"not_an_object", Json::array(), RecordingOptions{30, 23, true}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ravo::recording
