/*
 * Checks how a start of the program finds out whether another is running, and what passes between
 * the two. The tests follow the order of a start: a private folder gives the paths of a lock and a
 * socket, the lock decides who becomes the program, and the other start sends its arguments over
 * the socket and takes back output lines and an exit code. Both ends run in one process over real
 * sockets, with a thread playing the running program. Cases that need a file of another user's run
 * only as root.
 */
#include "cli/instance_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "temp_home.h"

namespace ravo::instance {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The reason texts expected further down spell this number out ("belongs to uid 65534", "owned by
// uid 65534"), so they must change together with it.
constexpr uid_t kOtherUser = 65534;  // nobody

// Binding creates the socket file at `path`, and closing the descriptor does not remove it. That
// lets a test leave a stale socket behind, but it also means the path must be free before each
// call. The caller owns the returned descriptor.
int bound_socket(const fs::path& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zeroed address supplies the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  if (listening) EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// A running program's end of the socket: takes one request, keeps its line, sends `reply`.
class FakeRunningProgram {
 public:
  // The socket is bound and listening before the thread exists, so a caller may connect as soon as
  // the constructor returns; the backlog keeps it until accept.
  FakeRunningProgram(const fs::path& socket, std::string reply) : fd_(bound_socket(socket, true)) {
    thread_ = std::thread([this, reply = std::move(reply)] {
      // Serves a single caller. The result is negative when the destructor shuts the socket down
      // before anyone has connected, and the thread then ends without a request.
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // Reads byte by byte so that it stops exactly at the newline, which is not kept. A caller
      // that hangs up ends the loop too.
      char c;
      while (::recv(client, &c, 1, 0) == 1 && c != '\n') request_ += c;
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // The shutdown wakes a thread still waiting in accept; without it the join would hang whenever
  // no caller came. The descriptor is closed only after the join, so the thread never uses a
  // closed one.
  ~FakeRunningProgram() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // Blocks until one caller has been served, so it is for tests where a caller is sure to come.
  std::string request() {
    // The thread writes request_ without a lock; joining it first is what makes the read below
    // sound.
    thread_.join();
    // Leaves a joinable thread in place, because the destructor, or a second call, joins again and
    // joining a finished handle would throw.
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int fd_;
  std::string request_;
  std::thread thread_;
};

class InstanceTest : public ::testing::Test {
 protected:
  // Must stay declared before `runtime`, whose initializer uses it.
  TempHome home;
  fs::path runtime = home.root() / "runtime";
  void SetUp() override { ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0); }
  // Returns a value, so it cannot use ASSERT; on failure it records the error and hands back an
  // empty Place.
  Place place_or_fail() {
    auto found = place(runtime.c_str());
    EXPECT_TRUE(found) << (found ? "" : found.error());
    return found.value_or(Place{});
  }
};

TEST_F(InstanceTest, ThePlaceIsAPrivateFolderInTheRuntimeDir) {
  Place found = place_or_fail();
  EXPECT_EQ(found.dir, runtime / "ravo");
  EXPECT_EQ(found.socket, runtime / "ravo" / "ravo.sock");
  EXPECT_EQ(found.lock, runtime / "ravo" / "ravo.lock");
  EXPECT_EQ(testing::mode_of(found.dir), 0700u);
  EXPECT_TRUE(place(runtime.c_str())) << "an existing private folder is taken again";

  // Without a runtime dir (or with one that is not absolute) a folder of this user's in /tmp.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    // This folder is in the real /tmp, outside the temporary home; for uid 1000 it is
    // /tmp/ravo-1000.
    auto fallback = place(unusable);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->dir, fs::path("/tmp") / ("ravo-" + std::to_string(::geteuid())));
  }
}

// One thing found where the private folder should be: `make` puts it there, and `reason` is a part
// of the error text that must come back.
struct RefusedPlaceCase {
  const char* name;
  std::function<void(const fs::path& dir)> make;
  const char* reason;
  bool needs_root = false;
};
// googletest finds this by its name and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const RefusedPlaceCase& row, std::ostream* out) { *out << row.name; }

class RefusedPlaceTest : public InstanceTest, public ::testing::WithParamInterface<RefusedPlaceCase> {};

TEST_P(RefusedPlaceTest, IsRefusedAndLeftAlone) {
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path dir = runtime / "ravo";
  GetParam().make(dir);
  // Taken without following links, so the comparison below notices if a link was replaced by a
  // folder or the mode was quietly repaired.
  auto status_before = fs::symlink_status(dir);
  auto found = place(runtime.c_str());
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find(GetParam().reason), std::string::npos) << found.error();
  EXPECT_EQ(fs::symlink_status(dir).type(), status_before.type());
  EXPECT_EQ(fs::symlink_status(dir).permissions(), status_before.permissions());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPlaceTest,
    ::testing::Values(
        RefusedPlaceCase{"link_to_a_private_folder",
                         [](const fs::path& dir) {
                           // The target is a folder of this user's with mode 0700, which would
                           // pass if the link were followed. Only the link itself can be the
                           // ground for refusal.
                           fs::create_directory(dir.parent_path() / "elsewhere");
                           fs::permissions(dir.parent_path() / "elsewhere", fs::perms::owner_all);
                           fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
                         },
                         "symbolic link"},
        RefusedPlaceCase{"a_file", [](const fs::path& dir) { write_file(dir, "x"); }, "not a folder"},
        RefusedPlaceCase{"open_to_others",
                         [](const fs::path& dir) {
                           // The mode is set by a separate chmod because the umask would cut down
                           // the one given at creation.
                           fs::create_directory(dir);
                           ::chmod(dir.c_str(), 0755);
                         },
                         "open to other users"},
        // The user's group is other users too.
        RefusedPlaceCase{"readable_by_the_group",
                         [](const fs::path& dir) {
                           fs::create_directory(dir);
                           ::chmod(dir.c_str(), 0750);
                         },
                         "open to other users"},
        RefusedPlaceCase{"writable_by_the_group",
                         [](const fs::path& dir) {
                           fs::create_directory(dir);
                           ::chmod(dir.c_str(), 0770);
                         },
                         "open to other users"},
        RefusedPlaceCase{"passable_by_the_group",
                         [](const fs::path& dir) {
                           fs::create_directory(dir);
                           ::chmod(dir.c_str(), 0710);
                         },
                         "open to other users"},
        RefusedPlaceCase{"another_users",
                         [](const fs::path& dir) {
                           ::mkdir(dir.c_str(), 0700);
                           // The folder is already 0700, so its owner is the only thing wrong with
                           // it.
                           ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
                         },
                         "belongs to uid 65534", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceTest, OnlyASocketOfThisUserIsEverConnectedTo) {
  Place found = place_or_fail();
  EXPECT_EQ(check_socket(found.socket).found, Found::nothing);

  write_file(found.socket, "not a socket");
  EXPECT_EQ(check_socket(found.socket).reason, "not a socket");
  fs::remove(found.socket);

  ASSERT_EQ(::mkfifo(found.socket.c_str(), 0600), 0);
  EXPECT_EQ(check_socket(found.socket).reason, "not a socket");
  fs::remove(found.socket);

  // A link is judged as itself, never followed, even to a socket of ours.
  const int real = bound_socket(found.dir / "real.sock", true);
  // The target is listening, so following the link would give a working connection rather than an
  // error.
  fs::create_symlink(found.dir / "real.sock", found.socket);
  EXPECT_EQ(check_socket(found.socket).found, Found::refused);
  auto linked = connect(found.socket);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("refused: not a socket"), std::string::npos) << linked.error();
  fs::remove(found.socket);
  ::close(real);

  // Bound but not listening, which is how a socket file looks after its program died: connecting
  // is refused by the system.
  const int ours = bound_socket(found.socket, false);
  EXPECT_EQ(check_socket(found.socket).found, Found::our_socket);
  // connect has three outcomes: an error for a path it refuses, an empty value when nobody
  // listens, and a descriptor otherwise.
  auto nobody = connect(found.socket);
  ASSERT_TRUE(nobody) << nobody.error();
  EXPECT_FALSE(*nobody) << "a socket nobody listens on is no running program";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(found.socket.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(check_socket(found.socket).reason, "owned by uid 65534");
  }
  ::close(ours);
}

TEST_F(InstanceTest, TheLockIsHeldByOneAtATime) {
  Place found = place_or_fail();
  auto first = Lock::try_take(found.lock);
  ASSERT_TRUE(first && *first);
  // The second take comes from the same process, so the lock has to tell two holders in one
  // process apart; a POSIX fcntl record lock would grant it. Being held is an empty value, not an
  // error.
  auto second = Lock::try_take(found.lock);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "held by the first";
  first->reset();
  auto third = Lock::try_take(found.lock);
  ASSERT_TRUE(third && *third) << "free once the holder lets go";
  EXPECT_EQ(testing::mode_of(found.lock), 0600u);

  third->reset();
  fs::remove(found.lock);
  // The link points at a file that does not exist, so opening it with creation allowed would make
  // that file; the last check shows that it was not made.
  fs::create_symlink(home.root() / "target", found.lock);
  EXPECT_FALSE(Lock::try_take(found.lock)) << "a link in the lock's place is refused";
  EXPECT_FALSE(fs::exists(home.root() / "target"));
}

TEST_F(InstanceTest, AFirstStartTakesTheLockAndClearsAStaleSocket) {
  Place found = place_or_fail();
  std::ostringstream out, err;
  {
    // The inner scope ends this start before the next one, which must find the lock free again.
    auto started = start_or_hand_over(found, {}, out, err, 1s);
    ASSERT_TRUE(started) << started.error();
    auto* primary = std::get_if<Primary>(&*started);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->socket_usable);
    EXPECT_TRUE(primary->notes.empty());
  }
  // A crash leaves the socket file behind and the lock free.
  ::close(bound_socket(found.socket, false));
  auto started = start_or_hand_over(found, {}, out, err, 1s);
  ASSERT_TRUE(started) << started.error();
  auto* primary = std::get_if<Primary>(&*started);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->socket_usable);
  EXPECT_FALSE(fs::exists(found.socket));
  ASSERT_EQ(primary->notes.size(), 1u);
  EXPECT_EQ(primary->notes[0], "Removed a stale instance socket " + found.socket.string());
}

TEST_F(InstanceTest, AFirstStartRefusesAForeignFileInTheSocketsPlace) {
  Place found = place_or_fail();
  write_file(found.socket, "keep me");
  std::ostringstream out, err;
  auto started = start_or_hand_over(found, {}, out, err, 1s);
  ASSERT_TRUE(started) << started.error();
  auto* primary = std::get_if<Primary>(&*started);
  ASSERT_NE(primary, nullptr);
  // A foreign file costs the program its socket, not its start: the result is still Primary, with
  // a note saying why.
  EXPECT_FALSE(primary->socket_usable);
  ASSERT_EQ(primary->notes.size(), 1u);
  EXPECT_EQ(primary->notes[0], "Instance socket " + found.socket.string() + " refused: not a socket");
  EXPECT_EQ(read_file(found.socket), "keep me");
}

TEST_F(InstanceTest, ALaterStartHandsItsArgumentsOverAndTakesTheAnswer) {
  Place found = place_or_fail();
  // The test holds the lock itself, which forces the start below to hand over instead of becoming
  // the program.
  auto held = Lock::try_take(found.lock);
  ASSERT_TRUE(held && *held);
  // The reply mixes what a caller must cope with. The first line goes to out, the second to err
  // with its inner newline intact, "not json" is skipped, exit 3 ends the answer, and the line
  // after it is ignored.
  FakeRunningProgram running(found.socket, out_line("/tmp/a.png") + err_line("warn\nline") + "not json\n" +
                                               R"({"exit": 3})" "\n" + out_line("after the end"));
  std::ostringstream out, err;
  auto started = start_or_hand_over(found, {"capture", "fullscreen", "ünï"}, out, err, 5s);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(std::holds_alternative<int>(*started));
  EXPECT_EQ(std::get<int>(*started), 3);
  EXPECT_EQ(out.str(), "/tmp/a.png\n");
  EXPECT_EQ(err.str(), "warn\nline\n");
  auto args = read_request(running.request());
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, (std::vector<std::string>{"capture", "fullscreen", "ünï"}));
}

TEST_F(InstanceTest, ALaterStartFailsWhenTheHolderDoesNotAnswer) {
  Place found = place_or_fail();
  auto held = Lock::try_take(found.lock);
  ASSERT_TRUE(held && *held);
  std::ostringstream out, err;
  {
    // Nobody listens: it waits its patience out.
    const auto began = std::chrono::steady_clock::now();
    auto started = start_or_hand_over(found, {}, out, err, 300ms);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("does not answer"), std::string::npos) << started.error();
    // Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  }
  {
    // Sends one output line and hangs up without an exit line, so the caller has no exit code to
    // return.
    FakeRunningProgram hangs_up(found.socket, out_line("half"));
    auto started = start_or_hand_over(found, {}, out, err, 5s);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "the running program ended without an answer");
  }
  // The socket file outlives the fake program and has to go before a plain file can be written at
  // its path.
  fs::remove(found.socket);
  write_file(found.socket, "keep me");
  auto started = start_or_hand_over(found, {}, out, err, 5s);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("refused: not a socket"), std::string::npos) << started.error();
  EXPECT_EQ(read_file(found.socket), "keep me");
}

