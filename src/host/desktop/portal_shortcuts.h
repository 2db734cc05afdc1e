// Global shortcuts through the GlobalShortcuts desktop portal, for Wayland sessions, where a
// client cannot grab keys: the desktop owns the keyboard and tells the program when one of
// its shortcuts was pressed. One portal session holds every shortcut; a change of the list
// closes it and binds the whole list in a new one. Binding answers later (the desktop may ask
// the user first), so a failure there is logged rather than returned.
#pragma once

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ravo {

class PortalShortcuts final : public QObject {
  Q_OBJECT

 public:
  // Whether the session bus has a desktop portal with the GlobalShortcuts interface.
  static bool offered();

  // `on_press` gets the id of a shortcut the desktop reports pressed.
  explicit PortalShortcuts(std::function<void(const std::string&)> on_press);
  ~PortalShortcuts() override;

  // (id, accelerator text) pairs; an empty list only closes the session.
  void bind(const std::vector<std::pair<std::string, std::string>>& shortcuts);

  // The keys the desktop bound, by shortcut id, as it describes them ("Ctrl+Shift+4"); empty
  // until it has answered, and for a shortcut it did not bind.
  const std::map<std::string, std::string>& bound() const { return bound_; }
  // Called whenever bound() changes (a new list is being bound, the desktop answered).
  void on_bound(std::function<void()> changed) { on_bound_ = std::move(changed); }

  // "CommandOrControl+Shift+4" as the portal's trigger text, "CTRL+SHIFT+4".
  static std::string trigger_text(const std::string& accelerator);

 public Q_SLOTS:
  // The portal's Activated signal (session, shortcut id, timestamp, options), taken whole.
  void activated(const QDBusMessage& message);

 private:
  // Calls `method` with `arguments` plus options carrying a fresh handle token, and hands the
  // Response (code, results) to `done`; the answer path is watched before the call goes out.
  void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
               std::function<void(uint, const QVariantMap&)> done);
  void close_session();

  void set_bound(std::map<std::string, std::string> bound);

  std::function<void(const std::string&)> on_press_;
  std::map<std::string, std::string> bound_;
  std::function<void()> on_bound_;
  QString session_;
  std::uint64_t generation_ = 0;
  std::uint32_t next_token_ = 0;
};

// Answers one portal request, then goes.
class PortalRequest final : public QObject {
  Q_OBJECT

 public:
  explicit PortalRequest(std::function<void(uint, const QVariantMap&)> done) : done_(std::move(done)) {}

 public Q_SLOTS:
  void response(uint code, const QVariantMap& results);

 private:
  std::function<void(uint, const QVariantMap&)> done_;
};

}  // namespace ravo
