/*
 * Answers service calls from pages by looking the name up in one table and running its handler
 * with the parsed arguments and a reply to answer on. Handlers report failures through the reply,
 * while an InvalidArgs thrown during argument reading is turned into an error answer by
 * ShellServices::call. State shared between handlers, such as the windows, file access and
 * shortcuts, is reached through the ShellServices passed to them. attach has to run before
 * shortcuts or page setups are available. At quit, finish_file_work closes FileWork to new work
 * and waits, within a deadline, for what is still running.
 */
#include "shell_services.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QUrl>
#include <QWebEngineProfile>
#include <functional>
#include <map>

#include "app/logger.h"
#include "app/paths.h"
#include "app_window.h"
#include "bridge.h"
#include "file_scheme_handler.h"
#include "file_service.h"
#include "global_shortcuts.h"
#include "notifier.h"
#include "platform/opener.h"
#include "service_args.h"
#include "window_registry.h"
#include "window_service.h"

namespace ravo {
namespace {

using Handler = std::function<void(ShellServices&, const ServiceCall&, const Args&, Reply&)>;

// Page log records become "webview" or "webview:<target>" records. The target is the page's
// word, so it is trimmed to a short name: it names a logger, and loggers are kept for the run.
std::string webview_target(const std::optional<std::string>& target) {
  // An absent and an empty target share the plain "webview" logger.
  if (!target || target->empty()) return "webview";
  std::string name;
  for (char c : *target) {
    if (name.size() == 64) break;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || c == '.' || c == ':' || c == '/';
    // Replacement goes byte by byte, so "my page" becomes "my_page" and a two-byte UTF-8 letter
    // becomes two underscores. The cut at 64 therefore counts bytes too.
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
  // Must come before kLevels is indexed with level - 1: level 3 reads index 2, info, while 0 would
  // wrap around to a huge index.
  if (level < 1 || level > 5) {
    reply(std::unexpected("log level must be 1 to 5, got " + std::to_string(level)));
    return;
  }
  // The logger escapes it, so a page's message stays one record: it cannot start lines of its own.
  logging::get(webview_target(target))->log(kLevels[level - 1], "{}", message);
  reply(nullptr);
}

void shortcuts_register(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  auto accelerators = args.required<TextList>("accelerators");
  // The caller's own window is used, with no "label" argument to choose another, because its
  // bridge is what register_all receives.
  AppWindow* window = services.windows().find(call.window_label);
  if (services.shortcuts() == nullptr || window == nullptr) {
    reply(std::unexpected(std::string("Global shortcuts are not available")));
    return;
  }
  auto registered = services.shortcuts()->register_all(accelerators.items, window->bridge());
  if (!registered) {
    reply(std::unexpected(registered.error()));
    return;
  }
  reply(nullptr);
}

void shortcuts_unregister_all(ShellServices& services, const ServiceCall&, const Args&, Reply& reply) {
  // Having no shortcuts object counts as success: nothing is registered, so the page already has
  // what it asked for.
  if (services.shortcuts() != nullptr) services.shortcuts()->unregister_all();
  reply(nullptr);
}

// "x11", "portal" or "none": the hotkeys tab tells the user to bind the command lines where
// the program cannot take shortcuts itself.
void shortcuts_road(ShellServices& services, const ServiceCall&, const Args&, Reply& reply) {
  reply(services.shortcuts() != nullptr ? services.shortcuts()->road() : std::string("none"));
}

void clipboard_write_text(ShellServices&, const ServiceCall&, const Args& args, Reply& reply) {
  auto text = args.required<std::string>("text");
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  reply(nullptr);
}

// Only web addresses leave the app: a page must not be able to start local programs or open
// local files through the user's default handlers.
void opener_open_url(ShellServices&, const ServiceCall&, const Args& args, Reply& reply) {
  auto text = args.required<std::string>("url");
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty()) {
    // Queries and user info can carry tokens; the scheme and place say enough.
    logging::get("ravo::host::opener")
        ->warn("Refused to open {}",
               url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                   .toStdString());
    reply(std::unexpected("Refused to open `" + text + "`: only http and https addresses can be opened"));
    return;
  }
  // Opens the encoded form of the URL that was just checked, not the page's raw text, so both
  // steps act on the same parsed address.
  auto opened = open_with_default_app(url.toString(QUrl::FullyEncoded).toStdString());
  if (!opened) {
    reply(std::unexpected("Cannot open `" + text + "`: " + opened.error()));
    return;
  }
  reply(nullptr);
}

void process_exit(ShellServices&, const ServiceCall&, const Args& args, Reply& reply) {
  auto code = args.required<std::uint32_t>("code");
  // POSIX systems keep only the low 8 bits of an exit status, so 256 would reach the parent
  // process as 0, which means success.
  if (code > 255) {
    reply(std::unexpected("exit code must be 0 to 255, got " + std::to_string(code)));
    return;
  }
  logging::get("ravo::app")->info("Exit requested by a page with code {}", code);
  reply(nullptr);
  // Queued, so the reply above is on its way first.
  QMetaObject::invokeMethod(
      qApp, [code] { QCoreApplication::exit(static_cast<int>(code)); }, Qt::QueuedConnection);
}

// The table is built once, on the first call. Names must be unique: std::map keeps the first entry
// for a key and silently drops a later one.
const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"log", log_line},
      {"window.current", window_service::current},
      {"window.create", window_service::create},
      {"window.exists", window_service::exists},
      {"window.isVisible", window_service::is_visible},
      {"window.show", window_service::show},
      {"window.hide", window_service::hide},
      {"window.focus", window_service::focus},
      {"window.close", window_service::close},
      {"window.setSize", window_service::set_size},
      {"window.center", window_service::center},
      {"window.setSkipTaskbar", window_service::set_skip_taskbar},
      {"window.setTitle", window_service::set_title},
      {"window.send", window_service::send},
      {"shortcuts.register", shortcuts_register},
      {"shortcuts.unregisterAll", shortcuts_unregister_all},
      {"shortcuts.road", shortcuts_road},
      {"fs.readFile", file_service::read_file},
      {"fs.writeFile", file_service::write_file},
      {"fs.removeFile", file_service::remove_file},
      {"fs.copyFile", file_service::copy_file},
      {"dialog.save", file_service::save_dialog},
      {"dialog.open", file_service::open_dialog},
      {"drag.start", file_service::start_drag},
      {"clipboard.writeText", clipboard_write_text},
      {"opener.openUrl", opener_open_url},
      {"notify.send", notifier::send},
      {"process.exit", process_exit},
  };
  return table;
}

}  // namespace

