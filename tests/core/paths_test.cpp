/*
 * Checks how the program's directories are derived from the environment, and how the capture
 * directory in a shared temporary folder is chosen. The first half sets an XDG variable and HOME
 * for each case and compares the result with the expected source. The second half puts something
 * in the way of the shared path, calls shared_capture_dir, and checks that the result is a real
 * directory, owned by the running user with mode 0700.
 */
#include "app/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "app/product.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedUmask;
using testing::TempHome;


// An empty string and nullopt are different inputs: the first leaves the variable set but empty,
// the second removes it from the environment.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// --- The user's directories ------------------------------------------------------------------

enum class Source { xdg, home, none };

// Each case is run against all three XDG variables. With Source::none the function has to return
// no path.
struct EnvCase {
  const char* name;
  std::optional<std::string> xdg;  // "{root}" stands for the temporary home
  std::optional<std::string> home;
  Source expected;
};

// Ties an XDG variable to its fallback below HOME and to the function that reads both.
struct Kind {
  const char* variable;
  const char* under_home;
  std::function<std::optional<fs::path>()> dir;
};

class UserDirTest : public ::testing::TestWithParam<EnvCase> {};

// Only absolute values count: a relative one would put the user's files wherever the program
// happened to be started.
TEST_P(UserDirTest, OnlyAbsoluteValuesAreTaken) {
  const EnvCase& c = GetParam();
  TempHome home;
  const std::string root = home.root().string();
  // The temporary root is known only at run time, so cases carry a placeholder. "{root}" is six
  // characters long, so "{root}/xdg" becomes the root followed by "/xdg"; "xdg", "" and nullopt
  // pass through unchanged.
  auto expand = [&](std::optional<std::string> value) {
    if (value && value->starts_with("{root}")) value = root + value->substr(6);
    return value;
  };
  const Kind kinds[] = {
      {"XDG_CONFIG_HOME", ".config", paths::user_config_dir},
      {"XDG_CACHE_HOME", ".cache", paths::user_cache_dir},
      {"XDG_DATA_HOME", ".local/share",
       [] {
         // app_data_dir lies one level below the user's data directory, so its parent is what
         // compares with the variable or with .local/share.
         auto dir = paths::app_data_dir();
         return dir ? std::optional(dir->parent_path()) : std::nullopt;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.variable);
    set_or_unset(kind.variable, expand(c.xdg));
    set_or_unset("HOME", expand(c.home));
    // Stays empty for Source::none. The dereferences below hold because a case expecting xdg or
    // home also supplies that value.
    std::optional<fs::path> expected;
    if (c.expected == Source::xdg) expected = fs::path(*expand(c.xdg));
    if (c.expected == Source::home) expected = fs::path(*expand(c.home)) / kind.under_home;
    EXPECT_EQ(kind.dir(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserDirTest,
    ::testing::Values(EnvCase{"absolute_variable", "{root}/xdg", "{root}", Source::xdg},
                      EnvCase{"relative_variable_falls_back_to_home", "xdg", "{root}", Source::home},
                      EnvCase{"dot_variable_falls_back_to_home", "./xdg", "{root}", Source::home},
                      EnvCase{"empty_variable_falls_back_to_home", "", "{root}", Source::home},
                      EnvCase{"no_variable", std::nullopt, "{root}", Source::home},
                      EnvCase{"relative_home_is_no_home", std::nullopt, "home", Source::none},
                      EnvCase{"both_relative", "xdg", "home", Source::none},
                      EnvCase{"neither", std::nullopt, std::nullopt, Source::none}),
    [](const auto& info) { return std::string(info.param.name); });

// The relative XDG_CONFIG_HOME must be ignored in favour of .config under the home. The directory
// check comes after program_dir() because the path has to exist once that call returns.
TEST(PathsTest, CaptureAndProgramDirectoriesFollowTheUserDirectories) {
  TempHome home;
  unsetenv("XDG_CACHE_HOME");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(paths::capture_dir(), home.root() / ".cache" / "ravo");
  EXPECT_EQ(paths::program_dir(), home.root() / ".config" / "ravo");
  EXPECT_TRUE(fs::is_directory(home.root() / ".config" / "ravo"));
  EXPECT_EQ(paths::app_log_dir(), home.root() / "data" / product::kIdentifier / "logs");
}

// --- The shared fallback ---------------------------------------------------------------------


uid_t owner_of(const fs::path& path) {
  // lstat describes a link itself, not what it points to, so a link cannot borrow its target's
  // owner.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// Only has to differ from the running user, which is root whenever the case using it is not
// skipped.
constexpr uid_t kOtherUser = 65534;

// prepare sets up what already stands at the shared path; refused means the function must turn
// away from it and use a private directory instead.
struct SharedCase {
  const char* name;
  std::function<void(const fs::path& shared)> prepare;
  mode_t umask;
  bool refused;
  bool needs_root = false;
};

class SharedCaptureDirTest : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedCaptureDirTest, IsOwnerOnlyAndNeverSomeoneElses) {
  const SharedCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  TempHome home;
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  const fs::path shared = tmp / "ravo";
  c.prepare(shared);
  // Taken before the call, and with lstat, so that a link is compared as a link and a dangling one
  // can still be examined.
  struct stat before {};
  ::lstat(shared.c_str(), &before);

  fs::path dir;
  {
    // The umask holds only for the call under test. Neither 022 nor 0 may show in the result: the
    // mode has to be 0700 in both cases.
    ScopedUmask umask(c.umask);
    dir = paths::shared_capture_dir(tmp);
  }

  if (!c.refused) {
    EXPECT_EQ(dir, shared);
  } else {
    EXPECT_NE(dir, shared);
    EXPECT_EQ(dir.parent_path(), tmp);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(dir.filename().string().rfind("ravo-", 0), 0u) << dir;
    EXPECT_EQ(paths::shared_capture_dir(tmp), dir) << "the private directory lasts for the process";
    struct stat after {};
    ASSERT_EQ(::lstat(shared.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "what is in the way is left alone";
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
  // symlink_status does not follow links, so a link to a directory fails here.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(owner_of(dir), ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedCaptureDirTest,
    ::testing::Values(SharedCase{"absent_umask_022", [](const fs::path&) {}, 022, false},
                      SharedCase{"absent_umask_000", [](const fs::path&) {}, 0, false},
                      SharedCase{"ours_but_open_to_all",
                                 [](const fs::path& shared) {
                                   // Our own directory is reused although it is open to all, but
                                   // the mode check then requires it to be narrowed from 0777 to
                                   // 0700. The explicit chmod is needed because the umask would
                                   // trim the mode at creation.
                                   fs::create_directory(shared);
                                   ::chmod(shared.c_str(), 0777);
                                 },
                                 022, false},
                      SharedCase{"link_to_a_directory_of_ours",
                                 [](const fs::path& shared) {
                                   // The target is ours and already 0700, so being a link is the
                                   // only ground for refusal.
                                   fs::create_directory(shared.parent_path() / "elsewhere");
                                   ::chmod((shared.parent_path() / "elsewhere").c_str(), 0700);
                                   fs::create_directory_symlink(shared.parent_path() / "elsewhere", shared);
                                 },
                                 022, true},
                      SharedCase{"dangling_link",
                                 [](const fs::path& shared) {
                                   // The link's target does not exist; the link must be neither
                                   // followed nor replaced.
                                   fs::create_directory_symlink(shared.parent_path() / "nothing", shared);
                                 },
                                 022, true},
                      SharedCase{"a_plain_file",
                                 [](const fs::path& shared) { testing::write_file(shared, "x"); }, 022, true},
                      SharedCase{"another_user_s",
                                 [](const fs::path& shared) {
                                   fs::create_directory(shared);
                                   ::chmod(shared.c_str(), 0700);
                                   // Mode 0700 is already right, which leaves the owner as the
                                   // only difference.
                                   ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kOtherUser), 0);
                                 },
                                 022, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo
