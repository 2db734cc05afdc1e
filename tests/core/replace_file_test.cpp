#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/process.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path dir() const { return home.root() / "out"; }
  void SetUp() override { fs::create_directories(dir()); }
};

TEST_F(ReplaceFileTest, ReplacesTheFileWholeAndLeavesNothingBeside) {
  testing::write_file(dir() / "shot.png", "old and longer than the new one");
  testing::ScopedUmask umask(022);
  ASSERT_TRUE(replace_file(dir() / "shot.png", bytes_of("new")));
  EXPECT_EQ(testing::read_file(dir() / "shot.png"), "new");
  EXPECT_EQ(testing::mode_of(dir() / "shot.png"), 0644u);
  EXPECT_EQ(testing::names_in(dir()), std::vector<std::string>{"shot.png"});
  ASSERT_TRUE(replace_file(dir() / "fresh.png", bytes_of("made")));
  EXPECT_EQ(testing::read_file(dir() / "fresh.png"), "made");
}

TEST_F(ReplaceFileTest, AFailureHalfWayLeavesTheOldFileAndNoTemporaryOne) {
  testing::write_file(dir() / "video.mp4", "the user's video");
  const UniqueFd dir_fd(::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int calls = 0;
  auto replaced =
      replace_file_at(dir_fd.get(), "video.mp4", 0644, [&](int fd) -> std::expected<void, std::string> {
        ++calls;
        if (auto written = write_all(fd, bytes_of("half of a n")); !written) return written;
        return std::unexpected(std::string("the program is quitting"));
      });
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "the program is quitting");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(testing::read_file(dir() / "video.mp4"), "the user's video");
  EXPECT_EQ(testing::names_in(dir()), std::vector<std::string>{"video.mp4"});
}

TEST_F(ReplaceFileTest, ALinkAtTheNameIsReplacedNotFollowed) {
  testing::write_file(home.root() / "elsewhere.txt", "not to be touched");
  fs::create_symlink(home.root() / "elsewhere.txt", dir() / "shot.png");
  ASSERT_TRUE(replace_file(dir() / "shot.png", bytes_of("picture")));
  EXPECT_FALSE(fs::is_symlink(dir() / "shot.png"));
  EXPECT_EQ(testing::read_file(dir() / "shot.png"), "picture");
  EXPECT_EQ(testing::read_file(home.root() / "elsewhere.txt"), "not to be touched");
}

