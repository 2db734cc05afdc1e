// One program per user session: the running one holds a lock file and listens on a local
// socket in the user's runtime folder; a later start finds it there and hands its request
// over. A local socket needs no session bus (there is none under a bare X server, in CI or
// over ssh) and its folder's owner and mode say who may talk to it; D-Bus would add a daemon
// dependency for one method. This unit is the POSIX half (folder, lock, checks, the client);
// the desktop host listens with QLocalServer on the same path.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ravo::instance {
namespace fs = std::filesystem;

struct Place {
  fs::path dir;     // private to the user: 0700, owned by them, not a link
  fs::path socket;  // dir / "ravo.sock"
  fs::path lock;    // dir / "ravo.lock"
};

// $XDG_RUNTIME_DIR/ravo when the variable names an absolute folder, else /tmp/ravo-<uid>;
// created when missing. Refused (with the reason) when the folder is a link, not a folder,
// owned by someone else or open to others: nothing inside it is then trusted or touched.
std::expected<Place, std::string> place(const char* runtime_dir);
std::expected<Place, std::string> place();

// What is at the socket's path. A socket of ours with nobody holding the lock is what a
// crash leaves behind; anything else that is not ours is never connected to nor removed.
enum class Found { nothing, our_socket, refused };
struct SocketCheck {
  Found found = Found::nothing;
  std::string reason;  // for refused: "not a socket", "owned by uid 1001", …
};
SocketCheck check_socket(const fs::path& socket);

// The lock file held by the running program for its whole life (flock: released by the
// kernel when the process ends, also by a crash). Moves; closes on destruction.
class Lock {
 public:
  // Taken now, or none when another process holds it; an error when the file cannot be
  // opened (a link or another user's file in its place is refused).
  static std::expected<std::optional<Lock>, std::string> try_take(const fs::path& file);
  Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  explicit Lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The hand-over protocol, one JSON object per line. Request: {"args": [...]}; replies:
// {"out": text} and {"err": text} lines to print, then {"exit": status}.
std::string request_line(const std::vector<std::string>& args);
// The arguments of a request line; an error for anything else (the line comes from another
// process: it is parsed, never trusted).
std::expected<std::vector<std::string>, std::string> read_request(std::string_view line);
std::string out_line(const std::string& text);
std::string err_line(const std::string& text);
std::string exit_line(int status);

// The peer's user id of a connected local socket.
std::optional<unsigned> peer_uid(int fd);

// A connected socket to the running program (checked: ours, and its peer runs as this user),
// or none when nothing listens there (yet). Refusals are errors.
std::expected<std::optional<int>, std::string> connect(const fs::path& socket);

// Sends `args` over `fd` (taken and closed), prints the replies on `out` and `err` and answers
// the status the running program gave; an error when it hangs up without one.
std::expected<int, std::string> hand_over(int fd, const std::vector<std::string>& args, std::ostream& out,
                                          std::ostream& err);

// How a start turns out: the first program (holding the lock; a stale socket already removed,
// `socket_usable` false when its path was refused), or a hand-over's status.
struct Primary {
  Lock lock;
  bool socket_usable = true;
  std::vector<std::string> notes;  // what to log once logging is up
};
using Start = std::variant<Primary, int>;

// Takes the lock or hands `args` over to its holder, trying both again every few
// milliseconds until `patience` has passed: the holder may still be starting, or ending.
std::expected<Start, std::string> start_or_hand_over(const Place& place, const std::vector<std::string>& args,
                                                     std::ostream& out, std::ostream& err,
                                                     std::chrono::milliseconds patience);

}  // namespace ravo::instance
