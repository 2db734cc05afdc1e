/*
 * Checks how ZIP entry names become paths and how extract_zip writes entries to disk. EntryPath
 * tests contained_entry_path() on names alone, while ZipExtraction builds real archives with
 * write_zip(), unpacks them into a folder deep inside a temporary home and looks at the results.
 * The common rule is that nothing may be written outside the given folder, whether through "..",
 * absolute names, backslashes or symbolic links. The last test pins down which failure value
 * belongs to which stage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ffmpeg_zip_test.h"
#include "recording/zip_extract.h"
#include "temp_home.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::ZipEntry;

// An entry name as an archive may hold it, with the relative path it must turn into; an empty
// optional means that no usable path remains.
struct EntryNameCase {
  std::string name;
  std::string entry;
  std::optional<std::string> expected;
};

class EntryPath : public ::testing::TestWithParam<EntryNameCase> {};

TEST_P(EntryPath, StaysBelowTheFolder) {
  const auto path = contained_entry_path(GetParam().entry);
  // Has to be a fatal check: it ends the test when only one side has a value, so the dereferences
  // below are never made on an empty optional.
  ASSERT_EQ(path.has_value(), GetParam().expected.has_value());
  if (path) EXPECT_EQ(path->generic_string(), *GetParam().expected);
}

// Parent steps are dropped, not resolved: "bin/../../ffmpeg" loses both ".." and keeps "bin",
// giving "bin/ffmpeg". Single dots, empty parts and a leading slash vanish too, and backslashes
// separate like slashes. A name with no parts left, such as "../.." or "/", gives no path, while
// "..." is an ordinary name.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryPath,
    ::testing::Values(
        EntryNameCase{"plain", "ffmpeg", "ffmpeg"}, EntryNameCase{"nested", "bin/ffmpeg", "bin/ffmpeg"},
        EntryNameCase{"parent", "../ffmpeg", "ffmpeg"},
        EntryNameCase{"parents_deep", "../../../../etc/passwd", "etc/passwd"},
        EntryNameCase{"parent_in_the_middle", "bin/../../ffmpeg", "bin/ffmpeg"},
        EntryNameCase{"absolute", "/usr/bin/ffmpeg", "usr/bin/ffmpeg"},
        EntryNameCase{"backslashes", "..\\..\\ffmpeg", "ffmpeg"},
        EntryNameCase{"dots_and_doubled_slashes", "./bin//./ffmpeg", "bin/ffmpeg"},
        EntryNameCase{"three_dots_is_a_name", ".../ffmpeg", ".../ffmpeg"},
        EntryNameCase{"directory_entry", "bin/", "bin"}, EntryNameCase{"only_parents", "../..", std::nullopt},
        EntryNameCase{"only_slash", "/", std::nullopt}, EntryNameCase{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

class ZipExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    archive = home.root() / "archive.zip";
    // The folder sits two levels down so that escapes by one or two levels land in folders
    // the test can look at.
    folder = home.root() / "a" / "b" / "unpacked";
    fs::create_directories(folder);
  }
  // Every regular file under the temporary home, relative to it, except the archive.
  std::vector<std::string> files_outside_folder() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(home.root())) {
      // The archive itself lies outside the folder and would otherwise be reported in every test.
      if (!item.is_regular_file() || item.path() == archive) continue;
      const auto relative = fs::relative(item.path(), folder);
      // A path relative to the folder starts with ".." exactly when it has to climb out: home/a/x
      // becomes "../../x" as seen from home/a/b/unpacked.
      if (relative.empty() || *relative.begin() == "..")
        found.push_back(fs::relative(item.path(), home.root()));
    }
    return found;
  }

  TempHome home;
  fs::path archive;
  fs::path folder;
};

// The "doc/" entry comes before the file in it, and the modes cover a plain one, a missing one and
// one with a special bit.
TEST_F(ZipExtraction, WritesEntriesWithTheirPermissions) {
  ASSERT_TRUE(testing::write_zip(archive, {
                                              {"ffmpeg", "#!/bin/sh\n", S_IFREG | 0755},
                                              {"doc/", "", S_IFDIR | 0755, true},
                                              {"doc/readme.txt", "read me", S_IFREG | 0640},
                                              {"plain.txt", "no mode", std::nullopt},
                                              {"setuid", "x", S_IFREG | 04755},
                                          }));
  ASSERT_TRUE(extract_zip(archive, folder).has_value());

  EXPECT_EQ(read_file(folder / "ffmpeg"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(folder / "doc" / "readme.txt"), "read me");
  EXPECT_EQ(fs::status(folder / "ffmpeg").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(folder / "doc" / "readme.txt").permissions(), static_cast<fs::perms>(0640));
  // Without a recorded Unix mode the file gets 0644, so it is readable but not executable.
  EXPECT_EQ(fs::status(folder / "plain.txt").permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(folder / "setuid").permissions(), static_cast<fs::perms>(0755))
      << "set-id bits dropped";
}

// Such entries are not refused; they are written below the folder under their cleaned names, and
// the extraction succeeds.
TEST_F(ZipExtraction, EscapingEntriesStayInside) {
  ASSERT_TRUE(testing::write_zip(archive, {
                                              {"../escaped-one", "1", S_IFREG | 0644},
                                              {"../../escaped-two", "2", S_IFREG | 0644},
                                              {"sub/../../../escaped-three", "3", S_IFREG | 0644},
                                              {(home.root() / "absolute").string(), "4", S_IFREG | 0644},
                                              {"..\\escaped-five", "5", S_IFREG | 0644},
                                          }));
  ASSERT_TRUE(extract_zip(archive, folder).has_value());

  // Taken literally, "../escaped-one" would land in home/a/b and the next two in home/a, all
  // within the reach of this scan.
  EXPECT_EQ(files_outside_folder(), std::vector<std::string>{});
  EXPECT_EQ(read_file(folder / "escaped-one"), "1");
  EXPECT_EQ(read_file(folder / "escaped-two"), "2");
  EXPECT_EQ(read_file(folder / "sub" / "escaped-three"), "3");
  // The absolute name keeps its folders and loses only the leading slash, so the file sits under
  // the folder at the full path of the home.
  EXPECT_EQ(read_file(folder / fs::relative(home.root() / "absolute", "/")), "4");
  EXPECT_EQ(read_file(folder / "escaped-five"), "5");
}

TEST_F(ZipExtraction, SymbolicLinksAreNotCreated) {
  // A link entry holds its target as content; written out, it could point anywhere.
  ASSERT_TRUE(testing::write_zip(archive, {
                                              {"link", "/etc", S_IFLNK | 0777},
                                              {"link/passwd", "overwritten?", S_IFREG | 0644},
                                          }));
  // The link entry is skipped without an error. "link" can then be made as a real directory for
  // the second entry, which would have gone to /etc/passwd had the link been created.
  ASSERT_TRUE(extract_zip(archive, folder).has_value());
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(read_file(folder / "link" / "passwd"), "overwritten?");
  EXPECT_EQ(files_outside_folder(), std::vector<std::string>{});
}

TEST_F(ZipExtraction, AnExistingLinkInTheFolderIsNotFollowed) {
  // The link points at a file that does not exist, so writing through it would create "target" and
  // give itself away in the last check.
  fs::create_symlink(home.root() / "target", folder / "ffmpeg");
  ASSERT_TRUE(testing::write_zip(archive, {{"ffmpeg", "payload", S_IFREG | 0755}}));
  EXPECT_EQ(extract_zip(archive, folder), std::unexpected(ExtractFailure::unpack));
  EXPECT_FALSE(fs::exists(home.root() / "target"));
}

// One archive path goes through the stages in turn: a file that cannot be opened, one that is not
// a ZIP, and a sound ZIP whose entries clash on disk.
TEST_F(ZipExtraction, FailuresAreKeptApart) {
  EXPECT_EQ(extract_zip(home.root() / "absent.zip", folder), std::unexpected(ExtractFailure::open_file));

  testing::write_file(archive, "this is not a zip archive");
  EXPECT_EQ(extract_zip(archive, folder), std::unexpected(ExtractFailure::read_archive));

  // A file entry in the way of a directory the next entry needs.
  ASSERT_TRUE(
      testing::write_zip(archive, {{"bin", "file", S_IFREG | 0644}, {"bin/ffmpeg", "x", S_IFREG | 0755}}));
  // "bin" was already written as a file, so the directory for "bin/ffmpeg" cannot be made; this
  // counts as an unpacking failure, not as an unreadable archive.
  EXPECT_EQ(extract_zip(archive, folder), std::unexpected(ExtractFailure::unpack));
}

}  // namespace
}  // namespace ravo::recording
