/*
 * Derives the engine's switches from the environment through a lookup function, then turns them
 * into Qt's arguments and temporary environment changes. Settings must be computed before an
 * EngineEnvironment is built from them, because its constructor removes the variable holding the
 * user's switches. Its two later steps each undo one part.
 */
#include "engine_settings.h"

#include <cstdlib>
#include <sstream>

namespace ravo {
namespace {

constexpr const char* kChromiumFlags = "QTWEBENGINE_CHROMIUM_FLAGS";

// Splits on whitespace alone; quotes mean nothing, so a switch whose value contains a space
// becomes two words.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  std::string word;
  while (stream >> word) words.push_back(word);
  return words;
}

}  // namespace

EngineSettings engine_settings(const std::function<std::optional<std::string>(const std::string&)>& get) {
  // With empty settings no switches are passed and the user's own variable stays in the
  // environment.
  if (get("RAVO_ENGINE_DEFAULTS").value_or("") == "1") return {};
  const std::vector<std::string> user_flags = words_of(get(kChromiumFlags).value_or(""));
  bool sandbox_off = get("QTWEBENGINE_DISABLE_SANDBOX").value_or("") == "1";
  for (const std::string& flag : user_flags) sandbox_off = sandbox_off || flag == "--no-sandbox";

  EngineSettings settings;
  settings.chromium_flags = {"--process-per-site", "--disable-gpu"};
  // For example, user flags of "--no-sandbox" give --process-per-site, --disable-gpu, --no-zygote,
  // --no-sandbox.
  if (sandbox_off) settings.chromium_flags.push_back("--no-zygote");
  settings.chromium_flags.insert(settings.chromium_flags.end(), user_flags.begin(), user_flags.end());
  settings.software_quick = !get("QT_QUICK_BACKEND").has_value();
  if (!get("QT_XCB_GL_INTEGRATION")) settings.while_starting.push_back({"QT_XCB_GL_INTEGRATION", "none"});
  return settings;
}

std::vector<std::string> qt_arguments(const std::string& program, const EngineSettings& settings) {
  std::vector<std::string> arguments{program};
  if (settings.chromium_flags.empty()) return arguments;
  arguments.emplace_back("--webEngineArgs");
  arguments.insert(arguments.end(), settings.chromium_flags.begin(), settings.chromium_flags.end());
  return arguments;
}

EngineEnvironment::EngineEnvironment(const EngineSettings& settings) {
  if (!settings.chromium_flags.empty()) {
    if (const char* users = std::getenv(kChromiumFlags)) users_flags_ = users;
    ::unsetenv(kChromiumFlags);
    flags_taken_ = true;
  }
  for (const EnvironmentSetting& setting : settings.while_starting) {
    ::setenv(setting.name.c_str(), setting.value.c_str(), 1);
    set_.push_back(setting.name);
  }
}

EngineEnvironment::~EngineEnvironment() {
  // Both steps clear their own record, so repeating one already done changes nothing.
  application_built();
  engine_started();
}

void EngineEnvironment::application_built() {
  // Unsetting restores the earlier state, since engine_settings lists a variable only when the
  // user had none.
  for (const std::string& name : set_) ::unsetenv(name.c_str());
  set_.clear();
}

void EngineEnvironment::engine_started() {
  if (!flags_taken_) return;
  if (users_flags_) ::setenv(kChromiumFlags, users_flags_->c_str(), 1);
  flags_taken_ = false;
}

}  // namespace ravo
