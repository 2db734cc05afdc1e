// The portal client: the answer's file address (only local files, escapes decoded), answers
// taken only from the portal's own connection on a private bus, random request tokens, and the
// screenshot file read only as a regular file of this user and removed from temporary folders.
#include <gtest/gtest.h>

#ifdef RAVO_WAYLAND
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "platform/process.h"
#include "platform/wayland/portal_client.h"
#include "platform/wayland/portal_file.h"
#include "temp_home.h"
#include "update_signing.h"

namespace ravo::portal {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ravo::testing::ScopedEnv;
using ravo::testing::TempHome;
using ravo::testing::write_file;

// A `path` of nullopt means the address must be turned down, which is a different result from an
// empty path.
struct UriCase {
  const char* uri;
  std::optional<std::string> path;
};

class FileUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(FileUri, GivesTheLocalPathOrNothing) {
  EXPECT_EQ(path_from_file_uri(GetParam().uri), GetParam().path) << GetParam().uri;
}

// Each `%` escape is decoded once: `%20` gives a space and `%25` a plain `%`. `%zz` is not a hex
// pair, so it stays in the path as written. An address that names a host, has another scheme or
// has no scheme at all gives nothing.
INSTANTIATE_TEST_SUITE_P(Addresses, FileUri,
                         ::testing::Values(UriCase{"file:///tmp/out.png", "/tmp/out.png"},
                                           UriCase{"file:///home/a%20b/Screenshot%2001.png",
                                                   "/home/a b/Screenshot 01.png"},
                                           UriCase{"file:///tmp/100%25.png", "/tmp/100%.png"},
                                           UriCase{"file:///tmp/bad%zz.png", "/tmp/bad%zz.png"},
                                           UriCase{"file://host/tmp/out.png", std::nullopt},
                                           UriCase{"https://example.invalid/out.png", std::nullopt},
                                           UriCase{"/tmp/out.png", std::nullopt}, UriCase{"", std::nullopt}));

// ---- answers on a private bus ---------------------------------------------------------------

sd_bus* connect_to(const std::string& address) {
  // Returns a connection the caller must release, or nullptr when nothing accepts connections at
  // the address. SetUp uses that failure to poll for the daemon.
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Being a bus client makes sd-bus send the Hello call, after which the daemon gives the
  // connection its unique name. Without it the connection could neither own a name nor be told
  // apart as a sender.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// Sends a successful Response: code 0 and a dictionary of one entry. The variadic arguments follow
// the signature: `0u` for `u`, `1` for the number of entries, then the key, the variant's type and
// its value.
void answer(sd_bus* bus, const std::string& path, const char* uri) {
  sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u, 1, "uri",
                     "s", uri);
  // Emitting may only queue the signal, so it is flushed here. Nothing else drives the foreign
  // connection, because the loop thread processes `portal_` alone.
  sd_bus_flush(bus);
}

// A Screenshot portal that owns the portal's name, and another connection on the same bus that
// answers each request first, on the path the request will be answered on.
class FakePortal {
 public:
  // The portal's own answer: `code`, and for a failure with `reason` that text as "error".
  explicit FakePortal(const std::string& address, std::uint32_t code = 0, std::string reason = {})
      : code_(code), reason_(std::move(reason)) {
    // Two connections have two unique names on the bus. Only `portal_` goes on to own the portal's
    // name, so a signal from `foreign_` differs from a genuine one in its sender alone.
    portal_ = connect_to(address);
    foreign_ = connect_to(address);
    // Any failed step returns with `ready_` false and no thread started, so tests must check
    // `ready()` before they make a request.
    if (portal_ == nullptr || foreign_ == nullptr) return;
    if (sd_bus_request_name(portal_, "org.freedesktop.portal.Desktop", 0) < 0) return;
    // `this` is handed to the handlers as their user data, so the object must stay where it was
    // built. Registering before the thread starts means that the loop has the handler from its
    // first pass.
    if (sd_bus_add_object_vtable(portal_, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.Screenshot", kVtable, this) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        // A positive result means that some work was done and more may be queued, so the loop
        // processes again before it waits.
        if (sd_bus_process(portal_, nullptr) > 0) continue;
        // The wait is in microseconds: at most 50 ms pass before `stop_` is looked at again.
        sd_bus_wait(portal_, 50'000);
      }
    });
  }
  ~FakePortal() {
    stop_ = true;
    // The thread uses both connections, so it must end before they are closed. It is not joinable
    // if the constructor returned early, and the closing calls below accept a null pointer.
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(foreign_);
    sd_bus_flush_close_unref(portal_);
  }
  bool ready() const { return ready_; }