// Two starts at the same moment: one becomes the program, the other hands over to it.
TEST_F(InstanceTest, OfTwoStartsAtOnceOneWinsAndTheOtherHandsOver) {
  Place found = place_or_fail();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> primaries = 0;
    std::atomic<int> handed_over = 0;
    // Runs on two threads. An ASSERT in here only leaves the lambda, so the counts checked after
    // the joins are what stop the test.
    auto start = [&] {
      std::ostringstream out, err;
      auto started = start_or_hand_over(found, {"record", "toggle"}, out, err, 5s);
      ASSERT_TRUE(started) << started.error();
      if (std::holds_alternative<int>(*started)) {
        EXPECT_EQ(std::get<int>(*started), 0);
        ++handed_over;
        return;
      }
      ++primaries;
      // The winner opens its socket only after it has won, so the other start may find no socket,
      // or one not yet listening, and has to keep trying within its 5 seconds.
      FakeRunningProgram running(found.socket, exit_line(0));
      EXPECT_EQ(running.request(), R"({"args":["record","toggle"]})");
      // Removed while `started` is still alive, so the path is free for the next round's bind.
      fs::remove(found.socket);
    };
    std::thread a(start), b(start);
    a.join();
    b.join();
    ASSERT_EQ(primaries, 1) << "round " << round;
    ASSERT_EQ(handed_over, 1) << "round " << round;
  }
}

