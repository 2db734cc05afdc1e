/*
 * Each portal call goes through request(), which pairs it with a PortalRequest waiting for the
 * Response signal on a path worked out beforehand. bind() drops the old session, then chains
 * CreateSession and BindShortcuts, the second sent from the first one's answer because it needs
 * the session handle. Both answers compare the generation they captured with generation_, so a
 * late reply for a replaced list changes nothing. Presses come back separately through
 * activated(), which matches them against session_.
 */
#include "portal_shortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTimer>
#include <cctype>

#include "app/logger.h"

namespace {

// One entry of the portal's shortcut list, used both ways: bind() sends a description and a
// preferred trigger in the properties, and the answer brings back a trigger description.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}); the field order is the wire format and must match the
// reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace

// Must stand at global scope and before the first QVariant::fromValue of the type.
Q_DECLARE_METATYPE(PortalShortcut)

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::host::shortcuts"); }

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The desktop may ask the user before binding: give a person time, then stop waiting.
constexpr int kAnswerTimeoutMs = 120000;

// The portal derives the request's object path from the caller's unique bus name and the token, so
// it can be known before the call: ":1.42" with token "ravo_shortcuts_0" gives
// "/org/freedesktop/portal/desktop/request/1_42/ravo_shortcuts_0".
QString request_path(const QString& token) {
  QString sender = QDBusConnection::sessionBus().baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kObject + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Accepts the handle as an object path or as a plain string; a missing entry gives an empty
// string.
QString session_handle_of(const QVariantMap& results) {
  const QVariant value = results.value(QStringLiteral("session_handle"));
  if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  return value.toString();
}

// Response 1 is the user saying no; 2 is the desktop failing, which is no one's refusal.
std::string answer_text(uint code, const QVariantMap& results) {
  std::string text = code == 1   ? "refused by the user"
                     : code == 2 ? "the desktop could not complete it"
                                 : "answer " + std::to_string(code);
  // The first key with text wins and is appended, so code 2 with error "timed out" reads "the
  // desktop could not complete it: timed out".
  for (const char* key : {"error", "reason", "message"}) {
    const QString reason = results.value(QString::fromLatin1(key)).toString();
    if (!reason.isEmpty()) return text + ": " + reason.toStdString();
  }
  return text;
}

}  // namespace

// Runs the callback at most once: it is moved out before the call, so a second answer arriving
// before the deferred deletion finds nothing to run. Deletion also takes the child watcher and
// cancels the timeout bound to this object.
void PortalRequest::response(uint code, const QVariantMap& results) {
  if (done_) {
    auto done = std::move(done_);
    done_ = nullptr;
    done(code, results);
  }
  deleteLater();
}

// Blocks the caller for up to five seconds. Any reply counts as yes, whatever version it holds; an
// error or a timeout counts as no.
bool PortalShortcuts::offered() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kService, kObject, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kInterface << QStringLiteral("version");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

PortalShortcuts::PortalShortcuts(std::function<void(const std::string&)> on_press)
    : on_press_(std::move(on_press)) {
  // QtDBus can marshal the structure and its list only once both are registered, so this precedes
  // any bind().
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
  if (!QDBusConnection::sessionBus().connect(kService, kObject, kInterface, QStringLiteral("Activated"), this,
                                             SLOT(activated(QDBusMessage)))) {
    logger()->warn("Cannot watch the desktop portal's shortcut presses: {}",
                   QDBusConnection::sessionBus().lastError().message().toStdString());
  }
}

PortalShortcuts::~PortalShortcuts() { close_session(); }

// Splits at each plus sign and maps the parts regardless of case. Modifiers get the portal's
// names, a single character is lowered, and other names such as "F5" pass unchanged:
// "CmdOrCtrl+Alt+K" becomes "CTRL+ALT+k".
std::string PortalShortcuts::trigger_text(const std::string& accelerator) {
  std::string trigger;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t end = accelerator.find('+', start);
    if (end == std::string::npos) end = accelerator.size();
    std::string part = accelerator.substr(start, end - start);
    std::string lower;
    for (char c : part) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "commandorcontrol" || lower == "cmdorctrl" || lower == "command" || lower == "cmd" ||
        lower == "control" || lower == "ctrl") {
      part = "CTRL";
    } else if (lower == "alt" || lower == "option") {
      part = "ALT";
    } else if (lower == "shift") {
      part = "SHIFT";
    } else if (lower == "super" || lower == "meta") {
      part = "LOGO";
    } else if (lower == "printscreen") {
      part = "Print";
    } else if (part.size() == 1) {
      part = lower;
    }
    if (!trigger.empty()) trigger += '+';
    trigger += part;
    start = end + 1;
  }
  return trigger;
}

