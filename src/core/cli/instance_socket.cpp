/*
 * Settles which process of a user is the running one and carries later requests to it.
 * start_or_hand_over loops over two attempts: take the lock and become the first program, or
 * connect to the holder's socket, send the arguments and relay its replies until an exit status
 * comes. The lock alone decides who is first; the socket is only the way to reach that process.
 * Both paths come from place, which checks their folder first. The line functions give both ends
 * one JSON format.
 */
#include "cli/instance_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dispatch/json.h"

namespace ravo::instance {
namespace {

// Bounds a request in read_request and an unfinished reply line in hand_over, so a peer that never
// sends a line end cannot fill the memory.
constexpr std::size_t kMaxLine = 64 * 1024;

std::string errno_text(int error) { return std::strerror(error); }

// The folder exists (made here when missing) and is private to this user.
std::expected<void, std::string> private_dir(const fs::path& dir) {
  // An existing folder is no error here: two starts may race to make it, and it goes through the
  // same checks below as a new one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + errno_text(errno));
  }
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and the link test below could never
  // match.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot examine " + dir.string() + ": " + errno_text(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(dir.string() + " belongs to uid " + std::to_string(st.st_uid));
  }
  // The mask keeps the group's and others' bits: 0700 gives 0 and passes, 0750 gives 050 and is
  // refused.
  if ((st.st_mode & 077) != 0) return std::unexpected(dir.string() + " is open to other users");
  return {};
}

}  // namespace

std::expected<Place, std::string> place(const char* runtime_dir) {
  fs::path dir;
  // An unset, empty or relative value takes the fallback; a relative one would lead to a different
  // folder for each working directory.
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    dir = fs::path(runtime_dir) / "ravo";
  } else {
    dir = fs::path("/tmp") / ("ravo-" + std::to_string(::geteuid()));
  }
  if (auto ok = private_dir(dir); !ok) return std::unexpected(ok.error());
  // AF_UNIX paths are short (108 bytes with the NUL).
  if ((dir / "ravo.sock").native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    // The size leaves out the NUL, so 107 bytes pass and 108 are refused; connect would cut a
    // longer path short.
    return std::unexpected((dir / "ravo.sock").string() + " is too long for a local socket");
  }
  return Place{dir, dir / "ravo.sock", dir / "ravo.lock"};
}

std::expected<Place, std::string> place() { return place(std::getenv("XDG_RUNTIME_DIR")); }

SocketCheck check_socket(const fs::path& socket) {
  struct stat st {};
  if (::lstat(socket.c_str(), &st) != 0) {
    // Only a missing path counts as free; another error is a refusal, so an unreadable state is
    // not mistaken for an empty place.
    if (errno == ENOENT) return {};
    return {Found::refused, "cannot examine it: " + errno_text(errno)};
  }
  if (!S_ISSOCK(st.st_mode)) return {Found::refused, "not a socket"};
  if (st.st_uid != ::geteuid()) return {Found::refused, "owned by uid " + std::to_string(st.st_uid)};
  return {Found::our_socket, {}};
}

std::expected<std::optional<Lock>, std::string> Lock::try_take(const fs::path& file) {
  // O_NOFOLLOW makes a link at this path fail to open. O_CLOEXEC matters because an flock belongs
  // to the open file: a started child that inherited the descriptor would keep the lock after this
  // process has ended.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot open " + file.string() + ": " + errno_text(errno));
  struct stat st {};
  // Checks the descriptor, not the path, so what is examined is the very file that gets locked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(file.string() + " is not a file of this user");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<Lock>();
    return std::unexpected("cannot lock " + file.string() + ": " + errno_text(error));
  }
  return std::optional<Lock>(Lock(fd));
}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor does not close the descriptor and drop the
    // lock now held here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string request_line(const std::vector<std::string>& args) {
  Json line = Json::object();
  line["args"] = args;
  // Without indentation, and with line ends inside strings escaped, the appended one is the only
  // line end. Bytes that are not UTF-8 are replaced; the default handler would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<std::vector<std::string>, std::string> read_request(std::string_view line) {
  if (line.size() > kMaxLine) return std::unexpected(std::string("the request is too long"));
  Json request = Json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("args") || !request["args"].is_array()) {
    return std::unexpected(std::string("the request is not an {\"args\": [...]} object"));
  }
  std::vector<std::string> args;
  for (const Json& arg : request["args"]) {
    if (!arg.is_string()) return std::unexpected(std::string("an argument that is not a text"));
    args.push_back(arg.get<std::string>());
  }
  return args;
}