// The closed_ test and the count share one lock, so work is either counted before finish closes
// the door or refused. Each true result needs exactly one end(); after false, end() must not be
// called, because running_ is unsigned and would wrap below zero.
bool FileWork::begin() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++running_;
  return true;
}

void FileWork::end() {
  std::lock_guard lock(mutex_);
  --running_;
  ended_.notify_all();
}

// Both waits release the mutex, which lets end() lower the count meanwhile. Each tests the count
// before sleeping, so with nothing running this returns true at once, even if the times have
// already passed. closed_ is never reset, so begin() refuses for good afterwards.
bool FileWork::finish(Clock::time_point finish_by, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  if (ended_.wait_until(lock, finish_by, [this] { return running_ == 0; })) return true;
  // Raised only after the first wait runs out, so work that ends by itself in time is not told to
  // give up. It is atomic because stopping() reads it without the mutex.
  stop_ = true;
  return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

void ShellServices::finish_file_work(FileWork::Clock::time_point deadline) {
  const auto now = FileWork::Clock::now();
  // With 4 s left, work gets 2 s to end by itself and up to 2 s more after being told to stop.
  // With the deadline already past, finish_by is now, so finish checks the count and raises the
  // stop flag without a real wait.
  const auto finish_by = now < deadline ? now + (deadline - now) / 2 : now;
  if (!file_work_->finish(finish_by, deadline)) {
    logging::get("ravo::host::files")->warn("File work still running at the quit deadline");
  }
}

ShellServices::ShellServices(WindowRegistry& windows)
    : windows_(windows), files_([] { return paths::capture_dir(); }) {}

// Defined here because destroying the unique_ptr needs GlobalShortcuts as a complete type, and the
// header only declares it.
ShellServices::~ShellServices() = default;

// Storing the setup makes page_setup() succeed, and creating the shortcuts object turns
// shortcuts() non-null, which shortcuts_register and shortcuts_road test.
void ShellServices::attach(const PageSetup& setup) {
  setup_ = setup;
  setup.profile->installUrlSchemeHandler(kFileScheme, new FileSchemeHandler(files_, setup.profile));
  shortcuts_ = std::make_unique<GlobalShortcuts>();
}

std::expected<PageSetup, std::string> ShellServices::page_setup() const {
  if (!setup_) return std::unexpected(std::string("windows cannot be created yet"));
  return *setup_;
}

std::expected<AppWindow*, std::string> target_window(ShellServices& services, const ServiceCall& call,
                                                     const Args& args) {
  // Only an absent label falls back to the caller's window; an empty string is looked up as it
  // stands.
  std::string label = args.optional<std::string>("label").value_or(call.window_label);
  AppWindow* window = services.windows().find(label);
  if (window == nullptr) return std::unexpected("window `" + label + "` not found");
  return window;
}

void ShellServices::call(const ServiceCall& call, const std::string& name, const Json& args, Reply reply) {
  auto found = handlers().find(name);
  if (found == handlers().end()) {
    reply(std::unexpected("Unknown service: " + name));
    return;
  }
  // Argument errors read like the core's: "invalid args `level` for command `log`: ...".
  try {
    // The Args temporary and the reply parameter both end with this call. A handler that answers
    // later must therefore take its own copy of the values and copy or move the Reply out, not
    // keep references.
    found->second(*this, call, Args(name, args), reply);
  } catch (const InvalidArgs& e) {
    // Handlers should read their arguments before they reply: an InvalidArgs thrown after an
    // answer would make this a second one. Other exception types are not caught here and reach the
    // caller.
    reply(std::unexpected(std::string(e.what())));
  }
}

}  // namespace ravo
