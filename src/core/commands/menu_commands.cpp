#include "commands/menu_commands.h"

#include <chrono>

#include "app/logger.h"
#include "app/ui_texts.h"
#include "dispatch/args.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "storage/config.h"
#include "text/digest.h"
#include "tray/menus.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::menu"); }

CommandResult show_burger_menu(Shell& shell) {
  auto log = logger();
  log->info("show_burger_menu called");
  if (!shell.has_window("main")) return std::unexpected(std::string("Main window not found"));
  if (auto shown = shell.popup_menu("main", window_menu_items(saved_ui_language())); !shown)
    return std::unexpected(shown.error());
  log->info("Burger menu popup shown at cursor");
  return nullptr;
}

CommandResult open_history(const ProgramConfig& program) {
  auto log = logger();
  auto config = AppConfig::load();
  if (!config) return std::unexpected(config.error());
  if (!config->auth_token) {
    log->warn("open_history called without auth token");
    return std::unexpected(std::string("Not authenticated"));
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string address = signed_login_address(program.web_base, *config->auth_token, seconds);
  // Only the part before the token reaches the log.
  log->info("Opening history URL: {}", address.substr(0, address.find("/login/") + 7));
  if (auto opened = open_with_default_app(address); !opened) {
    log->error("Failed to open history URL: {}", opened.error());
    return std::unexpected(opened.error());
  }
  return nullptr;
}

// The service's own pages the sign-in and profile views link to; the page names one, the
// address is always built here from the program's web base.
enum class WebPage { password_reset, register_account, account };

const char* web_page_path(WebPage page) {
  switch (page) {
    case WebPage::password_reset:
      return "/password/reset";
    case WebPage::register_account:
      return "/register";
    case WebPage::account:
      return "/account";
  }
  return "";
}

CommandResult open_web_page(const ProgramConfig& program, WebPage page) {
  auto log = logger();
  std::string base = program.web_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string address = base + web_page_path(page);
  log->info("Opening web page: {}", address);
  if (auto opened = open_with_default_app(address); !opened) {
    log->error("Failed to open web page: {}", opened.error());
    return std::unexpected(opened.error());
  }
  return nullptr;
}

}  // namespace

template <>
struct ArgReader<WebPage> {
  static std::expected<WebPage, std::string> read(const Json& value) {
    if (!value.is_string())
      return std::unexpected(invalid_type(value, "one of `password_reset`, `register`, `account`"));
    const auto name = value.get<std::string>();
    if (name == "password_reset") return WebPage::password_reset;
    if (name == "register") return WebPage::register_account;
    if (name == "account") return WebPage::account;
    return std::unexpected("unknown variant `" + name +
                           "`, expected one of `password_reset`, `register`, `account`");
  }
};

std::string signed_login_address(const std::string& web_base, const std::string& token,
                                 std::int64_t unix_seconds) {
  const std::string time = std::to_string(unix_seconds);
  return web_base + "/login/" + token + "/" + md5_hex(token + time) + "/" + time;
}

void register_menu_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add("show_burger_menu", Runs::task, [&shell = context.shell](const Args&) -> CommandBody {
    return [&shell] { return show_burger_menu(shell); };
  });
  dispatcher.add("open_history", Runs::task, [&program = context.program](const Args&) -> CommandBody {
    return [&program] { return open_history(program); };
  });
  dispatcher.add("open_web_page", Runs::task, [&program = context.program](const Args& args) -> CommandBody {
    const auto page = args.required<WebPage>("page");
    return [&program, page] { return open_web_page(program, page); };
  });
}

}  // namespace ravo
