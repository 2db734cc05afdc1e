#include "notifier.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <memory>

#include "app/logger.h"
#include "text/plain_text.h"
#include "app/product.h"

namespace ravo::notifier {
namespace {

auto logger() { return logging::get("ravo::host::notify"); }

// notify-send waits for the notification service, which D-Bus may first try to start.
constexpr int kTimeoutMs = 10000;

}  // namespace

void send(ShellServices&, const ServiceCall&, const Args& args, Reply& reply) {
  auto title = args.required<std::string>("title");
  auto body = args.required<std::string>("body");

  // The body is markup to the notification service; the page's text is shown as typed. The
  // title is plain text already.
  // QProcess rather than a blocking child: the answer arrives through the event loop, and the
  // arguments still go to the program as a vector, never through a shell. "--" keeps a title
  // that starts with "-" from being read as an option.
  auto* process = new QProcess(qApp);
  process->setProgram(QStringLiteral("notify-send"));
  process->setArguments({QStringLiteral("--app-name=") + QString::fromUtf8(product::kName),
                         QStringLiteral("--"), QString::fromStdString(title),
                         QString::fromStdString(plain_text::notification_body(body))});
  process->setProcessChannelMode(QProcess::MergedChannels);

  auto answered = std::make_shared<bool>(false);
  auto finish = [process, answered, reply = std::move(reply), title, body](const std::string& failure) {
    if (*answered) return;
    *answered = true;
    if (failure.empty()) {
      reply(nullptr);
    } else {
      logger()->warn("Notification not shown ({}): {} - {}", failure, title, body);
      reply(std::unexpected("Notification not shown: " + failure));
    }
    process->deleteLater();
  };
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, finish](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart)
                       finish("notify-send could not be started: " + process->errorString().toStdString());
                   });
  QObject::connect(process, &QProcess::finished, process,
                   [process, finish](int code, QProcess::ExitStatus status) {
                     if (status == QProcess::NormalExit && code == 0) {
                       finish("");
                       return;
                     }
                     std::string output = QString::fromLocal8Bit(process->readAll()).trimmed().toStdString();
                     finish("notify-send failed" + (output.empty() ? std::string() : ": " + output));
                   });
  QTimer::singleShot(kTimeoutMs, process, [process, finish] {
    finish("the notification service did not answer");
    process->kill();
  });
  process->start();
}

}  // namespace ravo::notifier
