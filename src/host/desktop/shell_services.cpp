#include "shell_services.h"

#include <functional>
#include <map>

#include "app/logger.h"
#include "app_window.h"
#include "window_registry.h"

namespace ravo {
namespace {

using Handler = std::function<void(ShellServices&, const ServiceCall&, const Args&, Reply&)>;

// Page log records become "webview" or "webview:<target>" records. The target is the page's
// word, so it is trimmed to a short name: it names a logger, and loggers are kept for the run.
std::string webview_target(const std::optional<std::string>& target) {
  if (!target || target->empty()) return "webview";
  std::string name;
  for (char c : *target) {
    if (name.size() == 64) break;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || c == '.' || c == ':' || c == '/';
    name += plain ? c : '_';
  }
  return "webview:" + name;
}

void log_line(ShellServices&, const ServiceCall&, const Args& args, Reply& reply) {
  static constexpr spdlog::level::level_enum kLevels[] = {spdlog::level::trace, spdlog::level::debug,
                                                          spdlog::level::info, spdlog::level::warn,
                                                          spdlog::level::err};
  auto level = args.required<std::uint32_t>("level");
  auto message = args.required<std::string>("message");
  auto target = args.optional<std::string>("target");
  if (level < 1 || level > 5) {
    reply(std::unexpected("log level must be 1 to 5, got " + std::to_string(level)));
    return;
  }
  logging::get(webview_target(target))->log(kLevels[level - 1], "{}", message);
  reply(nullptr);
}

void window_current(ShellServices&, const ServiceCall& call, const Args&, Reply& reply) {
  Json out = Json::object();
  out["label"] = call.window_label;
  reply(out);
}

void window_hide(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  std::string label = args.optional<std::string>("label").value_or(call.window_label);
  AppWindow* window = services.windows().find(label);
  if (window == nullptr) {
    reply(std::unexpected("Window not found: " + label));
    return;
  }
  window->hide();
  reply(nullptr);
}

const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"log", log_line},
      {"window.current", window_current},
      {"window.hide", window_hide},
  };
  return table;
}

}  // namespace

void ShellServices::call(const ServiceCall& call, const std::string& name, const Json& args, Reply reply) {
  auto found = handlers().find(name);
  if (found == handlers().end()) {
    reply(std::unexpected("Unknown service: " + name));
    return;
  }
  // Argument errors read like the core's: "invalid args `level` for command `log`: ...".
  try {
    found->second(*this, call, Args(name, args), reply);
  } catch (const InvalidArgs& e) {
    reply(std::unexpected(std::string(e.what())));
  }
}

}  // namespace ravo
