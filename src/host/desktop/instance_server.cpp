/*
 * Takes one request line per local connection, turns it into arguments and hands them to the
 * handler with an answer object. What the handler writes there comes back as queued calls to
 * `deliver`, which finds the connection by its number and writes to its socket. The mailbox,
 * shared by the server and its answers, is how an answer learns that the server has gone. A second
 * kind of answer has no connection and writes to the log.
 */
#include "instance_server.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QVariant>
#include <mutex>

#include "app/logger.h"
#include "cli/failure_notice.h"
#include "cli/instance_socket.h"

namespace ravo {
namespace {

// Bytes a connection may pile up without a line end before it is aborted.
constexpr qint64 kMaxRequest = 64 * 1024;

auto logger() { return logging::get("ravo::host::instance"); }

class LoggedAnswer final : public cli::Answer {
 public:
  explicit LoggedAnswer(cli::Invocation request) : request_(std::move(request)) {}
  void out(const std::string& text) override { logger()->info("Command line: {}", text); }
  // Besides logging, collects the texts, one per line, as the reason `finish` passes on.
  void err(const std::string& text) override {
    logger()->warn("Command line failed: {}", text);
    std::lock_guard lock(mutex_);
    reason_ += (reason_.empty() ? "" : "\n") + text;
  }
  void finish(int status) override {
    std::string reason;
    {
      // The copy keeps the lock short: the notice below runs without it, so a concurrent `err`
      // does not wait for it.
      std::lock_guard lock(mutex_);
      reason = reason_;
    }
    // A desktop key binding that started the program: nobody reads its standard error.
    cli::notify_unattended_failure(request_, status, reason, cli::terminal_attached());
  }

 private:
  cli::Invocation request_;
  std::mutex mutex_;
  std::string reason_;
};

}  // namespace

std::shared_ptr<cli::Answer> logged_answer(const cli::Invocation& request) {
  return std::make_shared<LoggedAnswer>(request);
}

// The server while it lives; an answer posts to it under the lock, so the server cannot go
// between the check and the post (a post to an object that goes later is dropped by Qt).
struct InstanceServer::Mailbox {
  std::mutex mutex;
  InstanceServer* server = nullptr;
};

// Called from any thread; never touches the socket.
class InstanceServer::SocketAnswer final : public cli::Answer {
 public:
  SocketAnswer(std::shared_ptr<Mailbox> mailbox, std::uint64_t id) : mailbox_(std::move(mailbox)), id_(id) {}
  void out(const std::string& text) override { post(instance::out_line(text), false); }
  void err(const std::string& text) override { post(instance::err_line(text), false); }
  void finish(int status) override { post(instance::exit_line(status), true); }

 private:
  // Queued even when called on the server's own thread, so `deliver` never runs while the mailbox
  // lock is held here. Lines posted by one thread arrive in the order they were posted.
  void post(std::string line, bool last) {
    std::lock_guard lock(mailbox_->mutex);
    InstanceServer* server = mailbox_->server;
    if (server == nullptr) return;
    QMetaObject::invokeMethod(
        server, [server, id = id_, line = std::move(line), last] { server->deliver(id, line, last); },
        Qt::QueuedConnection);
  }

  std::shared_ptr<Mailbox> mailbox_;
  std::uint64_t id_;
};

InstanceServer::InstanceServer(Handler handler)
    : handler_(std::move(handler)), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->server = this;
}

InstanceServer::~InstanceServer() {
  {
    // Waits for a post in progress; answers that come later find null and drop their line.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->server = nullptr;
  }
  // Closing removes the socket file, so the next start finds no one rather than a dead end.
  if (server_) server_->close();
}

// An unknown number is normal: the caller hung up, or the last line has already gone out.
void InstanceServer::deliver(std::uint64_t id, const std::string& line, bool last) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  QLocalSocket* socket = found->second.data();
  if (socket == nullptr || socket->state() != QLocalSocket::ConnectedState) {
    connections_.erase(found);
    return;
  }
  socket->write(line.data(), static_cast<qint64>(line.size()));
  if (last) {
    // The entry goes first, so a line posted after the last one finds nothing to write to.
    // `disconnectFromServer` still sends the bytes waiting in the socket, which `abort` would
    // discard.
    connections_.erase(found);
    socket->disconnectFromServer();
  }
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
  // A peer whose user cannot be determined is refused like a foreign one, before any of its bytes
  // are read.
  auto uid = instance::peer_uid(static_cast<int>(socket->socketDescriptor()));
  if (!uid || *uid != ::geteuid()) {
    logger()->warn("Refused a connection from another user to the instance socket");
    socket->abort();
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
    // One request per connection: whatever follows the first line is read and thrown away, so it
    // does not pile up in the buffer.
    if (socket->property("ravoRequestTaken").toBool()) {
      socket->readAll();
      return;
    }
    // A line may arrive in pieces. Until its end is there the bytes stay in the socket, and the
    // next `readyRead` looks again.
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kMaxRequest) {
        logger()->warn("Refused an instance request longer than {} bytes", kMaxRequest);
        socket->abort();
      }
      return;
    }
    socket->setProperty("ravoRequestTaken", true);
    const QByteArray line = socket->readLine(kMaxRequest + 1).trimmed();
    const std::uint64_t id = next_id_++;
    connections_.emplace(id, QPointer<QLocalSocket>(socket));
    QObject::connect(socket, &QObject::destroyed, this, [this, id] { connections_.erase(id); });
    auto answer = std::make_shared<SocketAnswer>(mailbox_, id);
    auto args =
        instance::read_request(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    // The reason must go before `finish`, whose line closes the connection.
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
