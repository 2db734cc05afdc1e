#include "destinations/local_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

struct DirCase {
  const char* label;
  const char* user_dirs;    // the file's text, or null for no file
  const char* environment;  // XDG_PICTURES_DIR, or null
  std::string expected;     // below HOME unless it starts with "/"
};

class UserDirTest : public ::testing::TestWithParam<DirCase> {
 protected:
  ~UserDirTest() override { ::unsetenv("XDG_PICTURES_DIR"); }
  testing::TempHome home;
};

TEST_P(UserDirTest, ThePicturesFolderIsReadAsXdgUserDirReadsIt) {
  const DirCase& row = GetParam();
  if (row.user_dirs != nullptr) testing::write_file(home.root() / "config" / "user-dirs.dirs", row.user_dirs);
  if (row.environment != nullptr) ::setenv("XDG_PICTURES_DIR", row.environment, 1);
  const fs::path expected =
      row.expected.starts_with("/") ? fs::path(row.expected) : home.root() / row.expected;
  EXPECT_EQ(user_dir("PICTURES", "Pictures"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserDirTest,
    ::testing::Values(
        DirCase{"no_file", nullptr, nullptr, "Pictures"},
        DirCase{"home_relative",
                "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Изображения\"\n", nullptr,
                "Изображения"},
        DirCase{"absolute", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/data/pics\"\n", nullptr,
                "/data/pics"},
        DirCase{"last_line_wins", "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", nullptr,
                "B"},
        DirCase{"relative_value_ignored", "XDG_PICTURES_DIR=\"Pics\"\n", nullptr, "Pictures"},
        DirCase{"commented_out", "#XDG_PICTURES_DIR=\"$HOME/Old\"\n", nullptr, "Pictures"},
        DirCase{"file_over_environment", "XDG_PICTURES_DIR=\"$HOME/File\"\n", "/from/env", "File"},
        DirCase{"environment_without_file", nullptr, "/from/env", "/from/env"}),
    [](const auto& info) { return std::string(info.param.label); });

class LocalCopyTest : public ::testing::Test {
 protected:
  testing::TempHome home;
};

TEST_F(LocalCopyTest, CapturesGoToTheirFolderUnderFreeNames) {
  testing::write_file(home.root() / "config" / "user-dirs.dirs",
                      "XDG_PICTURES_DIR=\"$HOME/P\"\nXDG_VIDEOS_DIR=\"$HOME/V\"\n");
  const fs::path shot = home.root() / "cache" / "shot.png";
  const fs::path clip = home.root() / "cache" / "clip.mp4";
  const fs::path text = home.root() / "cache" / "notes.txt";
  testing::write_file(shot, "one");
  testing::write_file(clip, "movie");
  testing::write_file(text, "words");
  // A file of the user's that is already there is never replaced.
  testing::write_file(home.root() / "P" / "Ravo" / "shot.png", "the user's own");

  auto first = keep_local_copy(shot);
  testing::write_file(shot, "two");
  auto second = keep_local_copy(shot);
  auto video = keep_local_copy(clip);
  auto other = keep_local_copy(text);

  ASSERT_TRUE(first && second && video && other);
  EXPECT_EQ(*first, home.root() / "P" / "Ravo" / "shot (2).png");
  EXPECT_EQ(*second, home.root() / "P" / "Ravo" / "shot (3).png");
  EXPECT_EQ(testing::read_file(home.root() / "P" / "Ravo" / "shot.png"), "the user's own");
  EXPECT_EQ(testing::read_file(*first), "one");
  EXPECT_EQ(testing::read_file(*second), "two");
  EXPECT_EQ(*video, home.root() / "V" / "Ravo" / "clip.mp4");
  EXPECT_EQ(testing::read_file(*video), "movie");
  EXPECT_EQ(*other, fs::path());
}

TEST_F(LocalCopyTest, AFolderThatCannotBeMadeIsAnError) {
  testing::write_file(home.root() / "P", "a file where the folder should be");
  testing::write_file(home.root() / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/P\"\n");
  const fs::path shot = home.root() / "shot.png";
  testing::write_file(shot, "one");
  auto copy = keep_local_copy(shot);
  ASSERT_FALSE(copy);
  EXPECT_NE(copy.error().find((home.root() / "P" / "Ravo").string()), std::string::npos) << copy.error();
}

}  // namespace
}  // namespace ravo
