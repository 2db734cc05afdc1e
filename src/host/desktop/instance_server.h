// The running program's end of the single-instance socket: a later `ravo` connects, sends its
// arguments as one line and reads its answer (see cli/instance_socket.h). Connections from
// another user are closed unread; the socket's folder already keeps them out.
//
// Answers come from commands' threads while the caller may hang up at any moment (an
// interrupted `ravo capture`), and a socket lives and dies on the GUI thread. So an answer
// never touches a socket: it posts its line to this server, a long-lived object on the GUI
// thread, which looks the connection up by number there and writes only if it is still open.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/requests.h"

class QLocalServer;
class QLocalSocket;

namespace ravo {

class InstanceServer : public QObject {
 public:
  using Handler =
      std::function<void(const std::vector<std::string>& args, std::shared_ptr<cli::Answer> answer)>;

  explicit InstanceServer(Handler handler);
  ~InstanceServer() override;

  // Listens at `socket` (its path checked and freed by the caller); false, logged, when Qt
  // cannot.
  bool listen(const std::filesystem::path& socket);

 private:
  struct Mailbox;
  class SocketAnswer;
  void accept(QLocalSocket* socket);
  // On the GUI thread: writes `line` to connection `id` if it is still there.
  void deliver(std::uint64_t id, const std::string& line, bool last);

  Handler handler_;
  std::unique_ptr<QLocalServer> server_;
  // Shared with the answers still owed, so that one outliving the server posts nothing.
  std::shared_ptr<Mailbox> mailbox_;
  std::unordered_map<std::uint64_t, QPointer<QLocalSocket>> connections_;  // GUI thread only
  std::uint64_t next_id_ = 0;
};

// An answer that goes to this process's own log: for the program's own command line, which
// nobody waits for.
std::shared_ptr<cli::Answer> logged_answer(const cli::Invocation& request);

}  // namespace ravo
