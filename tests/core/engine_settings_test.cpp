#include "engine_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace ravo {
namespace {

using Env = std::map<std::string, std::string>;
using Settings = std::vector<EnvironmentSetting>;

Settings settings_for(const Env& env) {
  return engine_settings([&env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

struct Case {
  const char* name;
  Env env;
  Settings expected;
};

class EngineSettings : public ::testing::TestWithParam<Case> {};

TEST_P(EngineSettings, FollowTheEnvironment) { EXPECT_EQ(settings_for(GetParam().env), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Environments, EngineSettings,
    ::testing::Values(
        Case{"plain_session",
             {},
             {{"QTWEBENGINE_CHROMIUM_FLAGS", "--process-per-site --disable-gpu"},
              {"QT_QUICK_BACKEND", "software"},
              {"QT_XCB_GL_INTEGRATION", "none"}}},
        // Without the sandbox the zygote only costs memory; with it, it is needed.
        Case{"sandbox_off",
             {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
             {{"QTWEBENGINE_CHROMIUM_FLAGS", "--process-per-site --disable-gpu --no-zygote"},
              {"QT_QUICK_BACKEND", "software"},
              {"QT_XCB_GL_INTEGRATION", "none"}}},
        Case{"sandbox_off_by_flag_users_flags_last",
             {{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --renderer-process-limit=3"}},
             {{"QTWEBENGINE_CHROMIUM_FLAGS",
               "--process-per-site --disable-gpu --no-zygote --no-sandbox --renderer-process-limit=3"},
              {"QT_QUICK_BACKEND", "software"},
              {"QT_XCB_GL_INTEGRATION", "none"}}},
        Case{"sandbox_variable_other_than_1",
             {{"QTWEBENGINE_DISABLE_SANDBOX", "0"}, {"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandboxing"}},
             {{"QTWEBENGINE_CHROMIUM_FLAGS", "--process-per-site --disable-gpu --no-sandboxing"},
              {"QT_QUICK_BACKEND", "software"},
              {"QT_XCB_GL_INTEGRATION", "none"}}},
        Case{"users_qt_choices_kept",
             {{"QT_QUICK_BACKEND", "rhi"}, {"QT_XCB_GL_INTEGRATION", "xcb_egl"}},
             {{"QTWEBENGINE_CHROMIUM_FLAGS", "--process-per-site --disable-gpu"}}},
        Case{"engine_defaults_asked_for",
             {{"RAVO_ENGINE_DEFAULTS", "1"}, {"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineSettingsApply, SetsTheProcessEnvironment) {
  ::unsetenv("RAVO_ENGINE_DEFAULTS");
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=de", 1);
  ::setenv("QT_QUICK_BACKEND", "rhi", 1);
  ::unsetenv("QT_XCB_GL_INTEGRATION");
  ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  apply_engine_settings();
  EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--process-per-site --disable-gpu --lang=de");
  EXPECT_STREQ(std::getenv("QT_QUICK_BACKEND"), "rhi");
  EXPECT_STREQ(std::getenv("QT_XCB_GL_INTEGRATION"), "none");
}

}  // namespace
}  // namespace ravo