TEST_F(ReplaceFileTest, NamesThatAreNotOneComponentAreRefused) {
  const UniqueFd dir_fd(::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
    auto replaced =
        replace_file_at(dir_fd.get(), name, 0644, [](int) -> std::expected<void, std::string> { return {}; });
    ASSERT_FALSE(replaced) << name;
    EXPECT_EQ(replaced.error(), "Invalid argument (os error 22)") << name;
  }
  EXPECT_TRUE(testing::names_in(dir()).empty());
  const auto missing = replace_file(home.root() / "no-such-dir" / "x.png", bytes_of("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// --- What the new file keeps, and when it reaches the disk ------------------------------------

// Puts other system calls in replace_file_at's place for one test; they start as the system's.
class SwappedCalls {
 public:
  SwappedCalls() : saved_(replace_file_calls()) {}
  ~SwappedCalls() { replace_file_calls() = saved_; }
  ReplaceFileCalls& calls() { return replace_file_calls(); }

 private:
  ReplaceFileCalls saved_;
};

// The two roads to a temporary file: one without a name (where the file system has them) and
// one with a name beside the file, taken when unnamed files are refused.
enum class Road { unnamed, named };

void take(Road road, SwappedCalls& swapped) {
  if (road == Road::unnamed) return;
  swapped.calls().openat = [](int dir_fd, const char* name, int flags, mode_t mode) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
#endif
    return ::openat(dir_fd, name, flags, mode);
  };
}

const char* road_name(Road road) { return road == Road::unnamed ? "unnamed" : "named"; }

struct ModeCase {
  const char* name;
  std::optional<mode_t> original;  // none: no file at the name yet
  mode_t umask;
  mode_t expected;
};

TEST_F(ReplaceFileTest, TheNewFileKeepsTheOriginalsModeOrTakesTheDefault) {
  const ModeCase cases[] = {
      {"private 0600", 0600, 022, 0600},
      {"group-readable 0640", 0640, 022, 0640},
      {"shared 0644", 0644, 022, 0644},
      {"a strict umask does not narrow a kept mode", 0664, 077, 0664},
      {"set-user-ID is not passed on to new content", 04755, 022, 0755},
      {"new file", std::nullopt, 022, 0644},
      {"new file under a strict umask", std::nullopt, 077, 0600},
  };
  for (const Road road : {Road::unnamed, Road::named}) {
    for (const ModeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + road_name(road) + " temporary file");
      SwappedCalls swapped;
      take(road, swapped);
      const fs::path file = dir() / "private.png";
      fs::remove(file);
      if (c.original) {
        testing::write_file(file, "old picture");
        ASSERT_EQ(::chmod(file.c_str(), *c.original), 0);
      }
      testing::ScopedUmask umask(c.umask);
      ASSERT_TRUE(replace_file(file, bytes_of("composed picture")));
      EXPECT_EQ(testing::read_file(file), "composed picture");
      EXPECT_EQ(testing::mode_of(file), c.expected);
      EXPECT_EQ(testing::names_in(dir()), std::vector<std::string>{"private.png"});
    }
  }
}

TEST_F(ReplaceFileTest, ALinkAtTheNamePassesOnNothingOfItsTarget) {
  testing::write_file(home.root() / "target.png", "secret");
  ASSERT_EQ(::chmod((home.root() / "target.png").c_str(), 0600), 0);
  fs::create_symlink(home.root() / "target.png", dir() / "shot.png");
  testing::ScopedUmask umask(022);
  ASSERT_TRUE(replace_file(dir() / "shot.png", bytes_of("picture")));
  EXPECT_EQ(testing::mode_of(dir() / "shot.png"), 0644u);
  EXPECT_EQ(testing::mode_of(home.root() / "target.png"), 0600u);
}

struct OwnerCase {
  const char* name;
  enum { root, owner, someone_else } we_are;
  int fchown_error;    // 0: the change of owner succeeds
  bool expect_fchown;  // asked to give the new file the original's owner and group
};

// Who we are is swapped in, so every row runs whatever user runs the tests. As root, the
// original is first given to another user, and the rows that keep it check the real owner.
TEST_F(ReplaceFileTest, TheOwnerIsKeptWhereTheSystemAllowsIt) {
  const bool really_root = ::geteuid() == 0;
  const OwnerCase cases[] = {
      {"as root: owner and group kept", OwnerCase::root, 0, true},
      {"our own file: its group kept", OwnerCase::owner, 0, true},
      {"someone else's file, we are not root: the new file is ours", OwnerCase::someone_else, 0, false},
      {"a group we are not in is refused: still replaced, mode kept", OwnerCase::owner, EPERM, true},
  };
  for (const Road road : {Road::unnamed, Road::named}) {
    for (const OwnerCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + road_name(road) + " temporary file");
      const fs::path file = dir() / "shot.png";
      testing::write_file(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      if (really_root) ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
      struct stat before {};
      ASSERT_EQ(::stat(file.c_str(), &before), 0);

      SwappedCalls swapped;
      take(road, swapped);
      const uid_t self = c.we_are == OwnerCase::root    ? 0
                         : c.we_are == OwnerCase::owner ? before.st_uid
                                                        : before.st_uid + 1;
      swapped.calls().geteuid = [self] { return self; };
      std::vector<std::pair<uid_t, gid_t>> asked;
      swapped.calls().fchown = [&asked, &c](int fd, uid_t owner, gid_t group) {
        asked.emplace_back(owner, group);
        if (c.fchown_error != 0) {
          errno = c.fchown_error;
          return -1;
        }
        return ::fchown(fd, owner, group);
      };
      ASSERT_TRUE(replace_file(file, bytes_of("new")));
      EXPECT_EQ(testing::read_file(file), "new");
      EXPECT_EQ(testing::mode_of(file), 0640u);
      if (c.expect_fchown) {
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), std::make_pair(before.st_uid, before.st_gid));
      } else {
        EXPECT_TRUE(asked.empty());
      }
      struct stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      if (really_root && c.expect_fchown && c.fchown_error == 0) {
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 4322u);
      }
      if (c.fchown_error != 0) EXPECT_EQ(after.st_uid, ::geteuid());
      fs::remove(file);
    }
  }
}

