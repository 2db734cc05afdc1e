#include "dispatch/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

// The capture directory C holds plain files and folders and links of every kind; O beside it
// holds what a page must never reach.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(capture / "shot.png", "inside");
    testing::write_file(capture / "sub" / "deep" / "file.txt", "deep inside");
    testing::write_file(outside / "secret.txt", "SECRET");
    testing::write_file(outside / "sub" / "secret.txt", "SECRET");
    testing::write_file(capture.string() + "-evil/secret.txt", "SECRET");
    fs::create_symlink(outside / "secret.txt", capture / "link-file");
    fs::create_symlink(outside, capture / "link-dir");
    fs::create_symlink(capture / "sub", capture / "link-inside");
    fs::create_directories(capture / "a");
    fs::create_symlink(outside / "sub", capture / "a" / "b");
    fs::create_symlink(capture / "shot.png", capture / "sub" / "deep" / "link-last");
    fs::create_symlink(outside / "planted.txt", capture / "dangling");
    ::mkfifo((capture / "pipe").c_str(), 0600);
  }

  testing::TempHome home;
  fs::path capture = home.cache_dir();
  fs::path outside = home.root() / "outside";
  FileAccess access{[this] { return capture; }};
};

enum class Outcome { opened, denied, missing };

struct BeneathCase {
  const char* name;
  const char* relative;
  int flags;
  Outcome outcome;
};

// Links at every position of the path below the directory, for both walks.
TEST_F(FileAccessTest, NoLinkIsFollowedAnywhereBelowTheDirectory) {
  const BeneathCase cases[] = {
      {"plain_file", "shot.png", O_RDONLY, Outcome::opened},
      {"plain_nested", "sub/deep/file.txt", O_RDONLY, Outcome::opened},
      {"link_last_outside", "link-file", O_RDONLY, Outcome::denied},
      {"link_last_inside", "sub/deep/link-last", O_RDONLY, Outcome::denied},
      {"link_first_dir_outside", "link-dir/secret.txt", O_RDONLY, Outcome::denied},
      {"link_first_dir_inside", "link-inside/deep/file.txt", O_RDONLY, Outcome::denied},
      {"link_middle_dir", "a/b/secret.txt", O_RDONLY, Outcome::denied},
      {"link_dangling_created", "dangling", O_WRONLY | O_CREAT, Outcome::denied},
      {"link_dir_created_in", "link-dir/planted.txt", O_WRONLY | O_CREAT, Outcome::denied},
      {"missing_file", "sub/none.txt", O_RDONLY, Outcome::missing},
      {"missing_dir", "none/file.txt", O_RDONLY, Outcome::missing},
      {"fifo_does_not_block", "pipe", O_RDONLY | O_NONBLOCK, Outcome::opened},
      {"directory", "sub/deep", O_RDONLY | O_DIRECTORY, Outcome::opened},
      {"directory_through_link", "link-inside", O_RDONLY | O_DIRECTORY, Outcome::denied},
  };
  for (Walk walk : {Walk::automatic, Walk::per_component}) {
    const char* walk_name = walk == Walk::automatic ? "automatic" : "per_component";
    for (const BeneathCase& c : cases) {
      UniqueFd dir(::open(capture.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_TRUE(dir);
      auto opened = open_beneath(dir.get(), c.relative, c.flags, 0644, walk);
      Outcome got = opened ? Outcome::opened
                           : (opened.error().kind == OpenError::Kind::denied ? Outcome::denied : Outcome::missing);
      EXPECT_EQ(got, c.outcome) << walk_name << " " << c.name << " errno " << (opened ? 0 : opened.error().code);
    }
  }
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_EQ(testing::read_file(outside / "secret.txt"), "SECRET");
}

struct PathCase {
  const char* name;
  std::function<std::string(const fs::path& capture, const fs::path& outside)> path;
  bool allowed;
};

TEST_F(FileAccessTest, PathsAreJudgedAsWrittenWithDotDotRefusedOutright) {
  const PathCase cases[] = {
      {"inside", [](auto& c, auto&) { return (c / "shot.png").string(); }, true},
      {"dots_and_slashes", [](auto& c, auto&) { return c.string() + "/./sub//deep/file.txt"; }, true},
      {"missing_inside", [](auto& c, auto&) { return (c / "new.png").string(); }, true},
      {"outside", [](auto&, auto& o) { return (o / "secret.txt").string(); }, false},
      {"dotdot_out", [](auto& c, auto&) { return c.string() + "/../../outside/secret.txt"; }, false},
      {"dotdot_staying_inside", [](auto& c, auto&) { return c.string() + "/sub/../shot.png"; }, false},
      // A missing folder and ".." in front of a link used to hide the link from the check.
      {"missing_dotdot_link", [](auto& c, auto&) { return c.string() + "/nosuch/../link-dir/secret.txt"; }, false},
      {"link_in_path", [](auto& c, auto&) { return c.string() + "/link-dir/secret.txt"; }, false},
      {"link_last", [](auto& c, auto&) { return c.string() + "/link-file"; }, false},
      {"prefix_neighbour", [](auto& c, auto&) { return c.string() + "-evil/secret.txt"; }, false},
      {"the_directory_itself", [](auto& c, auto&) { return c.string(); }, false},
      {"relative", [](auto&, auto&) { return std::string("shot.png"); }, false},
      {"nul_inside", [](auto& c, auto&) { return c.string() + std::string("/shot.png\0/x", 12); }, false},
  };
  for (const PathCase& c : cases) {
    const std::string path = c.path(capture, outside);
    auto checked = access.check(path);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.name << ": " << path;
    if (!checked && c.name != std::string("relative")) {
      EXPECT_EQ(checked.error(), "Access denied: " + path + " is outside the allowed folders") << c.name;
    }
    auto opened = access.open(path, O_RDONLY | O_NONBLOCK, FileAccess::Scope::capture_dir);
    if (!c.allowed) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().kind, OpenError::Kind::denied) << c.name;
    }
  }
  EXPECT_EQ(access.check("shot.png").error(), "Access denied: shot.png is not an absolute path");
}

