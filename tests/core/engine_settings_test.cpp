#include "engine_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/process.h"
#include "update_signing.h"

namespace ravo {
namespace {

using Env = std::map<std::string, std::string>;
using Flags = std::vector<std::string>;
using ravo::testing::ScopedEnv;

EngineSettings settings_for(const Env& env) {
  return engine_settings([&env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

struct Case {
  const char* name;
  Env env;
  EngineSettings expected;
};

const std::vector<EnvironmentSetting> kNoGl{{"QT_XCB_GL_INTEGRATION", "none"}};

class EngineSettingsTest : public ::testing::TestWithParam<Case> {};

TEST_P(EngineSettingsTest, FollowTheEnvironment) {
  EXPECT_EQ(settings_for(GetParam().env), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, EngineSettingsTest,
    ::testing::Values(Case{"plain_session", {}, {Flags{"--process-per-site", "--disable-gpu"}, kNoGl, true}},
                      // Without the sandbox the zygote only costs memory; with it, it is needed.
                      Case{"sandbox_off",
                           {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
                           {Flags{"--process-per-site", "--disable-gpu", "--no-zygote"}, kNoGl, true}},
                      Case{"sandbox_off_by_flag_users_flags_last",
                           {{"QTWEBENGINE_CHROMIUM_FLAGS", " --no-sandbox  --renderer-process-limit=3 "}},
                           {Flags{"--process-per-site", "--disable-gpu", "--no-zygote", "--no-sandbox",
                                  "--renderer-process-limit=3"},
                            kNoGl, true}},
                      Case{"sandbox_variable_other_than_1",
                           {{"QTWEBENGINE_DISABLE_SANDBOX", "0"},
                            {"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandboxing"}},
                           {Flags{"--process-per-site", "--disable-gpu", "--no-sandboxing"}, kNoGl, true}},
                      Case{"users_qt_choices_kept",
                           {{"QT_QUICK_BACKEND", "rhi"}, {"QT_XCB_GL_INTEGRATION", "xcb_egl"}},
                           {Flags{"--process-per-site", "--disable-gpu"}, {}, false}},
                      Case{"engine_defaults_asked_for",
                           {{"RAVO_ENGINE_DEFAULTS", "1"}, {"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
                           {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineSettingsArguments, TheSwitchesFollowTheEnginesMarker) {
  EXPECT_EQ(qt_arguments("ravo", settings_for({})),
            (Flags{"ravo", "--webEngineArgs", "--process-per-site", "--disable-gpu"}));
  EXPECT_EQ(qt_arguments("ravo", settings_for({{"RAVO_ENGINE_DEFAULTS", "1"}})), Flags{"ravo"});
}

// What a program started from Ravo finds in its environment.
std::string child_environment() {
  ProcessOptions options;
  options.out = Stdio::pipe;
  auto env = Process::start("env", {}, options);
  if (!env) return "env failed: " + env.error();
  return "\n" + env->communicate().out;
}

// The engine's settings are for the engine: a program the user opens from Ravo (a browser, a
// file manager) inherits none of them, and finds the user's own variables as they were.
TEST(EngineEnvironmentTest, NothingOfOursReachesAChild) {
  ScopedEnv defaults("RAVO_ENGINE_DEFAULTS", std::nullopt);
  ScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
  ScopedEnv gl("QT_XCB_GL_INTEGRATION", std::nullopt);
  ScopedEnv quick("QT_QUICK_BACKEND", std::nullopt);
  ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=de");
  const EngineSettings settings = engine_settings([](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
  {
    EngineEnvironment environment(settings);
    // While the QApplication is built: the platform plugin's variable, and no user flags that
    // would make the engine ignore its command line.
    EXPECT_STREQ(std::getenv("QT_XCB_GL_INTEGRATION"), "none");
    EXPECT_EQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), nullptr);
    environment.application_built();
    EXPECT_EQ(std::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
    environment.engine_started();

    const std::string seen = child_environment();
    for (const char* ours :
         {"\nQT_XCB_GL_INTEGRATION=", "\nQT_QUICK_BACKEND=", "--process-per-site", "--disable-gpu"}) {
      EXPECT_EQ(seen.find(ours), std::string::npos) << ours << " reached the child:" << seen;
    }
    EXPECT_NE(seen.find("\nQTWEBENGINE_CHROMIUM_FLAGS=--lang=de\n"), std::string::npos) << seen;
  }
  EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--lang=de");
}

// A start that fails half way still leaves the environment as it found it.
TEST(EngineEnvironmentTest, EndingEarlyGivesTheEnvironmentBack) {
  ScopedEnv gl("QT_XCB_GL_INTEGRATION", std::nullopt);
  ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
  { EngineEnvironment environment(settings_for({})); }
  EXPECT_EQ(std::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
  EXPECT_EQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), nullptr);
}

}  // namespace
}  // namespace ravo