 private:
  // Runs on the loop thread, inside `sd_bus_process`. It digs the caller's token out of the
  // options, builds the request's object path from it, returns that path as the reply and then
  // sends the two competing answers.
  static int screenshot(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* fake = static_cast<FakePortal*>(self);
    const char* parent = nullptr;
    std::string token;
    sd_bus_message_read(call, "s", &parent);
    sd_bus_message_enter_container(call, 'a', "{sv}");
    // Entering returns 0 at the end of the array, which ends the loop. The value of each entry has
    // to be read or skipped, since a container can't be left while it has unread contents.
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(call, "s", &key);
      if (std::strcmp(key, "handle_token") == 0) {
        const char* value = nullptr;
        sd_bus_message_read(call, "v", "s", &value);
        // `value` points into the message, so the text is copied.
        token = value;
      } else {
        sd_bus_message_skip(call, "v");
      }
      sd_bus_message_exit_container(call);
    }
    sd_bus_message_exit_container(call);
    // The path holds the caller's unique name without its colon and with dots replaced: `:1.42`
    // becomes `1_42`, giving `/org/freedesktop/portal/desktop/request/1_42/<token>`.
    std::string sender = sd_bus_message_get_sender(call) + 1;
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    sd_bus_reply_method_return(call, "o", path.c_str());
    sd_bus_flush(fake->portal_);
    // The other connection's answer goes first; the portal's own comes a moment later.
    answer(fake->foreign_, path, "file:///tmp/foreign.png");
    // The bus keeps no order between messages of different connections. The pause makes the
    // foreign answer arrive first, so a client that took whatever came first would be caught.
    std::this_thread::sleep_for(200ms);
    if (fake->code_ == 0) {
      answer(fake->portal_, path, "file:///tmp/genuine.png");
    } else if (fake->reason_.empty()) {
      // The array count is 0, so no entry arguments follow: a failure for which the desktop gives
      // no reason.
      sd_bus_emit_signal(fake->portal_, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                         fake->code_, 0);
    } else {
      sd_bus_emit_signal(fake->portal_, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                         fake->code_, 1, "error", "s", fake->reason_.c_str());
    }
    sd_bus_flush(fake->portal_);
    // A positive result tells sd-bus that the call has been handled. The reply itself went out
    // above.
    return 1;
  }
  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 2u);
  }
  // sd-bus keeps using this table after registration, so it is static and outlives the connection.
  // The unprivileged flag lets the method be called without a check of the caller's privileges.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Screenshot", "sa{sv}", "o", screenshot, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST), SD_BUS_VTABLE_END};

  std::uint32_t code_ = 0;
  std::string reason_;
  sd_bus* portal_ = nullptr;
  sd_bus* foreign_ = nullptr;
  bool ready_ = false;
  // Set by the test's thread in the destructor and read by the loop thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gives each test a message bus of its own. SetUp starts a daemon on a socket in a temporary home,
