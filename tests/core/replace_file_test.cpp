#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
  auto replaced = replace_file_at(dir_fd.get(), "video.mp4", 0644, [&](int fd) -> std::expected<void, std::string> {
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
    auto replaced = replace_file_at(dir_fd.get(), name, 0644, [](int) -> std::expected<void, std::string> { return {}; });
    ASSERT_FALSE(replaced) << name;
    EXPECT_EQ(replaced.error(), "Invalid argument (os error 22)") << name;
  }
  EXPECT_TRUE(testing::names_in(dir()).empty());
  const auto missing = replace_file(home.root() / "no-such-dir" / "x.png", bytes_of("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ravo