TEST_F(FileAccessTest, ALinkedCaptureDirectoryIsStillItsOwnPlace) {
  // The home (or cache) folder may itself be reached through a link; only what lies below the
  // capture directory is the page's to arrange.
  const fs::path linked = home.root() / "linked-cache";
  fs::create_symlink(capture, linked);
  FileAccess through_link{[&] { return linked; }};
  EXPECT_TRUE(through_link.check((linked / "shot.png").string()));
  EXPECT_TRUE(through_link.check((capture / "shot.png").string())) << "the real spelling";
  EXPECT_FALSE(through_link.check((linked / "link-dir" / "secret.txt").string()));
  auto fd = through_link.open((linked / "shot.png").string(), O_RDONLY, FileAccess::Scope::capture_dir);
  ASSERT_TRUE(fd);
  char buffer[16] = {};
  EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "inside");
}

TEST_F(FileAccessTest, APickedPathOpensExactlyAndNothingBesideIt) {
  const fs::path picked = outside / "picked.png";
  const auto scope = FileAccess::Scope::capture_dir_or_picked;
  EXPECT_FALSE(access.open(picked.string(), O_WRONLY | O_CREAT, scope));
  access.allow_picked(picked);
  EXPECT_TRUE(access.open(picked.string(), O_WRONLY | O_CREAT, scope));
  EXPECT_TRUE(access.open(outside.string() + "//./picked.png", O_RDONLY, scope));
  EXPECT_FALSE(access.open(picked.string(), O_RDONLY, FileAccess::Scope::capture_dir)) << "not a local URL";
  EXPECT_FALSE(access.check((outside / "secret.txt").string()));
  EXPECT_FALSE(access.check(outside.string() + "/sub/../picked.png"));
  // A link put where the picked file was is not followed.
  fs::remove(picked);
  fs::create_symlink(outside / "secret.txt", picked);
  auto relinked = access.open(picked.string(), O_RDONLY, scope);
  ASSERT_FALSE(relinked);
  EXPECT_EQ(relinked.error().kind, OpenError::Kind::denied);
}

}  // namespace
}  // namespace ravo