// waits until it takes connections and then points the session bus variable at it, so that
// `Client::connect()`, which takes no address, ends up there and not on the desktop's real bus.
class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path socket = home.root() / "bus";
    address_ = "unix:path=" + socket.string();
    // `--nofork` keeps the daemon in the process started here. If it forked into the background,
    // `daemon_` would hold a process that had already exited.
    auto daemon =
        Process::start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + address_});
    if (!daemon) GTEST_SKIP() << "no dbus-daemon: " << daemon.error();
    daemon_.emplace(std::move(*daemon));
    // Ready once it takes a connection.
    sd_bus* probe = nullptr;
    // Tries for about 5 seconds: 500 attempts, 10 ms apart. A failed attempt has released its
    // connection already, so only the successful probe needs closing.
    for (int i = 0; i < 500 && (probe = connect_to(address_)) == nullptr; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(probe, nullptr) << "the private bus did not start";
    sd_bus_flush_close_unref(probe);
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  // Members are destroyed from the last to the first: the environment override goes before the
  // daemon, and the home folder with the socket goes last.
  TempHome home;
  std::string address_;
  std::optional<Process> daemon_;
  std::optional<ScopedEnv> bus_env_;
};

TEST_F(PrivateBusTest, AnotherConnectionsResponseIsIgnored) {
  FakePortal portal(address_);
  ASSERT_TRUE(portal.ready());
  auto client = Client::connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  // The 10 s limit leaves ample room for the 200 ms by which the fake delays its genuine answer.
  auto answered = (*client)->request(kScreenshot, "Screenshot", {""}, {{"interactive", false}}, 10s);
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  // Checked first because `std::get` throws if the variant holds another type, or if the entry is
  // absent and `operator[]` has just created it.
  ASSERT_TRUE(std::holds_alternative<std::string>(answered->results["uri"]));
  EXPECT_EQ(std::get<std::string>(answered->results["uri"]), "file:///tmp/genuine.png");
}

