#include "commands/settings_commands.h"

#include "app/logger.h"
#include "dispatch/program_events.h"
#include "platform/autostart.h"
#include "platform/shell.h"
#include "storage/config.h"
#include "tray/menus.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::settings"); }

CommandResult get_settings() {
  logger()->info("Loading settings");
  auto config = AppConfig::load();
  return to_json(config ? config->settings : AppSettings{});
}

// The settings are saved even when the login entry cannot follow them: the choice is kept and
// the next save tries again; the failure is in the log.
void apply_auto_start(bool enabled) {
  if (auto applied = autostart::set_enabled(enabled); !applied) {
    logger()->error("Failed to update the autostart entry: {}", applied.error());
  }
}

// The whole record a page saves, the core's keys and its own, measured as compact JSON: pages
// may add keys of their own, but the file is read at every start and sent to every page.
constexpr std::size_t kMaxSettingsBytes = 256 * 1024;

CommandResult save_settings(Shell& shell, const AppSettings& settings) {
  auto log = logger();
  log->info("Saving settings: theme={}, language={}", settings.theme, settings.language);
  const std::size_t size = to_json(settings).dump(-1, ' ', false, Json::error_handler_t::replace).size();
  if (size > kMaxSettingsBytes) {
    const std::string error = "Settings not saved: the record is " + std::to_string(size) +
                              " bytes, more than the " + std::to_string(kMaxSettingsBytes / 1024) +
                              " KiB allowed";
    log->error("{}", error);
    return std::unexpected(error);
  }
  {
    auto lock = AppConfig::lock();
    // An unreadable file is replaced: the user's new settings matter more than the old file.
    AppConfig config = AppConfig::load().value_or(AppConfig{});
    config.settings = settings;
    if (auto saved = AppConfig::save(config); !saved) {
      log->error("Failed to save settings: {}", saved.error());
      return std::unexpected(saved.error());
    }
  }
  log->info("Settings saved successfully");
  apply_auto_start(settings.auto_start);
  // The tray menu speaks the saved language and shows the saved hotkeys from now on.
  shell.set_tray_menu(tray_menu_items(to_json(settings)));
  // Pages that act on settings (the main page's hotkeys) take the new record from here
  // instead of waiting for their next start.
  shell.emit(program_events::settings_saved, to_json(settings));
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
  dispatcher.add("save_settings", Runs::task, [&shell = context.shell](const Args& args) -> CommandBody {
    auto settings = args.required<AppSettings>("settings");
    return [&shell, settings] { return save_settings(shell, settings); };
  });
  dispatcher.add("set_skip_taskbar", Runs::task, [&shell = context.shell](const Args& args) -> CommandBody {
    bool skip = args.required<bool>("skip");
    return [&shell, skip] { return set_skip_taskbar(shell, skip); };
  });
}

}  // namespace ravo
