/*
 * Talks to the desktop portal over one session bus connection and turns its later signal into an
 * Answer or a Failure. Client::connect opens the bus and works out the sender part of request
 * paths. Client::request then finds the portal's owner, subscribes with on_response, makes the
 * call and drives the bus itself until the signal has filled a PendingResponse or the time is up.
 * The dictionary readers must each consume exactly their own value, so that the next read starts
 * in the right place. Errors of the call itself go through call_failure, answers other than
 * success through response_failure.
 */
#include "platform/wayland/portal_client.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ravo::portal {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
// Ten seconds for a blocking bus call that sets no limit of its own. The wait for the user's
// decision is not bound by it: that runs on the timeout given to request().
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;

// Frees an sd-bus object when the scope ends.
struct MessageRef {
  // Starts null because sd-bus fills it in through its address; unref accepts null, so an early
  // return before or after a failed call needs no clean-up.
  sd_bus_message* message = nullptr;
  ~MessageRef() { sd_bus_message_unref(message); }
};
struct ErrorRef {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~ErrorRef() { sd_bus_error_free(&error); }
  // Prefers the text sent with the error and falls back to the errno in the return value. The code
  // may have either sign: -13 and 13 give the same text.
  std::string text(int code) const {
    if (error.message != nullptr) return error.message;
    return std::strerror(code < 0 ? -code : code);
  }
};
// Dropping the slot removes its match, after which sd-bus no longer calls the handler. A SlotRef
// must therefore be destroyed before the object its userdata points to.
struct SlotRef {
  sd_bus_slot* slot = nullptr;
  ~SlotRef() { sd_bus_slot_unref(slot); }
};