namespace {
std::string reply_line(const char* key, const Json& value) {
  Json line = Json::object();
  line[key] = value;
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}
}  // namespace

std::string out_line(const std::string& text) { return reply_line("out", text); }
std::string err_line(const std::string& text) { return reply_line("err", text); }
std::string exit_line(int status) { return reply_line("exit", status); }

std::optional<unsigned> peer_uid(int fd) {
  struct ucred credentials {};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// An empty result tells start_or_hand_over to try again; an error ends its loop at once.
std::expected<std::optional<int>, std::string> connect(const fs::path& socket) {
  SocketCheck check = check_socket(socket);
  if (check.found == Found::nothing) return std::optional<int>();
  if (check.found == Found::refused) return std::unexpected(socket.string() + " refused: " + check.reason);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("cannot make a socket: " + errno_text(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    ::close(fd);
    // A socket nobody listens on: the program is gone, or not listening yet.
    if (error == ECONNREFUSED || error == ENOENT) return std::optional<int>();
    return std::unexpected("cannot connect to " + socket.string() + ": " + errno_text(error));
  }
  // check_socket only saw who owns the path; this asks who listens behind it, before an argument
  // is sent.
  if (auto uid = peer_uid(fd); !uid || *uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(socket.string() + " refused: its listener runs as another user");
  }
  return std::optional<int>(fd);
}

std::expected<int, std::string> hand_over(int fd, const std::vector<std::string>& args, std::ostream& out,
                                          std::ostream& err) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::string request = request_line(args);
  for (std::size_t sent = 0; sent < request.size();) {
    // send may take only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL turns
    // a closed peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("the running program did not take the request: " + errno_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  std::string pending;
  char buffer[4096];
  for (;;) {
    // Replies need not arrive line by line: after {"out":"a"}\n{"ex the first line is printed and
    // {"ex waits in `pending` for the next recv.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Json line = Json::parse(std::string_view(pending).substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (!line.is_object()) continue;
      if (line.contains("out") && line["out"].is_string())
        out << line["out"].get<std::string>() << '\n' << std::flush;
      if (line.contains("err") && line["err"].is_string())
        err << line["err"].get<std::string>() << '\n' << std::flush;
      if (line.contains("exit") && line["exit"].is_number_integer()) return line["exit"].get<int>();
    }
    // Complete lines are gone by now, so the limit holds for one line and not for the whole
    // answer.
    if (pending.size() > kMaxLine)
      return std::unexpected(std::string("the running program's answer is too long"));
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string("the running program ended without an answer"));
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<Start, std::string> start_or_hand_over(const Place& place, const std::vector<std::string>& args,
                                                     std::ostream& out, std::ostream& err,
                                                     std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto lock = Lock::try_take(place.lock);
    if (!lock) return std::unexpected(lock.error());
    if (*lock) {
      // The lock moves into the result and is held only as long as the caller keeps this Primary.
      Primary primary{std::move(**lock), true, {}};
      // Nobody else holds the lock, so a socket of ours is left from a crash.
      SocketCheck check = check_socket(place.socket);
      if (check.found == Found::our_socket) {
        if (::unlink(place.socket.c_str()) == 0) {
          primary.notes.push_back("Removed a stale instance socket " + place.socket.string());
        } else {
          primary.socket_usable = false;
          primary.notes.push_back("Cannot remove the stale instance socket " + place.socket.string() + ": " +
                                  errno_text(errno));
        }
      } else if (check.found == Found::refused) {
        primary.socket_usable = false;
        primary.notes.push_back("Instance socket " + place.socket.string() + " refused: " + check.reason);
      }
      return Start(std::move(primary));
    }
    auto connected = connect(place.socket);
    if (!connected) return std::unexpected(connected.error());
    if (*connected) {
      auto status = hand_over(**connected, args, out, err);
      // No second try after a failed hand-over: the holder may already have acted on the request.
      if (!status) return std::unexpected(status.error());
      return Start(*status);
    }
    // Tested after a whole attempt, so even a patience of zero tries the lock and the socket once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("another ravo holds ") + place.lock.string() +
                             " but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace ravo::instance
