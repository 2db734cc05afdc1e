// The running program's end of the single-instance socket: a later `ravo` connects, sends its
// arguments as one line and reads its answer (see cli/instance_socket.h). Connections from
// another user are closed unread; the socket's folder already keeps them out.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/requests.h"

class QLocalServer;
class QLocalSocket;

namespace ravo {

class InstanceServer : public QObject {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args, std::shared_ptr<cli::Answer> answer)>;

  explicit InstanceServer(Handler handler);
  ~InstanceServer() override;

  // Listens at `socket` (its path checked and freed by the caller); false, logged, when Qt
  // cannot.
  bool listen(const std::filesystem::path& socket);

 private:
  void accept(QLocalSocket* socket);

  Handler handler_;
  std::unique_ptr<QLocalServer> server_;
};

// An answer that goes to this process's own log: for the program's own command line, which
// nobody waits for.
std::shared_ptr<cli::Answer> logged_answer();

}  // namespace ravo
