#include "bridge.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/logger.h"
#include "dispatch/page_paths.h"
#include "shell_services.h"

namespace ravo {
namespace {

// Invalid UTF-8 inside a value (a file name, say) must not turn a reply into an exception.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<Json, std::string> parse_args(const QString& args_json, const QString& what) {
  const std::string text = args_json.toStdString();
  if (nested_deeper_than(text)) {
    return std::unexpected("arguments of " + what.toStdString() + " are nested deeper than " +
                           std::to_string(kMaxJsonDepth) + " levels");
  }
  Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    return std::unexpected("arguments of " + what.toStdString() + " must be a JSON object");
  }
  return args;
}

}  // namespace

std::string reply_json(const CommandResult& result) {
  return result ? dump(*result) : dump(Json(result.error()));
}

Bridge::Bridge(QString window_label, Dispatcher& dispatcher, ShellServices& services, QObject* parent)
    : QObject(parent), window_label_(std::move(window_label)), dispatcher_(dispatcher), services_(services) {}

Reply Bridge::reply_to(double call_id) {
  // The guard is only read on the GUI thread, where the bridge is also destroyed; qApp
  // outlives every command because the host drains the core before leaving.
  return [self = QPointer<Bridge>(this), call_id](CommandResult result) {
    QString json = QString::fromStdString(reply_json(result));
    bool ok = result.has_value();
    QMetaObject::invokeMethod(
        qApp,
        [self, call_id, ok, json = std::move(json)] {
          if (self) Q_EMIT self->replied(call_id, ok, json);
        },
        Qt::QueuedConnection);
  };
}

void Bridge::invoke(double callId, const QString& command, const QString& argsJson) {
  Reply reply = reply_to(callId);
  auto args = parse_args(argsJson, QStringLiteral("command ") + command);
  if (!args) {
    reply(std::unexpected(args.error()));
    return;
  }
  const std::string name = command.toStdString();
  // A page hands over only paths it could open itself.
  if (auto allowed = check_page_paths(services_.files(), name, *args); !allowed) {
    logging::get("ravo::host::files")->warn("Refused file access: {} (command {})", allowed.error(), name);
    reply(std::unexpected(allowed.error()));
    return;
  }
  if (!dispatcher_.dispatch(name, *args, reply)) reply(std::unexpected(command_not_found(name)));
}

void Bridge::service(double callId, const QString& name, const QString& argsJson) {
  Reply reply = reply_to(callId);
  auto args = parse_args(argsJson, QStringLiteral("service ") + name);
  if (!args) {
    reply(std::unexpected(args.error()));
    return;
  }
  services_.call(ServiceCall{window_label_.toStdString()}, name.toStdString(), *args, std::move(reply));
}

void Bridge::send_event(const std::string& name, const std::string& payload_json) {
  Q_EMIT event(QString::fromStdString(name), QString::fromStdString(payload_json));
}

}  // namespace ravo
