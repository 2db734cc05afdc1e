// The desktop program's answer to SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a
// terminal): the event loop ends as after the tray's "Выйти", and the program then quits in
// order (the recording stopped gracefully, the core's bounded shutdown).
#pragma once

#include <QObject>
#include <memory>

#include "platform/quit_signals.h"

class QSocketNotifier;

namespace ravo {

class DesktopQuitSignals : public QObject {
 public:
  // Install once the event loop's objects exist; the signals count from then on.
  DesktopQuitSignals();
  ~DesktopQuitSignals() override;

 private:
  QuitSignals signals_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ravo
