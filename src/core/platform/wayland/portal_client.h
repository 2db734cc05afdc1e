// A client of the desktop portals (org.freedesktop.portal.*) on the session bus, through
// sd-bus so that the core's worker threads can wait for an answer without an event loop.
// A portal request answers later, by a Response signal on a request object whose path the
// client can compute from its own token; the client subscribes to that path before it calls
// and keeps its connection until the answer has come (a client that leaves gets its request
// cancelled). Only the portal's own connection can answer: the Response is matched on the
// unique name that owns the portal's name, and the request's path holds a random token.
// One client is one connection: use it from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/process.h"

struct sd_bus;

namespace ravo::portal {

inline constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
inline constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
inline constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The answer codes of org.freedesktop.portal.Request.Response.
enum class Response : std::uint32_t { success = 0, cancelled = 1, ended = 2 };

// One option or result value; the portals' options here are strings, numbers and flags.
using Value = std::variant<std::string, std::uint32_t, bool>;
using Options = std::map<std::string, Value>;

// A stream of a started screen cast: its PipeWire node and, where the portal says, its size.
struct Stream {
  std::uint32_t node_id = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> size;
};

struct Answer {
  Response response = Response::ended;
  Options results;              // the scalar results ("uri", "session_handle", ...)
  std::vector<Stream> streams;  // ScreenCast.Start's "streams"
};

// Why a request got no answer with results: no portal (or no such interface), the user's
// refusal (response 1), the desktop's refusal (the bus refusing access), the desktop failing
// to complete it (response 2), or an error on the way.
struct Failure {
  enum class Kind { unavailable, cancelled, denied, ended, failed } kind = Kind::failed;
  std::string message;
  std::string reason{};  // the desktop's own words, where it gave any
};

// A Response other than success as a Failure of the request `what` ("Screenshot.Screenshot").
// Response 1 is the user saying no; response 2 means the interaction ended some other way,
// which is the desktop's failure, not a refusal. Backends that explain themselves put a text
// in the results ("error", "reason" or "message"); it is passed on.
Failure response_failure(Response response, const Options& results, const std::string& what);

class Client {
 public:
  // Connects to the session bus; a failure names the bus's error.
  static std::expected<std::unique_ptr<Client>, std::string> connect();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The version of a portal interface; nullopt when the portal or the interface is absent.
  std::optional<std::uint32_t> interface_version(const std::string& interface);

  // Calls `method` of `interface` with `leading` arguments (object paths where they start with
  // '/', strings otherwise), then `options` (to which the handle token is added), and waits up
  // to `timeout` for the Response. A response other than success is a Failure.
  std::expected<Answer, Failure> request(const std::string& interface, const std::string& method,
                                         const std::vector<std::string>& leading, Options options,
                                         std::chrono::milliseconds timeout);

  // ScreenCast.OpenPipeWireRemote: a descriptor of the PipeWire connection to read the
  // session's streams from.
  std::expected<UniqueFd, std::string> open_pipewire_remote(const std::string& session_handle);
  // org.freedesktop.portal.Session.Close; the portal also closes it when this client leaves.
  void close_session(const std::string& session_handle);

  // What the desktop's permission store says of screenshots taken without asking, for programs
  // outside a sandbox (app id ""): true "yes", false "no", nullopt when the store cannot be read
  // or holds no answer (the desktop then decides, perhaps by asking).
  std::optional<bool> stored_screenshot_permission();

  // A fresh token for handle_token / session_handle_token: 128 random bits, so that no other
  // client can know a request's path before the portal answers on it.
  std::string new_token();
  // Whether the bus connection still works (the portal or the bus may have gone).
  bool connected();

 private:
  explicit Client(sd_bus* bus);
  std::string request_path(const std::string& token) const;
  // The unique bus name of the connection that owns the portal's name now.
  std::expected<std::string, std::string> portal_owner();

  sd_bus* bus_;
  std::string sender_path_part_;
  std::uint32_t next_token_ = 0;
};

// The portal road is taken when a Wayland display is named and the portal offers Screenshot.
bool portal_road_available();
// The file path of a "file://" URI (percent escapes decoded); nullopt for any other URI.
std::optional<std::string> path_from_file_uri(const std::string& uri);

}  // namespace ravo::portal