void PortalShortcuts::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                              std::function<void(uint, const QVariantMap&)> done) {
  // A fresh token per call gives each request its own path, so answers cannot be mixed up.
  const QString token = QStringLiteral("ravo_shortcuts_%1").arg(next_token_++);
  options.insert(QStringLiteral("handle_token"), token);
  auto* pending = new PortalRequest(std::move(done));
  // Ownership by this object means a pending request dies with it, and callbacks that captured
  // `this` cannot run afterwards.
  pending->setParent(this);
  QDBusConnection::sessionBus().connect(
      kService, request_path(token), QStringLiteral("org.freedesktop.portal.Request"),
      QStringLiteral("Response"), pending, SLOT(response(uint, QVariantMap)));
  // On timeout `done` is dropped without being called, so the chain simply ends there.
  QTimer::singleShot(kAnswerTimeoutMs, pending, [pending, method] {
    logger()->warn("The desktop portal did not answer GlobalShortcuts.{}", method.toStdString());
    pending->deleteLater();
  });
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kInterface, method);
  // The portal's methods take the options map as their last argument.
  arguments.append(options);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), pending);
  connect(watcher, &QDBusPendingCallWatcher::finished, pending,
          [pending, method](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (w->isError()) {
              logger()->warn("The desktop portal failed GlobalShortcuts.{}: {}", method.toStdString(),
                             w->error().message().toStdString());
              // A failed call will bring no Response signal, so the error is fed in as code 2 and
              // `done` handles it like any other failure.
              pending->response(2, {{QStringLiteral("error"), w->error().message()}});
            }
          });
}

void PortalShortcuts::close_session() {
  if (session_.isEmpty()) return;
  QDBusMessage close = QDBusMessage::createMethodCall(
      kService, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
  QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
  session_.clear();
}

// The new map is in place before the listener runs, so it can read bound() at once; an equal map
// notifies no one.
void PortalShortcuts::set_bound(std::map<std::string, std::string> bound) {
  if (bound == bound_) return;
  bound_ = std::move(bound);
  if (on_bound_) on_bound_();
}

void PortalShortcuts::bind(const std::vector<std::pair<std::string, std::string>>& shortcuts) {
  close_session();
  // Until the desktop answers, no key is known to work.
  set_bound({});
  // Raised before the empty-list return, so clearing the list also disowns answers still on their
  // way.
  const std::uint64_t generation = ++generation_;
  if (shortcuts.empty()) return;
  QList<PortalShortcut> list;
  for (const auto& [id, accelerator] : shortcuts) {
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), QString::fromStdString(id));
    properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(trigger_text(accelerator)));
    list.append(PortalShortcut{QString::fromStdString(id), properties});
  }
  QVariantMap options;
  options.insert(QStringLiteral("session_handle_token"),
                 QStringLiteral("ravo_shortcuts_session_%1").arg(generation));
  request(QStringLiteral("CreateSession"), {}, options,
          [this, generation, list](uint code, const QVariantMap& results) {
            if (generation != generation_) return;  // a newer list replaced this one
            if (code != 0) {
              logger()->warn("The desktop portal gave no global shortcut session ({})",
                             answer_text(code, results));
              return;
            }
            // Stored before binding is asked for, so close_session() can end the session even if
            // the binding is refused.
            session_ = session_handle_of(results);
            QList<QVariant> arguments{QVariant::fromValue(QDBusObjectPath(session_)),
                                      QVariant::fromValue(list), QString()};
            request(QStringLiteral("BindShortcuts"), arguments, {},
                    [this, generation, count = list.size()](uint answer, const QVariantMap& bound) {
                      if (generation != generation_) return;
                      if (answer != 0) {
                        logger()->warn("The desktop did not bind the global shortcuts ({})",
                                       answer_text(answer, bound));
                        return;
                      }
                      logger()->info("Global shortcuts bound through the desktop portal: {}", count);
                      // The desktop says which keys it gave each shortcut; those are the ones to show.
                      std::map<std::string, std::string> keys;
                      const QVariant listed = bound.value(QStringLiteral("shortcuts"));
                      // A nested list of structures arrives still packed as a QDBusArgument and
                      // has to be unpacked by hand.
                      if (listed.canConvert<QDBusArgument>()) {
                        QList<PortalShortcut> shortcuts;
                        listed.value<QDBusArgument>() >> shortcuts;
                        for (const PortalShortcut& shortcut : shortcuts) {
                          const QString trigger =
                              shortcut.properties.value(QStringLiteral("trigger_description")).toString();
                          // A shortcut without a trigger description is left out of the map.
                          if (!trigger.isEmpty()) keys[shortcut.id.toStdString()] = trigger.toStdString();
                        }
                      }
                      set_bound(std::move(keys));
                    });
          });
}

void PortalShortcuts::activated(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  // The session handle and the shortcut id are the first two arguments; without an open session
  // nothing can match.
  if (arguments.size() < 2 || session_.isEmpty()) return;
  const QVariant session = arguments.at(0);
  const QString path =
      session.canConvert<QDBusObjectPath>() ? session.value<QDBusObjectPath>().path() : session.toString();
  if (path != session_) return;  // a press for a session this program has closed
  if (on_press_) on_press_(arguments.at(1).toString().toStdString());
}

}  // namespace ravo