// The desktop's permission store, answering Lookup("screenshot", "screenshot") with one
// entry for programs outside a sandbox (app id ""), or with an error when it has no table.
class FakePermissionStore {
 public:
  // An `answer` of nullopt makes the store reply to a lookup with an error, while a text becomes
  // the stored permission. As with the fake portal, a failed step leaves `ready_` false.
  FakePermissionStore(const std::string& address, std::optional<std::string> answer)
      : answer_(std::move(answer)) {
    bus_ = connect_to(address);
    if (bus_ == nullptr) return;
    if (sd_bus_request_name(bus_, "org.freedesktop.impl.portal.PermissionStore", 0) < 0) return;
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/impl/portal/PermissionStore",
                                 "org.freedesktop.impl.portal.PermissionStore", kVtable, this) < 0) {
      return;
    }
    ready_ = true;
    // The same loop as in the fake portal. From here until the join, the connection belongs to
    // this thread.
    thread_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakePermissionStore() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }

 private:
  // The table and id asked for are not read, so any lookup gets the same reply. The tests
  // therefore check how the client reads an answer, not what it asks for.
  static int lookup(sd_bus_message* call, void* self, sd_bus_error* error) {
    auto* store = static_cast<FakePermissionStore*>(self);
    if (!store->answer_) {
      // `sd_bus_error_set` returns a negative number, and with `error` filled in sd-bus sends the
      // caller that error as the reply.
      return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "No entry for screenshot");
    }
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(call, &reply);
    // The reply is built by hand as a dictionary from app id to a list of texts, followed by a
    // variant. Containers must be closed innermost first, and the variant can be added only once
    // the dictionary is closed.
    sd_bus_message_open_container(reply, 'a', "{sas}");
    sd_bus_message_open_container(reply, 'e', "sas");
    sd_bus_message_append(reply, "s", "");
    sd_bus_message_append(reply, "as", 1, store->answer_->c_str());
    sd_bus_message_close_container(reply);
    sd_bus_message_open_container(reply, 'e', "sas");
    // A sandboxed program's own answer, which is not Ravo's.
    sd_bus_message_append(reply, "s", "org.example.Other");
    // When the stored answer is "no", the two entries disagree. A client that read this one would
    // report true where the test expects false.
    sd_bus_message_append(reply, "as", 1, "yes");
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
    sd_bus_message_append(reply, "v", "s", "");
    // With a null bus, sd-bus sends the message on the connection it was created for. Sending
    // takes its own reference, so ours is dropped afterwards.
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Lookup", "ss", "a{sas}v", lookup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::optional<std::string> answer_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether screenshots are allowed is read from the store, without taking one.
TEST_F(PrivateBusTest, ThePermissionStoreSaysWhetherScreenshotsAreAllowed) {
  // `allowed` has three states: true, false, and nullopt for "the store has no answer", which must
  // not be mistaken for a refusal.
  struct Case {
    std::optional<std::string> stored;
    std::optional<bool> allowed;
  };
  for (const Case& c : {Case{"yes", true}, Case{"no", false}, Case{std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.stored.value_or("no entry"));
    // Built anew in each pass. The client is declared later and so is destroyed first; then the
    // store closes its connection, which frees the name for the next pass.
    FakePermissionStore store(address_, c.stored);
    ASSERT_TRUE(store.ready());
    auto client = Client::connect();
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_EQ((*client)->stored_screenshot_permission(), c.allowed);
  }
}

// No fake store is started here. The result must equal that of a store without an entry, so a
// caller sees the same "unknown" in both cases.
TEST_F(PrivateBusTest, NoPermissionStoreIsNoAnswer) {
  auto client = Client::connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ((*client)->stored_screenshot_permission(), std::nullopt);
}

// Response 1 is the user's refusal, response 2 the desktop failing; neither is called the
// desktop's refusal, and the desktop's reason, where it gives one, reaches the message.
TEST(ResponseFailure, NamesWhoSaidNoAndWhy) {
  struct Case {
    Response response;
    Options results;
    Failure::Kind kind;
    std::string message;
  };
  // The reason is taken from "error" if that is a text with something in it, else from "reason":
  // an empty "error" beside "backend crashed" gives the latter. A code outside the known ones,
  // such as 7, is reported as `failed` with its number.
  const std::vector<Case> cases = {
      {Response::cancelled, {}, Failure::Kind::cancelled, "Screenshot.Screenshot was refused by the user"},
      {Response::ended, {}, Failure::Kind::ended, "The desktop could not complete Screenshot.Screenshot"},
      {Response::ended,
       {{"error", std::string("no output to capture")}},
       Failure::Kind::ended,
       "The desktop could not complete Screenshot.Screenshot: no output to capture"},
      {Response::ended,
       {{"error", std::string()}, {"reason", std::string("backend crashed")}},
       Failure::Kind::ended,
       "The desktop could not complete Screenshot.Screenshot: backend crashed"},
      // A number where a text was expected is no reason.
      {Response::ended,
       {{"error", 5u}},
       Failure::Kind::ended,
       "The desktop could not complete Screenshot.Screenshot"},
      {static_cast<Response>(7),
       {},
       Failure::Kind::failed,
       "The desktop portal answered Screenshot.Screenshot with the unknown code 7"},
  };
  for (const Case& c : cases) {
    const Failure failure = response_failure(c.response, c.results, "Screenshot.Screenshot");
    EXPECT_EQ(failure.kind, c.kind) << c.message;
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.message.find("refused by the desktop"), std::string::npos);
  }
}

TEST_F(PrivateBusTest, AnEndedRequestIsTheDesktopsFailureWithItsReason) {
  // Code 2 arrives as `Response::ended`. The foreign connection still sends its success first, so
  // a client that believed it would return a value and fail the test.
  FakePortal portal(address_, 2, "the screen is locked");
  ASSERT_TRUE(portal.ready());
  auto client = Client::connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  auto answered = (*client)->request(kScreenshot, "Screenshot", {""}, {}, 10s);
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().kind, Failure::Kind::ended);
  EXPECT_EQ(answered.error().message,
            "The desktop could not complete Screenshot.Screenshot: the screen is locked");
}

