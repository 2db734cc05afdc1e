#include "commands/settings_commands.h"

#include "app/logger.h"
#include "platform/shell.h"
#include "storage/config.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::settings"); }

CommandResult get_settings() {
  logger()->info("Loading settings");
  auto config = AppConfig::load();
  return to_json(config ? config->settings : AppSettings{});
}

CommandResult save_settings(const AppSettings& settings) {
  auto log = logger();
  log->info("Saving settings: theme={}, language={}", settings.theme, settings.language);
  auto lock = AppConfig::lock();
  // An unreadable file is replaced: the user's new settings matter more than the old file.
  AppConfig config = AppConfig::load().value_or(AppConfig{});
  config.settings = settings;
  if (auto saved = AppConfig::save(config); !saved) {
    log->error("Failed to save settings: {}", saved.error());
    return std::unexpected(saved.error());
  }
  log->info("Settings saved successfully");
  return true;
}

CommandResult set_skip_taskbar(Shell& shell, bool skip) {
  logger()->info("Setting skip_taskbar to: {}", skip ? "true" : "false");
  if (shell.has_window("main")) {
    shell.set_activation_policy(skip ? ActivationPolicy::accessory : ActivationPolicy::regular);
  }
  return nullptr;
}

}  // namespace

void register_settings_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add("get_settings", Runs::task, [](const Args&) -> CommandBody { return get_settings; });
  dispatcher.add("save_settings", Runs::task, [](const Args& args) -> CommandBody {
    auto settings = args.required<AppSettings>("settings");
    return [settings] { return save_settings(settings); };
  });
  dispatcher.add("set_skip_taskbar", Runs::task, [&shell = context.shell](const Args& args) -> CommandBody {
    bool skip = args.required<bool>("skip");
    return [&shell, skip] { return set_skip_taskbar(shell, skip); };
  });
}

}  // namespace ravo
