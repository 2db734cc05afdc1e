#include "global_shortcuts.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/logger.h"
#include "bridge.h"
#include "dispatch/json.h"
#include "dispatch/program_events.h"
#include "portal_shortcuts.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::host::shortcuts"); }

constexpr std::uint16_t kModLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kModNumLockDefault = XCB_MOD_MASK_2;
constexpr std::uint16_t kCompared = kModShift | kModControl | kModAlt | kModSuper;
constexpr std::uint8_t kBadAccess = 10;

template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XcbReply<T> own(T* reply) {
  return XcbReply<T>(reply, &std::free);
}

// Every keycode that yields `keysym`. Keys that give it unshifted come first and are the
// only ones taken when there are any, so "4" grabs the "4" key rather than some keypad key.
std::vector<std::uint8_t> keycodes_for(xcb_connection_t* xcb, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(xcb);
  const std::uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto reply = own(xcb_get_keyboard_mapping_reply(
      xcb, xcb_get_keyboard_mapping(xcb, first, static_cast<std::uint8_t>(count)), nullptr));
  if (!reply) return {};
  const int per_keycode = reply->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> any;
  for (int code = 0; per_keycode > 0 && (code + 1) * per_keycode <= length; ++code) {
    for (int column = 0; column < per_keycode; ++column) {
      if (keysyms[code * per_keycode + column] != keysym) continue;
      const auto keycode = static_cast<std::uint8_t>(first + code);
      (column == 0 ? plain : any).push_back(keycode);
      break;
    }
  }
  return plain.empty() ? any : plain;
}

// Num Lock is whichever ModN the keyboard puts it on, Mod2 almost everywhere.
std::uint16_t num_lock_mask(xcb_connection_t* xcb) {
  const std::vector<std::uint8_t> num_lock = keycodes_for(xcb, XK_Num_Lock);
  auto reply = own(xcb_get_modifier_mapping_reply(xcb, xcb_get_modifier_mapping(xcb), nullptr));
  if (!reply || num_lock.empty()) return kModNumLockDefault;
  const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
  const int per_modifier = reply->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < per_modifier; ++i) {
      if (std::ranges::find(num_lock, map[modifier * per_modifier + i]) != num_lock.end()) {
        return static_cast<std::uint16_t>(1 << modifier);
      }
    }
  }
  return kModNumLockDefault;
}

std::string payload(const std::string& text) {
  Json value = Json::object();
  value["shortcut"] = text;
  value["state"] = "Pressed";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct GlobalShortcuts::Connection {
  xcb_connection_t* xcb;
  std::vector<xcb_window_t> roots;
  std::uint16_t num_lock;
};

GlobalShortcuts::GlobalShortcuts() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 != nullptr && x11->connection() != nullptr) {
    xcb_connection_t* xcb = x11->connection();
    std::vector<xcb_window_t> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(xcb)); it.rem > 0; xcb_screen_next(&it)) {
      roots.push_back(it.data->root);
    }
    connection_ = std::make_unique<Connection>(Connection{xcb, std::move(roots), num_lock_mask(xcb)});
  } else if (PortalShortcuts::offered()) {
    portal_ = std::make_unique<PortalShortcuts>([this](const std::string& id) {
      for (const Registration& registration : registrations_) {
        if (registration.text == id) report_press(registration);
      }
    });
    logger()->info("Global shortcuts go through the desktop portal");
  } else {
    // Not a fault: this desktop binds keys itself, to the program's command lines.
    logger()->info(
        "Global shortcuts: this desktop offers none to programs; its own keyboard settings run `ravo capture "
        "region`, `ravo capture fullscreen` and `ravo record toggle` instead");
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
}

std::string GlobalShortcuts::road() const {
  if (connection_ != nullptr) return "x11";
  return portal_ != nullptr ? "portal" : "none";
}

std::map<std::string, std::string> GlobalShortcuts::portal_keys() const {
  return portal_ != nullptr ? portal_->bound() : std::map<std::string, std::string>{};
}

void GlobalShortcuts::on_portal_keys(std::function<void()> changed) {
  if (portal_ != nullptr) portal_->on_bound(std::move(changed));
}

void GlobalShortcuts::report_press(const Registration& registration) {
  logger()->info("Global shortcut pressed: {}", registration.text);
  // Delivered from the event loop, not from inside Qt's event or D-Bus processing.
  QMetaObject::invokeMethod(
      this,
      [owner = registration.owner, body = payload(registration.text)] {
        if (owner) owner->send_event(program_events::shortcut, body);
      },
      Qt::QueuedConnection);
}

void GlobalShortcuts::bind_through_portal() {
  std::vector<std::pair<std::string, std::string>> shortcuts;
  for (const Registration& registration : registrations_)
    shortcuts.emplace_back(registration.text, registration.text);
  portal_->bind(shortcuts);
}

GlobalShortcuts::~GlobalShortcuts() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
  unregister_all();
}

std::vector<std::uint16_t> GlobalShortcuts::lock_variants() const {
  const std::uint16_t num = connection_->num_lock;
  return {0, kModLock, num, static_cast<std::uint16_t>(kModLock | num)};
}

