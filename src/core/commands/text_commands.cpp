#include "commands/text_commands.h"

#include "app/logger.h"
#include "app/ui_texts.h"
#include "capture/region.h"
#include "platform/shell.h"
#include "storage/config.h"
#include "text/plain_text.h"
#include "text_recognition/text_recognizer.h"
#include "updater/notification.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::text"); }

void tell(const std::string& title, const std::string& body) {
  auto config = AppConfig::load();
  if (config && !config->settings.show_notifications) return;
  if (auto shown = updater::show_system_notification(title, plain_text::notification_body(body)); !shown) {
    logger()->warn("Failed to show a notification: {}", shown.error());
  }
}

}  // namespace

void announce_recognized_text(Shell& shell, const std::string& text) {
  auto log = logger();
  const UiLanguage language = saved_ui_language();
  if (text.empty()) {
    log->info("No text recognized");
    tell(ui_text(UiText::text_not_recognized, language), "");
    return;
  }
  // The text itself stays out of the log: a capture may show anything.
  log->info("Text recognized: {} bytes", text.size());
  if (auto copied = shell.set_clipboard_text(text); !copied) {
    log->warn("Could not copy the recognized text: {}", copied.error());
  }
  tell(ui_text(UiText::text_recognized, language), first_text_line(text));
}

void announce_recognition_error(const std::string& error) {
  tell(ui_text(UiText::text_not_recognized, saved_ui_language()), error);
}

namespace {

CommandResult recognize_text(Shell& shell, const std::string& path, const std::optional<Region>& rect) {
  auto log = logger();
  if (rect) {
    log->info("Recognizing text in {} within {}", path, to_text(*rect));
  } else {
    log->info("Recognizing text in {}", path);
  }
  auto text = recognize_text_in_file(path, rect);
  if (!text) {
    log->error("Text recognition failed: {}", text.error());
    return std::unexpected(text.error());
  }
  announce_recognized_text(shell, *text);
  Json out = Json::object();
  out["text"] = *text;
  return out;
}

}  // namespace

void register_text_commands(Dispatcher& dispatcher, CommandContext& context) {
  Shell& shell = context.shell;
  dispatcher.add("recognize_text", Runs::task, [&shell](const Args& args) -> CommandBody {
    auto path = args.required<std::string>("path");
    auto rect = args.optional<Region>("rect");
    return [&shell, path, rect] { return recognize_text(shell, path, rect); };
  });
}

}  // namespace ravo