// The file reaches the disk before it takes the name (the name still holds the old content
// when it is synced), and the folder is synced once the name holds the new one.
TEST_F(ReplaceFileTest, SyncsTheFileBeforeTheRenameAndTheFolderAfter) {
  for (const Road road : {Road::unnamed, Road::named}) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(road_name(road)) + (existed ? ", replacing a file" : ", a new file"));
      const fs::path file = dir() / "video.mp4";
      fs::remove(file);
      if (existed) testing::write_file(file, "old video");
      SwappedCalls swapped;
      take(road, swapped);
      std::vector<std::string> seen;
      swapped.calls().fsync = [&seen, &file](int fd) {
        struct stat info {};
        ::fstat(fd, &info);
        const std::string at_name = fs::exists(file) ? testing::read_file(file) : "(none)";
        seen.push_back(std::string(S_ISDIR(info.st_mode) ? "folder" : "file") + ", name holds " + at_name);
        return ::fsync(fd);
      };
      ASSERT_TRUE(replace_file(file, bytes_of("new video")));
      const std::vector<std::string> expected{
          std::string("file, name holds ") + (existed ? "old video" : "(none)"),
          "folder, name holds new video"};
      EXPECT_EQ(seen, expected);
    }
  }
}

struct SyncFailure {
  const char* name;
  enum { file_sync, folder_sync, mode_change } call;
  int error;
  const char* expected_error;  // nullptr: the replacement succeeds
  const char* expected_content;
};

TEST_F(ReplaceFileTest, FailuresToSyncOrSetTheModeAreReportedAndKeepTheOldFileWhereTheyCan) {
  const SyncFailure cases[] = {
      {"file sync: I/O error", SyncFailure::file_sync, EIO, "Input/output error (os error 5)", "old"},
      {"file sync: disk full", SyncFailure::file_sync, ENOSPC, "No space left on device (os error 28)",
       "old"},
      {"file sync not supported there", SyncFailure::file_sync, EINVAL, nullptr, "new"},
      // The name already holds the new file: it is said, since the file may not survive a power loss.
      {"folder sync: I/O error", SyncFailure::folder_sync, EIO, "Input/output error (os error 5)", "new"},
      {"folder sync not supported there", SyncFailure::folder_sync, EINVAL, nullptr, "new"},
      {"mode refused", SyncFailure::mode_change, EPERM, "Operation not permitted (os error 1)", "old"},
  };
  for (const Road road : {Road::unnamed, Road::named}) {
    for (const SyncFailure& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + road_name(road) + " temporary file");
      const fs::path file = dir() / "shot.png";
      testing::write_file(file, "old");
      SwappedCalls swapped;
      take(road, swapped);
      const auto fail = [&c] {
        errno = c.error;
        return -1;
      };
      if (c.call == SyncFailure::mode_change) {
        swapped.calls().fchmod = [fail](int, mode_t) { return fail(); };
      } else {
        swapped.calls().fsync = [fail, &c](int fd) {
          struct stat info {};
          ::fstat(fd, &info);
          const bool folder = S_ISDIR(info.st_mode);
          if (folder == (c.call == SyncFailure::folder_sync)) return fail();
          return ::fsync(fd);
        };
      }
      const auto replaced = replace_file(file, bytes_of("new"));
      if (c.expected_error == nullptr) {
        EXPECT_TRUE(replaced) << replaced.error();
      } else {
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), c.expected_error);
      }
      EXPECT_EQ(testing::read_file(file), c.expected_content);
      EXPECT_EQ(testing::names_in(dir()), std::vector<std::string>{"shot.png"});
    }
  }
}

}  // namespace
}  // namespace ravo
