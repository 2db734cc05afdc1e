#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/logger.h"

namespace ravo {

DesktopQuitSignals::DesktopQuitSignals()
    : notifier_(std::make_unique<QSocketNotifier>(signals_.fd(), QSocketNotifier::Read)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    auto signal = signals_.take();
    if (!signal) return;
    // Later signals of other kinds change nothing: the program is quitting already.
    notifier_->setEnabled(false);
    logging::get("ravo::app")->info("{} received: quitting", QuitSignals::name(*signal));
    QCoreApplication::exit(0);
  });
}

DesktopQuitSignals::~DesktopQuitSignals() = default;

}  // namespace ravo
