/*
 * Answers the pages' window requests with null or a value on success and an error text on failure.
 * Handlers that act on one existing window resolve it through `target_window`, mostly by way of
 * `on_window`, which runs the action and then replies. `create` reads and checks its arguments
 * before it opens anything, then places the window and shows it last. `send` looks its target up
 * by label and passes the event over that window's bridge. A size below 1 leaves as an
 * `InvalidArgs` exception instead of a reply.
 */
#include "window_service.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/logger.h"
#include "bridge.h"
#include "dispatch/program_events.h"
#include "physical_pixels.h"
#include "service_args.h"
#include "window_registry.h"

namespace ravo {

// Whatever JSON value a page hands on to another page, taken as it is.
struct EventPayload {
  Json value;
};

// Accepts every JSON value, null, arrays and objects included, so reading a payload never yields
// an error.
template <>
struct ArgReader<EventPayload> {
  static std::expected<EventPayload, std::string> read(const Json& value) { return EventPayload{value}; }
};

}  // namespace ravo

namespace ravo::window_service {
namespace {

auto logger() { return logging::get("ravo::host::windows"); }

constexpr int kMaxLabelLength = 128;

// Labels name windows in logs and in the page's routes; plain words keep them unambiguous.
std::expected<void, std::string> check_label(const std::string& label) {
  // The size counts bytes, and the loop below compares single bytes, so a letter outside ASCII is
  // refused: `region-selector` passes, `my window` fails at the space.
  if (label.empty() || label.size() > kMaxLabelLength) {
    return std::unexpected("invalid window label `" + label + "`: it must have 1 to 128 characters");
  }
  for (char c : label) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '/' || c == ':' || c == '.';
    if (!plain) {
      return std::unexpected("invalid window label `" + label +
                             "`: only letters, digits and - _ / : . are allowed");
    }
  }
  return {};
}

// Can still return null when no screen is connected, so callers have to check.
QScreen* screen_of(QWidget* window) {
  QScreen* screen = window->screen();
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// Works in the screen's own coordinates, leaving out panels and docks. On an area starting at x
// 1920 and 1920 wide, a frame 800 wide goes to 1920 + (1920 - 800) / 2 = 2480.
void center_on_screen(QWidget* window) {
  QScreen* screen = screen_of(window);
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize size = window->frameGeometry().size();
  window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void bring_forward(QWidget* window) {
  window->raise();
  window->activateWindow();
}

constexpr std::size_t kMaxEventNameLength = 64;

// Unlike a label, an event name may not contain a slash. An empty name never enters the loop, so
// the length test has to reject it; the error quotes at most the first 64 bytes of a long name.
std::expected<void, std::string> check_event_name(const std::string& name) {
  bool plain = !name.empty() && name.size() <= kMaxEventNameLength;
  for (char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == ':' || c == '.');
  }
  if (!plain) {
    return std::unexpected("invalid event name `" + name.substr(0, kMaxEventNameLength) +
                           "`: it must have 1 to 64 letters, digits or - _ : .");
  }
  return {};
}

// The fallback is returned unchecked, which lets callers pass 0 to mean "not given": a 0 sent by
// the page throws, so it cannot be mistaken for a missing value.
int positive(const Args& args, const std::string& key, int fallback) {
  auto value = args.optional<Pixels>(key);
  if (!value) return fallback;
  if (value->value <= 0) {
    throw InvalidArgs("invalid args `" + key + "` for command `" + args.command() + "`: must be at least 1");
  }
  return value->value;
}

// Reads the target, runs `action` on it and answers null; the common shape of the services
// that only act on a window.
template <class Action>
void on_window(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply,
               Action action) {
  auto window = target_window(services, call, args);
  if (!window) {
    reply(std::unexpected(window.error()));
    return;
  }
  // The action has finished before the reply goes out, so lambdas may capture the caller's locals
  // by reference.
  action(*window);
  reply(nullptr);
}

}  // namespace

void current(ShellServices&, const ServiceCall& call, const Args&, Reply& reply) {
  Json out = Json::object();
  out["label"] = call.window_label;
  reply(out);
}

void create(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  WindowOptions options;
  options.label = args.required<std::string>("label");
  options.path = args.optional<std::string>("url").value_or("/");
  options.title = args.optional<std::string>("title").value_or("");
  // The option's own initial value is the fallback, so a missing width or height keeps the default
  // of `WindowOptions`.
  options.width = positive(args, "width", options.width);
  options.height = positive(args, "height", options.height);
  const int min_width = positive(args, "minWidth", 0);
  const int min_height = positive(args, "minHeight", 0);
  options.resizable = args.optional<bool>("resizable").value_or(true);
  const bool center = args.optional<bool>("center").value_or(false);
  options.decorations = args.optional<bool>("decorations").value_or(true);
  options.always_on_top = args.optional<bool>("alwaysOnTop").value_or(false);
  options.skip_taskbar = args.optional<bool>("skipTaskbar").value_or(false);
  const bool visible = args.optional<bool>("visible").value_or(true);
  const bool focus = args.optional<bool>("focus").value_or(true);
  const auto x = args.optional<Pixels>("x");
  const auto y = args.optional<Pixels>("y");

  // From here on each failed check replies and returns before a window exists, so a refused
  // request leaves nothing to undo.
  if (auto valid = check_label(options.label); !valid) {
    reply(std::unexpected(valid.error()));
    return;
  }
  // A page route on the app's own scheme, never an address elsewhere.
  if (!options.path.starts_with('/') || options.path.starts_with("//")) {
    reply(std::unexpected("invalid window url `" + options.path + "`: it must be a path starting with /"));
    return;
  }
  // With one coordinate alone the move below would have no value for the other.
  if (x.has_value() != y.has_value()) {
    reply(std::unexpected(std::string("invalid window position: give both x and y, or neither")));
    return;
  }
  if (services.windows().contains(options.label)) {
    reply(std::unexpected("a window with label `" + options.label + "` already exists"));
    return;
  }
  auto setup = services.page_setup();
  if (!setup) {
    reply(std::unexpected(setup.error()));
    return;
  }

  // Built hidden, so that it is mapped only once, already in its place and size.
  options.visible = false;
  auto opened = AppWindow::open(options, *setup);
  if (!opened) {
    reply(std::unexpected(opened.error()));
    return;
  }
  AppWindow* window = *opened;
  // A window of fixed size is left out because `set_size` recognises it by equal minimum and
  // maximum sizes, which a separate minimum would upset. A single given limit leaves the other at
  // 0: `minWidth` 400 alone gives 400 by 0, no limit on the height.
  if (options.resizable && (min_width > 0 || min_height > 0)) window->setMinimumSize(min_width, min_height);
  // An explicit position wins over `center`; with neither, placement is left to the platform.
  if (x) {
    window->move(x->value, y->value);
  } else if (center) {
    center_on_screen(window);
  }
  if (visible) {
    // Qt reads this attribute while showing, so it must be set before `show()`. It stays on the
    // window, and a later `show` request then does not activate it either.
    window->setAttribute(Qt::WA_ShowWithoutActivating, !focus);
    window->show();
    if (focus) bring_forward(window);
  }
  logger()->info("Window created: {}", options.label);
  reply(nullptr);
}

// Asks the registry directly, so an unknown label is the answer false and not an error.
void exists(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  reply(Json(services.windows().contains(args.required<std::string>("label"))));
}

void is_visible(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  auto window = target_window(services, call, args);
  if (!window) {
    reply(std::unexpected(window.error()));
    return;
  }
  // Qt also counts a covered or minimised window as visible; only a hidden one gives false.
  reply(Json((*window)->isVisible()));
}

void show(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  on_window(services, call, args, reply, [](AppWindow* window) { window->show(); });
}

void hide(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  on_window(services, call, args, reply, [](AppWindow* window) { window->hide(); });
}

// Raising and activating do not show a hidden window, so a page has to call `show` first.
void focus(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  on_window(services, call, args, reply, bring_forward);
}

void close(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  // A window closing itself takes its page and bridge along, so the answer goes out first.
  auto window = target_window(services, call, args);
  if (!window) {
    reply(std::unexpected(window.error()));
    return;
  }
  // Null here says that the close was requested, not that the window is gone.
  reply(nullptr);
  (*window)->close();
}

void set_size(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  const int width = positive(args, "width", 0);
  const int height = positive(args, "height", 0);
  // `positive` has already refused a 0 sent by the page, so 0 here means that the argument is
  // missing.
  if (width == 0 || height == 0) {
    reply(std::unexpected(std::string("window.setSize needs a width and a height")));
    return;
  }
  on_window(services, call, args, reply, [&](AppWindow* window) {
    QScreen* screen = screen_of(window);
    const QSize physical(width, height);
    // At a scale of 2, 800 by 600 physical pixels become 400 by 300 logical ones; without a screen
    // the numbers are used unscaled.
    const QSize logical = screen != nullptr ? pixels::to_logical(physical, *screen) : physical;
    // A window that is not resizable holds its size as equal limits, which resize() obeys.
    if (window->minimumSize() == window->maximumSize()) {
      // Moves both limits along with the size; `resize()` alone would be held at the old one.
      window->setFixedSize(logical);
    } else {
      window->resize(logical);
    }
  });
}

void center(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  on_window(services, call, args, reply, center_on_screen);
}

void set_title(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  const QString title = QString::fromStdString(args.required<std::string>("title"));
  on_window(services, call, args, reply, [title](AppWindow* window) { window->setWindowTitle(title); });
}

void set_skip_taskbar(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  const bool skip = args.required<bool>("skip");
  on_window(services, call, args, reply, [skip](AppWindow* window) { window->set_skip_taskbar(skip); });
}

void send(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  const auto label = args.required<std::string>("label");
  const auto event = args.required<std::string>("event");
  // A missing payload becomes JSON null, so the receiving page still gets a valid value.
  const Json payload = args.optional<EventPayload>("payload").value_or(EventPayload{Json(nullptr)}).value;
  if (auto valid = check_event_name(event); !valid) {
    reply(std::unexpected(valid.error()));
    return;
  }
  // Keeps pages from imitating the program's own events to one another; this is tested before the
  // lookup, so the refusal is the same whether or not the window exists.
  if (is_program_event(event)) {
    logging::get("ravo::host::windows")->warn("Refused a page's event {}: only the program sends it", event);
    reply(std::unexpected("event `" + event + "` is sent only by the program"));
    return;
  }
  // `find` reads the map without a lock, so this service has to run on the GUI thread.
  AppWindow* window = services.windows().find(label);
  if (window == nullptr) {
    reply(std::unexpected("window `" + label + "` not found"));
    return;
  }
  window->bridge()->send_event(event, payload.dump());
  reply(nullptr);
}

}  // namespace ravo::window_service