struct RequestCase {
  const char* name;
  std::string line;
  // Empty when the line must be refused, which differs from a list with no arguments.
  std::optional<std::vector<std::string>> args;
};
void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }
class ReadRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ReadRequestTest, ReadsOnlyAListOfTexts) {
  auto args = read_request(GetParam().line);
  // Turns a refusal into an empty optional so both outcomes compare in one step; the error text is
  // not checked.
  EXPECT_EQ(args ? std::optional(*args) : std::nullopt, GetParam().args);
}

// The "too_long" row is well-formed JSON of 10 + 70000 + 3 = 70013 bytes, so only its length can
// be the ground for refusing it. The "round_trip" row carries a newline and quotes to show that
// they survive in a one-line request.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRequestTest,
    ::testing::Values(RequestCase{"round_trip", request_line({"upload", "a b", "\n\"x\""}),
                                  std::vector<std::string>{"upload", "a b", "\n\"x\""}},
                      RequestCase{"empty_list", R"({"args":[]})", std::vector<std::string>{}},
                      RequestCase{"not_json", "capture fullscreen", std::nullopt},
                      RequestCase{"no_args", R"({"argv":["capture"]})", std::nullopt},
                      RequestCase{"args_not_a_list", R"({"args":"capture"})", std::nullopt},
                      RequestCase{"number_in_args", R"({"args":["capture",1]})", std::nullopt},
                      RequestCase{"too_long", R"({"args":[")" + std::string(70000, 'a') + R"("]})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo::instance