TEST_F(PrivateBusTest, NoPortalOnTheBusIsUnavailable) {
  auto client = Client::connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  auto answered = (*client)->request(kScreenshot, "Screenshot", {""}, {}, 2s);
  ASSERT_FALSE(answered.has_value());
  // Only the kind is pinned. The message is printed if the check fails, but its wording is left
  // free.
  EXPECT_EQ(answered.error().kind, Failure::Kind::unavailable) << answered.error().message;
}

// A token names the request's object path; another client must not be able to name it first.
TEST_F(PrivateBusTest, TokensCarryAtLeast64RandomBits) {
  // Shared by both clients, so the four tokens must differ between connections as well as within
  // one.
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto client = Client::connect();
    ASSERT_TRUE(client.has_value()) << client.error();
    for (int j = 0; j < 2; ++j) {
      const std::string token = (*client)->new_token();
      std::size_t hex = 0;
      for (const char c : token) hex += std::isxdigit(static_cast<unsigned char>(c)) != 0 ? 1 : 0;
      // A hex digit carries 4 bits, so 16 of them hold the 64 bits.
      EXPECT_GE(hex, 16u) << token;
      // Only the last 16 characters are compared. A changing prefix or counter in front of them
      // therefore can't hide a repeated random part.
      EXPECT_TRUE(seen.insert(token.substr(token.size() - 16)).second) << "random part repeated: " << token;
      // Elements of a D-Bus object path may hold only ASCII letters, digits and underscores. Any
      // other character would make the request's path invalid.
      for (const char c : token)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << token;
    }
  }
}

// ---- the screenshot file ----------------------------------------------------------------------

