#include "engine_settings.h"

#include <cstdlib>
#include <sstream>

namespace ravo {
namespace {

bool has_flag(const std::string& flags, const std::string& flag) {
  std::istringstream words(flags);
  std::string word;
  while (words >> word) {
    if (word == flag) return true;
  }
  return false;
}

}  // namespace

std::vector<EnvironmentSetting> engine_settings(
    const std::function<std::optional<std::string>(const std::string&)>& get) {
  if (get("RAVO_ENGINE_DEFAULTS").value_or("") == "1") return {};
  const std::string user_flags = get("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  const bool sandbox_off = get("QTWEBENGINE_DISABLE_SANDBOX").value_or("") == "1" ||
                           has_flag(user_flags, "--no-sandbox");

  std::string flags = "--process-per-site --disable-gpu";
  if (sandbox_off) flags += " --no-zygote";
  if (!user_flags.empty()) flags += " " + user_flags;

  std::vector<EnvironmentSetting> settings{{"QTWEBENGINE_CHROMIUM_FLAGS", flags}};
  if (!get("QT_QUICK_BACKEND")) settings.push_back({"QT_QUICK_BACKEND", "software"});
  if (!get("QT_XCB_GL_INTEGRATION")) settings.push_back({"QT_XCB_GL_INTEGRATION", "none"});
  return settings;
}

void apply_engine_settings() {
  const auto get = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  for (const EnvironmentSetting& setting : engine_settings(get)) {
    ::setenv(setting.name.c_str(), setting.value.c_str(), 1);
  }
}

}  // namespace ravo
