#include "instance_server.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QVariant>
#include <unistd.h>

#include "app/logger.h"
#include "cli/instance_socket.h"

namespace ravo {
namespace {

constexpr qint64 kMaxRequest = 64 * 1024;

auto logger() { return logging::get("ravo::host::instance"); }

// Writes on the socket's thread; the socket may be gone by then (the caller hung up).
class SocketAnswer final : public cli::Answer {
 public:
  explicit SocketAnswer(QLocalSocket* socket) : socket_(socket) {}
  void out(const std::string& text) override { write(instance::out_line(text), false); }
  void err(const std::string& text) override { write(instance::err_line(text), false); }
  void finish(int status) override { write(instance::exit_line(status), true); }

 private:
  void write(std::string line, bool last) {
    QPointer<QLocalSocket> socket = socket_;
    if (!socket) return;
    QMetaObject::invokeMethod(
        socket,
        [socket, line = std::move(line), last] {
          if (!socket) return;
          socket->write(line.data(), static_cast<qint64>(line.size()));
          if (last) socket->disconnectFromServer();
        },
        Qt::QueuedConnection);
  }

  QPointer<QLocalSocket> socket_;
};

class LoggedAnswer final : public cli::Answer {
 public:
  void out(const std::string& text) override { logger()->info("Command line: {}", text); }
  void err(const std::string& text) override { logger()->warn("Command line failed: {}", text); }
  void finish(int) override {}
};

}  // namespace

std::shared_ptr<cli::Answer> logged_answer() { return std::make_shared<LoggedAnswer>(); }

InstanceServer::InstanceServer(Handler handler) : handler_(std::move(handler)) {}

InstanceServer::~InstanceServer() {
  // Closing removes the socket file, so the next start finds no one rather than a dead end.
  if (server_) server_->close();
}

bool InstanceServer::listen(const std::filesystem::path& socket) {
  server_ = std::make_unique<QLocalServer>();
  if (!server_->listen(QString::fromStdString(socket.string()))) {
    logger()->error("Cannot listen for other starts at {}: {}", socket.string(),
                    server_->errorString().toStdString());
    server_.reset();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) accept(socket);
  });
  logger()->info("Listening for other starts at {}", socket.string());
  return true;
}

void InstanceServer::accept(QLocalSocket* socket) {
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  auto uid = instance::peer_uid(static_cast<int>(socket->socketDescriptor()));
  if (!uid || *uid != ::geteuid()) {
    logger()->warn("Refused a connection from another user to the instance socket");
    socket->abort();
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
    if (socket->property("ravoRequestTaken").toBool()) {
      socket->readAll();
      return;
    }
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kMaxRequest) {
        logger()->warn("Refused an instance request longer than {} bytes", kMaxRequest);
        socket->abort();
      }
      return;
    }
    socket->setProperty("ravoRequestTaken", true);
    const QByteArray line = socket->readLine(kMaxRequest + 1).trimmed();
    auto answer = std::make_shared<SocketAnswer>(socket);
    auto args = instance::read_request(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!args) {
      logger()->warn("Refused an instance request: {}", args.error());
      answer->err(args.error());
      answer->finish(cli::kExitUsage);
      return;
    }
    handler_(*args, answer);
  });
}

}  // namespace ravo
