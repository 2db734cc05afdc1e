#include "commands/auth_commands.h"

#include "api/ravo_client.h"
#include "app/logger.h"
#include "storage/config.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::auth"); }

Json login_response(bool success, const Json& user, const Json& error) {
  Json out = Json::object();
  out["success"] = success;
  out["user"] = user;
  out["error"] = error;
  return out;
}

std::optional<std::string> stored_token() {
  auto config = AppConfig::load();
  return config ? config->auth_token : std::nullopt;
}

CommandResult login(const ProgramConfig& program, const std::string& email, const std::string& password) {
  auto log = logger();
  log->info("Login attempt for user: {}", email);
  RavoClient client(program);
  auto token = client.login(email, password);
  if (!token) {
    log->warn("Login failed for {}: {}", email, token.error().message);
    return login_response(false, nullptr, token.error().message);
  }

  log->info("Login successful, saving token...");
  {
    auto lock = AppConfig::lock();
    // An unreadable file cannot be kept anyway; the new token must be.
    AppConfig config = AppConfig::load().value_or(AppConfig{});
    config.auth_token = token->access_token;
    if (auto saved = AppConfig::save(config); !saved) {
      log->error("Failed to save auth token: {}", saved.error());
      return std::unexpected(saved.error());
    }
  }
  log->info("Auth token saved to config");

  auto user = client.get_user_info(token->access_token);
  if (!user) {
    // The token stays: the sign-in itself succeeded.
    log->warn("Failed to get user info: {}", user.error().message);
    return login_response(false, nullptr, user.error().message);
  }
  log->info("User info retrieved: {}", user->email);
  return login_response(true, to_json(*user), nullptr);
}

CommandResult logout() {
  auto log = logger();
  log->info("User logging out");
  auto lock = AppConfig::lock();
  AppConfig config = AppConfig::load().value_or(AppConfig{});
  config.auth_token.reset();
  if (auto saved = AppConfig::save(config); !saved) {
    log->error("Failed to save config on logout: {}", saved.error());
    return std::unexpected(saved.error());
  }
  log->info("Logout successful, token cleared");
  return true;
}

CommandResult check_auth() { return stored_token().has_value(); }

CommandResult get_user_info(const ProgramConfig& program) {
  auto token = stored_token();
  if (!token) return nullptr;
  auto user = RavoClient(program).get_user_info(*token);
  return user ? to_json(*user) : Json(nullptr);
}

}  // namespace

void register_auth_commands(Dispatcher& dispatcher, CommandContext& context) {
  const ProgramConfig& program = context.program;
  dispatcher.add("login", Runs::task, [&program](const Args& args) -> CommandBody {
    auto email = args.required<std::string>("email");
    auto password = args.required<std::string>("password");
    return [&program, email, password] { return login(program, email, password); };
  });
  dispatcher.add("logout", Runs::task, [](const Args&) -> CommandBody { return logout; });
  dispatcher.add("check_auth", Runs::task, [](const Args&) -> CommandBody { return check_auth; });
  dispatcher.add("get_user_info", Runs::task, [&program](const Args&) -> CommandBody {
    return [&program] { return get_user_info(program); };
  });
}

}  // namespace ravo
