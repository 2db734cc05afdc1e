// System-wide keyboard shortcuts on X11: each accelerator becomes a passive key grab on the
// root window (also with Num Lock and Caps Lock on, which X counts as modifiers), and the
// grabbed presses are picked out of Qt's xcb event stream. In a Wayland session the desktop
// binds them instead, through the GlobalShortcuts portal where it offers one. A press is
// reported only to the page that registered the shortcut, as its bridge event "shortcut".
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accelerator.h"

namespace ravo {

class Bridge;
class PortalShortcuts;

class GlobalShortcuts final : public QObject, public QAbstractNativeEventFilter {
 public:
  // Installs itself as a native event filter of the running application. Off X11 every
  // registration fails with a clear text.
  GlobalShortcuts();
  ~GlobalShortcuts() override;

  // All or nothing: an accelerator that cannot be parsed, is not on the keyboard, is taken
  // by another program or is registered already fails the call, naming it, and none of this
  // call's accelerators stays registered. A page that goes away takes its shortcuts along.
  std::expected<void, std::string> register_all(const std::vector<std::string>& accelerators, Bridge* owner);
  // Every shortcut, whoever registered it.
  void unregister_all();

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  // How shortcuts reach the program here: "x11" (key grabs), "portal" (the desktop's
  // GlobalShortcuts portal) or "none" (the user binds the program's command lines in the
  // desktop's own keyboard settings).
  std::string road() const;
  // On the portal road, the keys the desktop bound, by the accelerator text registered ("" for
  // none known); `changed` is told whenever they change. Elsewhere empty.
  std::map<std::string, std::string> portal_keys() const;
  void on_portal_keys(std::function<void()> changed);

 private:
  struct Registration {
    std::string text;
    Accelerator accelerator;
    std::vector<std::uint8_t> keycodes;
    QPointer<Bridge> owner;
    const Bridge* owner_id;
  };
  struct Connection;

  std::expected<std::vector<std::uint8_t>, std::string> grab(const std::string& text,
                                                             const Accelerator& accelerator);
  void ungrab(const Registration& registration);
  void drop_owner(const Bridge* owner);
  std::vector<std::uint16_t> lock_variants() const;
  void report_press(const Registration& registration);
  void bind_through_portal();

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<PortalShortcuts> portal_;
  std::vector<Registration> registrations_;
};

}  // namespace ravo