// A valid 1x1 PNG.
const unsigned char kPngBytes[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                   0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                   0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                   0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                   0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                   0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// The length is passed because the data contains zero bytes. Built from the pointer alone, the
// string would end after the first eight.
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

// `read` and `removed` are separate expectations: a user's own file is read but stays, and a
// refused file stays even in a temporary folder.
struct FileCase {
  const char* name;
  // Sets up the scene on disk and returns the path the portal is supposed to have answered with.
  std::function<fs::path(const fs::path& temporary, const fs::path& own)> make;  // the path answered
  bool other_owner;
  bool read;
  bool removed;  // the file at the answered path is gone afterwards
};

class PortalFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(PortalFileTest, ReadsOnlyARegularFileOfThisUser) {
  const FileCase& c = GetParam();
  TempHome home;
  // The two folders are siblings, and only this one is passed on as temporary. Files in `own` must
  // therefore survive being read.
  const fs::path temporary = home.root() / "runtime";
  const fs::path own = home.root() / "Pictures";
  fs::create_directories(temporary);
  fs::create_directories(own);
  const fs::path answered = c.make(temporary, own);
  // Giving a file to another user needs privileges, so the case is turned round: the file belongs
  // to this user, and the owner asked for is a different one.
  const uid_t owner = c.other_owner ? ::geteuid() + 1 : ::geteuid();

  const auto started = std::chrono::steady_clock::now();
  auto image = take_portal_file(answered, owner, {temporary});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "waited on the file";
  EXPECT_EQ(image.has_value(), c.read) << (image ? "read" : image.error());
  if (image) {
    EXPECT_EQ(image->width, 1u);
    // The bytes are the PNG file as it was read, not decoded pixels, so their number must match
    // the file's.
    EXPECT_EQ(image->bytes.size(), kPng.size());
  }
  std::error_code error;
  // `symlink_status` looks at the link itself, so a refused link counts as still present whatever
  // happens to its target. For the case without a file this is trivially "gone", hence its
  // `removed` of true.
  EXPECT_EQ(!fs::exists(fs::symlink_status(answered, error)), c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalFileTest,
    ::testing::Values(FileCase{"temporary_file_read_and_removed",
                               [](const fs::path& t, const fs::path&) {
                                 write_file(t / "out.png", kPng);
                                 return t / "out.png";
                               },
                               false, true, true},
                      FileCase{"temporary_file_below_a_temporary_folder",
                               [](const fs::path& t, const fs::path&) {
                                 write_file(t / "portal" / "shot.png", kPng);
                                 return t / "portal" / "shot.png";
                               },
                               false, true, true},
                      FileCase{"users_own_file_read_and_kept",
                               [](const fs::path&, const fs::path& o) {
                                 write_file(o / "Screenshot.png", kPng);
                                 return o / "Screenshot.png";
                               },
                               false, true, false},
                      FileCase{"another_users_file_refused_and_kept",
                               [](const fs::path& t, const fs::path&) {
                                 // A valid image in a temporary folder, so the owner is the only
                                 // thing that can get it refused.
                                 write_file(t / "out.png", kPng);
                                 return t / "out.png";
                               },
                               true, false, false},
                      FileCase{"link_refused",
                               [](const fs::path& t, const fs::path& o) {
                                 write_file(o / "secret.png", kPng);
                                 // The target is a valid image of this user, so following the link
                                 // would succeed. Only a check of the link itself refuses it.
                                 fs::create_symlink(o / "secret.png", t / "out.png");
                                 return t / "out.png";
                               },
                               false, false, false},
                      FileCase{"fifo_refused_without_waiting",
                               [](const fs::path& t, const fs::path&) {
                                 ::mkfifo((t / "out.png").c_str(), 0600);
                                 // Nobody opens the other end, so an ordinary blocking open for
                                 // reading would wait for a writer without end.
                                 return t / "out.png";
                               },
                               false, false, false},
                      FileCase{"folder_refused",
                               [](const fs::path& t, const fs::path&) {
                                 // A folder with the name of an image: the name must not count,
                                 // only the type of what is there.
                                 fs::create_directories(t / "out.png");
                                 return t / "out.png";
                               },
                               false, false, false},
                      FileCase{"missing", [](const fs::path& t, const fs::path&) { return t / "out.png"; },
                               false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// `temporary` is the expected verdict for `file` against the list `dirs`; being in or below any
// one of them is enough.
struct PlaceCase {
  const char* name;
  std::string file;
  std::vector<std::string> dirs;
  bool temporary;
};

class TemporaryPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(TemporaryPlace, IsInOrBelowATemporaryFolder) {
  std::vector<fs::path> dirs(GetParam().dirs.begin(), GetParam().dirs.end());
  EXPECT_EQ(in_temporary_dir(GetParam().file, dirs), GetParam().temporary);
}

// Folders are compared by whole path components, not as text: `/tmpfiles` begins with `/tmp` but
// lies outside it. `..` is resolved first, so `/tmp/../home/u/out.png` counts as
// `/home/u/out.png`. A root entry is ignored because every absolute path lies below it, and users'
// own pictures would then count as temporary.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryPlace,
    ::testing::Values(
        PlaceCase{"wlroots_fixed_file", "/tmp/out.png", {"/run/user/1000", "/tmp"}, true},
        PlaceCase{"runtime_folder", "/run/user/1000/doc/shot.png", {"/run/user/1000", "/tmp"}, true},
        PlaceCase{"trailing_separator", "/run/user/1000/x.png", {"/run/user/1000/"}, true},
        PlaceCase{"pictures", "/home/u/Pictures/Screenshot.png", {"/run/user/1000", "/tmp"}, false},
        PlaceCase{"name_that_only_starts_alike", "/tmpfiles/out.png", {"/tmp"}, false},
        PlaceCase{"climbing_out", "/tmp/../home/u/out.png", {"/tmp"}, false},
        PlaceCase{"root_is_never_temporary", "/home/u/out.png", {"/"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo::portal
#endif