std::expected<std::vector<std::uint8_t>, std::string> GlobalShortcuts::grab(const std::string& text,
                                                                            const Accelerator& accelerator) {
  xcb_connection_t* xcb = connection_->xcb;
  std::vector<std::uint8_t> keycodes = keycodes_for(xcb, accelerator.keysym);
  if (keycodes.empty()) return std::unexpected("the key of `" + text + "` is not on this keyboard");

  struct Attempt {
    xcb_window_t root;
    std::uint8_t keycode;
    std::uint16_t modifiers;
    xcb_void_cookie_t cookie;
    bool grabbed = false;
  };
  std::vector<Attempt> attempts;
  for (xcb_window_t root : connection_->roots) {
    for (std::uint8_t keycode : keycodes) {
      for (std::uint16_t lock : lock_variants()) {
        const auto modifiers = static_cast<std::uint16_t>(accelerator.modifiers | lock);
        // owner_events off: presses arrive for the root window even while one of our own
        // windows has the focus, so they are never taken for ordinary typing in a page.
        attempts.push_back({root, keycode, modifiers,
                            xcb_grab_key_checked(xcb, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC)});
      }
    }
  }
  bool taken = false;
  bool failed = false;
  for (Attempt& attempt : attempts) {
    if (auto error = own(xcb_request_check(xcb, attempt.cookie))) {
      (error->error_code == kBadAccess ? taken : failed) = true;
    } else {
      attempt.grabbed = true;
    }
  }
  if (!taken && !failed) return keycodes;
  for (const Attempt& attempt : attempts) {
    if (attempt.grabbed) xcb_ungrab_key(xcb, attempt.keycode, attempt.root, attempt.modifiers);
  }
  xcb_flush(xcb);
  if (taken) return std::unexpected("`" + text + "` is already taken by another program");
  return std::unexpected("the X server refused to grab `" + text + "`");
}

void GlobalShortcuts::ungrab(const Registration& registration) {
  if (connection_ == nullptr) return;
  for (xcb_window_t root : connection_->roots) {
    for (std::uint8_t keycode : registration.keycodes) {
      for (std::uint16_t lock : lock_variants()) {
        xcb_ungrab_key(connection_->xcb, keycode, root,
                       static_cast<std::uint16_t>(registration.accelerator.modifiers | lock));
      }
    }
  }
  xcb_flush(connection_->xcb);
}

std::expected<void, std::string> GlobalShortcuts::register_all(const std::vector<std::string>& accelerators,
                                                               Bridge* owner) {
  // Every text is checked before anything is grabbed, so a bad one leaves no trace.
  std::vector<Registration> added;
  for (const std::string& text : accelerators) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return std::unexpected("Invalid accelerator `" + text + "`: " + accelerator.error());
    if (auto allowed = check_global(*accelerator); !allowed) {
      return std::unexpected("Invalid accelerator `" + text + "`: " + allowed.error());
    }
    auto same = [&](const Registration& other) { return other.accelerator == *accelerator; };
    if (std::ranges::any_of(registrations_, same) || std::ranges::any_of(added, same)) {
      return std::unexpected("Shortcut `" + text + "` is already registered");
    }
    added.push_back(Registration{text, *accelerator, {}, owner, owner});
  }
  if (connection_ == nullptr && portal_ == nullptr) {
    return std::unexpected(std::string("Global shortcuts are not available: they need an X11 display"));
  }
  for (std::size_t i = 0; connection_ != nullptr && i < added.size(); ++i) {
    auto keycodes = grab(added[i].text, added[i].accelerator);
    if (!keycodes) {
      for (std::size_t j = 0; j < i; ++j) ungrab(added[j]);
      return std::unexpected("Cannot register shortcut: " + keycodes.error());
    }
    added[i].keycodes = std::move(*keycodes);
  }
  if (owner != nullptr && !added.empty()) {
    // The page's shortcuts go with it, so its keys return to the other programs.
    connect(owner, &QObject::destroyed, this, [this, owner] { drop_owner(owner); });
  }
  for (Registration& registration : added) {
    logger()->info("Global shortcut registered: {}", registration.text);
    registrations_.push_back(std::move(registration));
  }
  if (portal_ != nullptr && !added.empty()) bind_through_portal();
  return {};
}

void GlobalShortcuts::unregister_all() {
  for (const Registration& registration : registrations_) ungrab(registration);
  if (!registrations_.empty()) logger()->info("Global shortcuts unregistered: {}", registrations_.size());
  const bool had_any = !registrations_.empty();
  registrations_.clear();
  if (portal_ != nullptr && had_any) bind_through_portal();
}

void GlobalShortcuts::drop_owner(const Bridge* owner) {
  auto gone = std::ranges::remove_if(registrations_, [&](const Registration& r) {
    if (r.owner_id != owner) return false;
    ungrab(r);
    return true;
  });
  const bool dropped = gone.begin() != gone.end();
  registrations_.erase(gone.begin(), gone.end());
  if (portal_ != nullptr && dropped) bind_through_portal();
}

bool GlobalShortcuts::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (connection_ == nullptr || type != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
  if (std::ranges::find(connection_->roots, press->event) == connection_->roots.end()) return false;
  const auto modifiers = static_cast<std::uint16_t>(press->state & kCompared);
  for (const Registration& registration : registrations_) {
    if (registration.accelerator.modifiers != modifiers ||
        std::ranges::find(registration.keycodes, press->detail) == registration.keycodes.end()) {
      continue;
    }
    report_press(registration);
    return true;
  }
  return false;
}

}  // namespace ravo
