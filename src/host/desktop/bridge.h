// The one object a page talks to, published on the page's WebChannel as "ravo". Commands go
// to the core's dispatcher, services to the shell's table; each call gets exactly one
// `replied` on this page, and core events arrive on every page through `event`. The file path
// arguments of commands (dispatch/page_paths.h) must obey the pages' file rule.
#pragma once

#include <QObject>
#include <QString>

#include "dispatch/dispatcher.h"

namespace ravo {

class ShellServices;

class Bridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString windowLabel READ windowLabel CONSTANT)

 public:
  Bridge(QString window_label, Dispatcher& dispatcher, ShellServices& services, QObject* parent);

  QString windowLabel() const { return window_label_; }

  // JavaScript numbers arrive as doubles; call ids are echoed back untouched.
  Q_INVOKABLE void invoke(double callId, const QString& command, const QString& argsJson);
  Q_INVOKABLE void service(double callId, const QString& name, const QString& argsJson);

  void send_event(const std::string& name, const std::string& payload_json);

 Q_SIGNALS:
  void replied(double callId, bool ok, const QString& json);
  // Hides QObject::event(QEvent*) for callers holding a Bridge*; the page sees this name.
  void event(const QString& name, const QString& payloadJson);

 private:
  // A reply callable from any thread, any number of times later: it lands on the GUI thread
  // and is dropped when this bridge (its page) is gone by then.
  Reply reply_to(double call_id);

  QString window_label_;
  Dispatcher& dispatcher_;
  ShellServices& services_;
};

// The JSON text a reply carries: the value, or the error text as a JSON string.
std::string reply_json(const CommandResult& result);

}  // namespace ravo