// Writes the options as an a{sv}, each value wrapped in a variant. The first error stops the loop
// and is returned. An empty map still writes an empty array, which open_pipewire_remote relies on.
int append_options(sd_bus_message* message, const Options& options) {
  int r = sd_bus_message_open_container(message, 'a', "{sv}");
  for (const auto& [key, value] : options) {
    if (r < 0) return r;
    r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", key.c_str());
    if (r < 0) return r;
    if (const auto* text = std::get_if<std::string>(&value)) {
      r = sd_bus_message_append(message, "v", "s", text->c_str());
    } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      r = sd_bus_message_append(message, "v", "u", *number);
    } else {
      // sd-bus takes a D-Bus boolean as an int, and writes one back as an int when reading, so a
      // bool's address would not do there.
      r = sd_bus_message_append(message, "v", "b", static_cast<int>(std::get<bool>(value)));
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

// Walks an a{sv} dictionary: `read_value(key, signature)` reads or skips each entry's variant,
// `signature` being the variant's contents ("" when unknown).
template <typename ReadValue>
int walk_dictionary(sd_bus_message* message, ReadValue read_value) {
  int r = sd_bus_message_enter_container(message, 'a', "{sv}");
  if (r < 0) return r;
  // Entering returns a positive number for an entry, 0 at the end of the array and a negative
  // error, so r tells after the loop which of the last two ended it.
  while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
    // Peeking leaves the read position where it is: the variant is still whole when the callback
    // gets its signature.
    if ((r = sd_bus_message_peek_type(message, &type, &contents)) < 0) return r;
    // The callback must take the whole variant, by reading or skipping it. sd-bus refuses to leave
    // an entry that still holds unread data, and the walk would end with that error.
    if ((r = read_value(std::string(key), std::string(contents != nullptr ? contents : ""))) < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

// One stream's properties: only its size matters here.
int read_stream_properties(sd_bus_message* message, Stream& stream) {
  return walk_dictionary(message, [&](const std::string& key, const std::string& signature) {
    // A size of another type is skipped like an unknown key, which leaves stream.size empty
    // instead of failing the whole answer.
    if (key == "size" && signature == "(ii)") {
      std::int32_t width = 0;
      std::int32_t height = 0;
      const int r = sd_bus_message_read(message, "v", "(ii)", &width, &height);
      if (r >= 0) stream.size = std::pair{width, height};
      return r;
    }
    return sd_bus_message_skip(message, "v");
  });
}

// The value is nested three deep: a variant, an array, and a struct for each stream. They are left
// in the reverse order of entering. A stream is added only once its struct has been read to the
// end, so an error leaves just the complete ones before it.
int read_streams(sd_bus_message* message, std::vector<Stream>& streams) {
  int r = sd_bus_message_enter_container(message, 'v', "a(ua{sv})");
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(message, 'a', "(ua{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(message, 'r', "ua{sv}")) > 0) {
    Stream stream;
    if ((r = sd_bus_message_read(message, "u", &stream.node_id)) < 0) return r;
    if ((r = read_stream_properties(message, stream)) < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    streams.push_back(stream);
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(message)) < 0) return r;
  return sd_bus_message_exit_container(message);
}

// The results dictionary of a Response: scalars by key, the streams list apart; values of
// other types are skipped.
int read_results(sd_bus_message* message, Answer& answer) {
  return walk_dictionary(message, [&](const std::string& key, const std::string& signature) {
    int r = 0;
    // The signature doubles as the read format, so strings and object paths share a branch. The
    // text belongs to the message and is copied to outlive it.
    if (signature == "s" || signature == "o") {
      const char* text = nullptr;
      if ((r = sd_bus_message_read(message, "v", signature.c_str(), &text)) >= 0)
        answer.results[key] = std::string(text);
    } else if (signature == "u") {
      std::uint32_t number = 0;
      if ((r = sd_bus_message_read(message, "v", "u", &number)) >= 0) answer.results[key] = number;
    } else if (signature == "b") {
      int flag = 0;
      if ((r = sd_bus_message_read(message, "v", "b", &flag)) >= 0) answer.results[key] = flag != 0;
    } else if (key == "streams" && signature == "a(ua{sv})") {
      r = read_streams(message, answer.streams);
    } else {
      r = sd_bus_message_skip(message, "v");
    }
    return r;
  });
}

// Shared by request() and on_response through the userdata pointer. It needs no lock, because the
// handler runs inside sd_bus_process on the waiting thread. The parse error is kept apart from the
// portal's own code, since a message may be readable only in part.
struct PendingResponse {
  std::string portal;  // the unique bus name of the portal's owner
  bool arrived = false;
  int parse_error = 0;
  Answer answer;
};

// Returns 0 even for a message it cannot read, so that sd-bus goes on to other handlers; the error
// reaches request() through parse_error instead.
int on_response(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingResponse*>(userdata);
  // The match names the sender already; this keeps a second answer, or one that slipped
  // past the match, from counting.
  const char* sender = sd_bus_message_get_sender(message);
  if (pending->arrived || sender == nullptr || pending->portal != sender) return 0;
  // 2 is Response::ended, so a message whose code cannot be read is not mistaken for success. A
  // code of 0 followed by unreadable results stays a success with a parse error, which request()
  // reports as malformed.
  std::uint32_t code = 2;
  int r = sd_bus_message_read(message, "u", &code);
  if (r >= 0) r = read_results(message, pending->answer);
  pending->answer.response = static_cast<Response>(code);
  pending->parse_error = r < 0 ? r : 0;
  pending->arrived = true;
  return 0;
}

// Goes by the D-Bus error name; `code` only supplies the text when the error carries no message. A
// name in neither list, such as that of a timeout, becomes Kind::failed.
Failure call_failure(const ErrorRef& error, int code, const std::string& what) {
  if (sd_bus_error_has_name(&error.error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error.error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
      sd_bus_error_has_name(&error.error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
      sd_bus_error_has_name(&error.error, SD_BUS_ERROR_UNKNOWN_OBJECT)) {
    return {Failure::Kind::unavailable,
            "The desktop portal does not offer " + what + ": " + error.text(code)};
  }
  if (sd_bus_error_has_name(&error.error, SD_BUS_ERROR_ACCESS_DENIED) ||
      sd_bus_error_has_name(&error.error, "org.freedesktop.portal.Error.NotAllowed")) {
    return {Failure::Kind::denied, "The desktop portal refused " + what + ": " + error.text(code)};
  }
  return {Failure::Kind::failed, "The desktop portal failed " + what + ": " + error.text(code)};
}

}  // namespace

// Expects a response other than success: a 0 would be reported as an unknown code.
Failure response_failure(Response response, const Options& results, const std::string& what) {
  std::string reason;
  for (const char* key : {"error", "reason", "message"}) {
    auto found = results.find(key);
    if (found == results.end() || !std::holds_alternative<std::string>(found->second)) continue;
    reason = std::get<std::string>(found->second);
    // An empty text does not end the search: with "error" empty and "reason" set to "no outputs",
    // the reason becomes "no outputs".
    if (!reason.empty()) break;
  }
  const std::string because = reason.empty() ? "" : ": " + reason;
  if (response == Response::cancelled) {
    return {Failure::Kind::cancelled, what + " was refused by the user" + because, reason};
  }
  const auto code = static_cast<std::uint32_t>(response);
  if (response == Response::ended) {
    return {Failure::Kind::ended, "The desktop could not complete " + what + because, reason};
  }
  return {Failure::Kind::failed,
          "The desktop portal answered " + what + " with the unknown code " + std::to_string(code) + because,
          reason};
}

std::expected<std::unique_ptr<Client>, std::string> Client::connect() {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_user(&bus); r < 0) {
    return std::unexpected("Cannot connect to the session bus: " + std::string(std::strerror(-r)));
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  const char* unique = nullptr;
  // The bus assigns the unique name in its greeting, so this waits until the connection is really
  // up. No Client owns the bus yet, hence the explicit close on failure.
  if (int r = sd_bus_get_unique_name(bus, &unique); r < 0) {
    sd_bus_flush_close_unref(bus);
    return std::unexpected("Cannot connect to the session bus: " + std::string(std::strerror(-r)));
  }
  // From here the Client owns the bus and its destructor closes it. Plain new is used because
  // make_unique cannot reach the private constructor.
  auto client = std::unique_ptr<Client>(new Client(bus));
  // ":1.42" becomes "1_42" in request paths.
  std::string part = unique[0] == ':' ? unique + 1 : unique;
  // An element of an object path may hold only letters, digits and underscores.
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  client->sender_path_part_ = part;
  return client;
}

Client::Client(sd_bus* bus) : bus_(bus) {}
Client::~Client() { sd_bus_flush_close_unref(bus_); }

// The token becomes an element of an object path, hence the hex digits and underscores. The random
// form has 37 characters, "ravo_" and two digits a byte: 0x3F gives "3f".
std::string Client::new_token() {
  // 128 random bits: a request's object path cannot be guessed ahead of it by another client,
  // which could otherwise answer in the portal's place or watch for the answer.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // No randomness to be had: the counter at least keeps this client's tokens apart; the
    // answer is still taken only from the portal's own connection.
    return "ravo_" + std::to_string(::getpid()) + "_" + std::to_string(next_token_++);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token = "ravo_";
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  return token;
}

std::expected<std::string, std::string> Client::portal_owner() {
  ErrorRef error;
  MessageRef reply;
  int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", &error.error, &reply.message, "s", kService);
  if (r < 0) return std::unexpected(error.text(r));
  const char* owner = nullptr;
  if (r = sd_bus_message_read(reply.message, "s", &owner); r < 0 || owner == nullptr) {
    return std::unexpected(std::string("malformed answer"));
  }
  // The name points into the reply, which is freed on return.
  return std::string(owner);
}

// Must equal the path the portal builds from the sender and the token, or the first subscription
// in request() hears nothing. Sender ":1.42" with token "ravo_ab" gives
// "/org/freedesktop/portal/desktop/request/1_42/ravo_ab".
std::string Client::request_path(const std::string& token) const {
  return std::string(kObject) + "/request/" + sender_path_part_ + "/" + token;
}

bool Client::connected() { return sd_bus_is_open(bus_) > 0; }

// Every error gives nullopt, a timeout or a lost connection included, so nullopt alone does not
// prove that the interface is missing.
std::optional<std::uint32_t> Client::interface_version(const std::string& interface) {
  ErrorRef error;
  std::uint32_t version = 0;
  int r = sd_bus_get_property_trivial(bus_, kService, kObject, interface.c_str(), "version", &error.error,
                                      'u', &version);
  if (r < 0) return std::nullopt;
  return version;
}

std::optional<bool> Client::stored_screenshot_permission() {
  MessageRef reply;
  ErrorRef error;
  int r = sd_bus_call_method(bus_, "org.freedesktop.impl.portal.PermissionStore",
                             "/org/freedesktop/impl/portal/PermissionStore",
                             "org.freedesktop.impl.portal.PermissionStore", "Lookup", &error.error,
                             &reply.message, "ss", "screenshot", "screenshot");
  if (r < 0) return std::nullopt;
  std::optional<bool> answer;
  if (sd_bus_message_enter_container(reply.message, 'a', "{sas}") < 0) return std::nullopt;
  while (sd_bus_message_enter_container(reply.message, 'e', "sas") > 0) {
    const char* app = nullptr;
    char** values = nullptr;
    if (sd_bus_message_read(reply.message, "s", &app) < 0 ||
        sd_bus_message_read_strv(reply.message, &values) < 0) {
      return std::nullopt;
    }
    // Entries of other programs, and one with an empty list, leave the answer as it was. Only the
    // first value counts, and anything but "yes" is false.
    if (app != nullptr && app[0] == '\0' && values != nullptr && values[0] != nullptr) {
      answer = std::string_view(values[0]) == "yes";
    }
    // Unlike the app id, which belongs to the message, the list and its strings are allocated for
    // the caller.
    for (char** value = values; value != nullptr && *value != nullptr; ++value) std::free(*value);
    std::free(values);
    sd_bus_message_exit_container(reply.message);
  }
  return answer;
}

std::expected<Answer, Failure> Client::request(const std::string& interface, const std::string& method,
                                               const std::vector<std::string>& leading, Options options,
                                               std::chrono::milliseconds timeout) {
  // For messages: "org.freedesktop.portal.Screenshot" with method "Screenshot" gives
  // "Screenshot.Screenshot".
  const std::string what = interface.substr(interface.rfind('.') + 1) + "." + method;
  const std::string token = new_token();
  // Replaces a handle_token the caller may have set, since the path watched below is computed from
  // this one.
  options["handle_token"] = token;
  std::string path = request_path(token);

  // The answer counts only from the connection that owns the portal's name: the signal is
  // matched on that unique name, and the call goes to it, so that both talk to the same
  // portal even if the name changes hands meanwhile.
  PendingResponse pending;
  if (auto owner = portal_owner(); owner) {
    pending.portal = std::move(*owner);
  } else {
    return std::unexpected(Failure{Failure::Kind::unavailable,
                                   "The desktop portal does not offer " + what + ": " + owner.error()});
  }
  // Subscribed before the call: the answer may come before the call returns.
  SlotRef slot;
  // `pending` is declared before both slots and so destroyed after them: whichever return is
  // taken, the matches are gone before the object they point to.
  if (int r = sd_bus_match_signal(bus_, &slot.slot, pending.portal.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response", on_response, &pending);
      r < 0) {
    return std::unexpected(Failure{Failure::Kind::failed,
                                   "Cannot watch the portal's answer: " + std::string(std::strerror(-r))});
  }

  MessageRef call;
  int r = sd_bus_message_new_method_call(bus_, &call.message, pending.portal.c_str(), kObject,
                                         interface.c_str(), method.c_str());
  for (const auto& argument : leading) {
    if (r < 0) break;
    // The type follows from the first character, so a plain string starting with '/' cannot be
    // passed here. An empty argument goes as a string.
    r = sd_bus_message_append(call.message, !argument.empty() && argument[0] == '/' ? "o" : "s",
                              argument.c_str());
  }
  if (r >= 0) r = append_options(call.message, options);
  if (r < 0) {
    return std::unexpected(
        Failure{Failure::Kind::failed, "Cannot build the portal call: " + std::string(std::strerror(-r))});
  }
  MessageRef reply;
  ErrorRef error;
  // The reply carries only the request's handle, not the outcome. A Response that arrives while
  // this blocks is queued by sd-bus and handled by the loop below.
  if (r = sd_bus_call(bus_, call.message, 0, &error.error, &reply.message); r < 0) {
    return std::unexpected(call_failure(error, r, what));
  }
  const char* handle = nullptr;
  if (r = sd_bus_message_read(reply.message, "o", &handle); r < 0) {
    return std::unexpected(Failure{Failure::Kind::failed, "The portal's reply to " + what + " is malformed"});
  }
  // A portal older than the token convention answers on a path of its own choosing.
  SlotRef other_slot;
  // The path is updated too, because Close after a timeout must go to the request that really
  // exists.
  if (path != handle) {
    path = handle;
    sd_bus_match_signal(bus_, &other_slot.slot, pending.portal.c_str(), path.c_str(),
                        "org.freedesktop.portal.Request", "Response", on_response, &pending);
  }

  // The timeout counts from here; the calls above have had their own limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pending.arrived) {
    r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      return std::unexpected(Failure{Failure::Kind::failed, "The session bus went away during " + what});
    }
    // Something was handled, perhaps the answer: look again before sleeping, as more messages may
    // already be queued and waiting on the socket would not notice them.
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // Withdraws the request, so that a dialog does not stay open for an answer nobody awaits.
      // Its own result is ignored, since the timeout is reported either way.
      sd_bus_call_method(bus_, kService, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                         nullptr, "");
      return std::unexpected(
          Failure{Failure::Kind::failed, "The desktop portal did not answer " + what + " in time"});
    }
    // May return early for unrelated traffic or a signal; the loop then works out the remaining
    // time afresh from the fixed deadline.
    r = sd_bus_wait(bus_, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    if (r < 0 && r != -EINTR) {
      return std::unexpected(Failure{Failure::Kind::failed, "The session bus went away during " + what});
    }
  }
  // Checked before the parse error, so that a refusal with unreadable results is still reported as
  // a refusal.
  if (pending.answer.response != Response::success) {
    return std::unexpected(response_failure(pending.answer.response, pending.answer.results, what));
  }
  if (pending.parse_error < 0) {
    return std::unexpected(
        Failure{Failure::Kind::failed, "The portal's answer to " + what + " is malformed"});
  }
  // A member of a local is not moved implicitly; without std::move the results would be copied.
  return std::move(pending.answer);
}

// The session handle must be a valid object path, as it is sent with type "o". The descriptor
// returned is a duplicate numbered 3 or higher, clear of the standard streams, and stays open
// after the reply has closed its own.
std::expected<UniqueFd, std::string> Client::open_pipewire_remote(const std::string& session_handle) {
  MessageRef call;
  int r = sd_bus_message_new_method_call(bus_, &call.message, kService, kObject, kScreenCast,
                                         "OpenPipeWireRemote");
  if (r >= 0) r = sd_bus_message_append(call.message, "o", session_handle.c_str());
  if (r >= 0) r = append_options(call.message, {});
  if (r < 0) return std::unexpected("Cannot build the portal call: " + std::string(std::strerror(-r)));
  MessageRef reply;
  ErrorRef error;
  if (r = sd_bus_call(bus_, call.message, 0, &error.error, &reply.message); r < 0) {
    return std::unexpected("The desktop portal gave no PipeWire connection: " + error.text(r));
  }
  int fd = -1;
  if (r = sd_bus_message_read(reply.message, "h", &fd); r < 0 || fd < 0) {
    return std::unexpected(std::string("The desktop portal gave no PipeWire connection"));
  }
  // The descriptor belongs to the message; keep a copy of our own.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0)
    return std::unexpected("Cannot keep the PipeWire connection: " + std::string(std::strerror(errno)));
  return UniqueFd(own);
}

// Blocks until the portal replies or the call times out. The result is dropped, so closing a
// session that has already gone does no harm.
void Client::close_session(const std::string& session_handle) {
  sd_bus_call_method(bus_, kService, session_handle.c_str(), "org.freedesktop.portal.Session", "Close",
                     nullptr, nullptr, "");
}

// The environment is tested first, so that an X11 session does not touch the bus. The connection
// made here serves this one question and closes on return.
bool portal_road_available() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  auto client = Client::connect();
  if (!client) return false;
  return (*client)->interface_version(kScreenshot).has_value();
}

std::optional<std::string> path_from_file_uri(const std::string& uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string path;
  for (std::size_t i = scheme.size(); i < uri.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands. Decoding is a single pass:
    // "%2541" becomes "%41", not "A". The casts are needed because isxdigit is undefined for
    // negative values.
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      path.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  if (path.empty() || path[0] != '/') return std::nullopt;
  return path;
}

}  // namespace ravo::portal
