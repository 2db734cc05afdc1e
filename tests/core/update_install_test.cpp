// Installing an update: unpacking hostile archives safely, choosing the target, and the
// install_downloaded_update command launching it through the opener and quitting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <thread>

#include "command_runner.h"
#include "describe.h"
#include "fake_program.h"
#include "temp_home.h"
#include "updater/install.h"

namespace ravo::updater {
namespace {
namespace fs = std::filesystem;
using ravo::testing::CommandRunner;
using ravo::testing::describe;
using ravo::testing::FakePrograms;
using ravo::testing::read_file;
using ravo::testing::TempHome;
using ravo::testing::write_file;

struct Entry {
  std::string name;
  std::string content;
  std::optional<mode_t> mode;  // recorded as Unix attributes when set
};

// Writes a ZIP archive with exactly these entry names (libzip keeps them as given).
void write_zip(const fs::path& file, const std::vector<Entry>& entries) {
  fs::create_directories(file.parent_path());
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const Entry& entry : entries) {
    zip_int64_t index;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.substr(0, entry.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      ASSERT_NE(data, nullptr);
      index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    if (entry.mode) {
      ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(*entry.mode) << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ExtractZipTest : public ::testing::Test {
 protected:
  fs::path archive() const { return home.root() / "in" / "update.zip"; }
  fs::path destination() const { return home.root() / "box" / "payload"; }
  TempHome home;
};

TEST_F(ExtractZipTest, HostileNamesStayInsideTheDestination) {
  write_zip(archive(), {
                           {"../escaped.txt", "up one", {}},
                           {"../../escaped-twice.txt", "up two", {}},
                           {"/absolute.txt", "absolute", {}},
                           {"inner/../../sneaky.txt", "middle dots", {}},
                           {"./dot/./file.txt", "dots", {}},
                           {"win\\..\\..\\back.txt", "backslashes", {}},
                           {"ravoUpdater.app/", "", {}},
                           {"ravoUpdater.app/Contents/run", "#!/bin/sh\n", {S_IFREG | 0755}},
                       });
  fs::create_directories(destination());

  auto extracted = extract_zip(archive(), destination());
  ASSERT_TRUE(extracted.has_value()) << extracted.error();

  EXPECT_EQ(tree(destination()),
            (std::vector<std::string>{"absolute.txt", "dot/", "dot/file.txt", "escaped-twice.txt", "escaped.txt",
                                      "inner/", "inner/sneaky.txt", "ravoUpdater.app/", "ravoUpdater.app/Contents/",
                                      "ravoUpdater.app/Contents/run", "win/", "win/back.txt"}));
  // Nothing landed beside or above the destination.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(home.root())) top.push_back(entry.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"box", "in"}));
  EXPECT_EQ(tree(home.root() / "box").front(), "payload/");
  EXPECT_FALSE(fs::exists("/absolute.txt"));
  EXPECT_EQ(read_file(destination() / "escaped.txt"), "up one");
  EXPECT_EQ(fs::status(destination() / "ravoUpdater.app/Contents/run").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

TEST_F(ExtractZipTest, SymbolicLinkEntriesBecomePlainFilesAndAreNeverFollowed) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  write_zip(archive(), {
                           {"link.txt", "/etc/passwd", {S_IFLNK | 0777}},
                           // The classic escape: a link to a folder outside, then a file through it.
                           {"dir", outside.string(), {S_IFLNK | 0777}},
                           {"dir/planted.txt", "planted", {}},
                       });
  fs::create_directories(destination());

  auto extracted = extract_zip(archive(), destination());
  EXPECT_FALSE(extracted.has_value()) << "a file cannot be written below a plain file";
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::is_symlink(destination() / "link.txt"));
  EXPECT_EQ(read_file(destination() / "link.txt"), "/etc/passwd");
  EXPECT_FALSE(fs::is_symlink(destination() / "dir"));
  EXPECT_EQ(read_file(destination() / "dir"), outside.string());
}

TEST_F(ExtractZipTest, ALinkLeftInTheDestinationIsNotFollowed) {
  const fs::path outside = home.root() / "outside.txt";
  write_file(outside, "untouched");
  fs::create_directories(destination());
  fs::create_symlink(outside, destination() / "setup.pkg");
  write_zip(archive(), {{"setup.pkg", "payload", {}}});

  auto extracted = extract_zip(archive(), destination());
  EXPECT_FALSE(extracted.has_value());
  EXPECT_EQ(read_file(outside), "untouched");
}

TEST_F(ExtractZipTest, SpecialPermissionBitsAreDropped) {
  write_zip(archive(), {
                           {"setuid", "x", {S_IFREG | 04755}},
                           {"setgid", "x", {S_IFREG | 02750}},
                           {"sticky", "x", {S_IFREG | 01644}},
                           {"plain", "x", {S_IFREG | 0600}},
                       });
  fs::create_directories(destination());
  ASSERT_TRUE(extract_zip(archive(), destination()).has_value());

  struct Expect {
    const char* name;
    mode_t mode;
  };
  for (const Expect& e : {Expect{"setuid", 0755}, Expect{"setgid", 0750}, Expect{"sticky", 0644},
                          Expect{"plain", 0600}}) {
    struct stat info {};
    ASSERT_EQ(::stat((destination() / e.name).c_str(), &info), 0) << e.name;
    EXPECT_EQ(info.st_mode & 07777, e.mode) << e.name;
  }
}

// Archives that cannot be unpacked: the reader's text comes back and nothing is invented.
TEST_F(ExtractZipTest, BrokenArchivesFailWithTheReadersText) {
  fs::create_directories(destination());

  write_file(archive(), "this is a text file, not an archive");
  auto not_zip = extract_zip(archive(), destination());
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error(), "Not a zip archive");

  write_zip(archive(), {{"a.pkg", std::string(100000, 'a'), {}}, {"b.pkg", std::string(50000, 'b'), {}}});
  const std::string whole = read_file(archive());
  write_file(archive(), whole.substr(0, whole.size() / 2));
  auto truncated = extract_zip(archive(), destination());
  ASSERT_FALSE(truncated.has_value());
  EXPECT_FALSE(truncated.error().empty());

  auto missing = extract_zip(home.root() / "none.zip", destination());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file");
}

// An entry that claims 4 GB but holds a few bytes is not taken at its word.
TEST_F(ExtractZipTest, AnEntryDeclaringFourGigabytesFailsSmall) {
  write_zip(archive(), {{"big.pkg", std::string(1000, 'z'), {}}});
  std::string bytes = read_file(archive());
  auto patch_size = [&bytes](const std::string& signature, std::size_t offset) {
    const std::size_t at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    const std::uint32_t huge = 0xFFFFFFF0u;
    for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((huge >> (8 * i)) & 0xFF);
  };
  patch_size(std::string("PK\x03\x04", 4), 22);  // local header: uncompressed size
  patch_size(std::string("PK\x01\x02", 4), 24);  // central directory: uncompressed size
  write_file(archive(), bytes);
  fs::create_directories(destination());

  // The reader goes by the bytes that are there: it either refuses the entry or writes what
  // it holds, never a file of the declared size.
  auto extracted = extract_zip(archive(), destination());
  std::error_code error;
  const auto size = fs::file_size(destination() / "big.pkg", error);
  if (extracted) {
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(size, 1000u);
  } else if (!error) {
    EXPECT_LE(size, 1000u);
  }
}

TEST(ConfinedEntryPathTest, DropsEverythingThatCouldLeave) {
  EXPECT_EQ(confined_entry_path("a/b.txt"), fs::path("a/b.txt"));
  EXPECT_EQ(confined_entry_path("/etc/passwd"), fs::path("etc/passwd"));
  EXPECT_EQ(confined_entry_path("../../x"), fs::path("x"));
  EXPECT_EQ(confined_entry_path("a\\..\\b"), fs::path("a/b"));
  EXPECT_EQ(confined_entry_path("../"), fs::path());
  EXPECT_EQ(confined_entry_path("//./"), fs::path());
}

// ---- find_install_target --------------------------------------------------------------------

struct TargetCase {
  const char* name;
  std::vector<std::string> files;  // a trailing "/" makes a folder
  std::optional<std::string> chosen;
};

class FindInstallTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(FindInstallTargetTest, PrefersTheUpdaterThenImagesPackagesBundles) {
  TempHome home;
  const fs::path payload = home.root() / "payload";
  fs::create_directories(payload);
  for (const std::string& file : GetParam().files) {
    if (file.ends_with('/')) {
      fs::create_directories(payload / file);
    } else {
      write_file(payload / file, "x");
    }
  }
  auto chosen = find_install_target(payload);
  if (!GetParam().chosen) {
    EXPECT_EQ(chosen, std::nullopt);
  } else {
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(fs::relative(*chosen, payload).string(), *GetParam().chosen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindInstallTargetTest,
    ::testing::Values(
        TargetCase{"disk_image_over_package", {"Ravo.pkg", "Ravo.dmg"}, "Ravo.dmg"},
        TargetCase{"updater_bundle_over_disk_image", {"Ravo.dmg", "ravoUpdater.app/Contents/x"}, "ravoUpdater.app"},
        TargetCase{"updater_bundle_deep", {"a.pkg", "inner/deeper/ravoUpdater.app/"}, "inner/deeper/ravoUpdater.app"},
        TargetCase{"package_over_bundle", {"Ravo.app/Contents/x", "Ravo.pkg"}, "Ravo.pkg"},
        TargetCase{"bundle_over_plain_files", {"notes.txt", "Ravo.app/Contents/MacOS/ravo"}, "Ravo.app"},
        TargetCase{"only_a_text_file", {"readme.txt"}, "readme.txt"},
        TargetCase{"file_inside_a_folder", {"docs/readme.txt"}, "docs/readme.txt"},
        TargetCase{"extension_case_matters", {"Ravo.DMG", "Ravo.pkg"}, "Ravo.pkg"},
        TargetCase{"updater_name_case_matters", {"RavoUpdater.app/", "Ravo.dmg"}, "Ravo.dmg"},
        TargetCase{"a_folder_named_dmg_is_no_image", {"x.dmg/", "y.pkg"}, "y.pkg"},
        TargetCase{"empty_folders_only", {"a/", "b/c/"}, std::nullopt},
        TargetCase{"empty", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- install_downloaded_update --------------------------------------------------------------

class InstallCommandTest : public ::testing::Test {
 protected:
  fs::path update_dir() const { return home.config_dir() / "update"; }
  std::vector<std::vector<std::string>> wait_for_opener() {
    for (int i = 0; i < 500 && programs.runs("xdg-open").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return programs.runs("xdg-open");
  }
  TempHome home;
  FakePrograms programs{home.root() / "bin"};
};

TEST_F(InstallCommandTest, UnpacksLaunchesTheTargetAndQuitsWithZero) {
  programs.add("xdg-open", programs.record_args("xdg-open"));
  write_zip(update_dir() / "update.zip", {{"Ravo.pkg", "pkg", {}}, {"Ravo.dmg", "dmg", {}}});
  // Left over from an earlier installation: must be gone.
  write_file(update_dir() / "payload" / "old.dmg", "old");

  CommandRunner runner;
  EXPECT_EQ(describe(runner.call("install_downloaded_update")), "ok: null");
  EXPECT_EQ(runner.shell.exit_code(), 0);
  auto runs = wait_for_opener();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{(update_dir() / "payload" / "Ravo.dmg").string()}));
  EXPECT_FALSE(fs::exists(update_dir() / "payload" / "old.dmg"));
  EXPECT_TRUE(fs::exists(update_dir() / "update.zip")) << "the archive is kept";
}

struct InstallFailure {
  const char* name;
  std::optional<std::vector<Entry>> archive;  // nullopt: no update.zip; empty name: not a ZIP
  bool opener_present;
  std::string error;
};

class InstallFailureTest : public InstallCommandTest, public ::testing::WithParamInterface<InstallFailure> {};

TEST_P(InstallFailureTest, FailsWithItsTextAndStaysRunning) {
  const InstallFailure& c = GetParam();
  if (c.opener_present) programs.add("xdg-open", programs.record_args("xdg-open"));
  if (c.archive) {
    if (!c.archive->empty() && c.archive->front().name.empty()) {
      write_file(update_dir() / "update.zip", "<html>not an archive</html>");
    } else {
      write_zip(update_dir() / "update.zip", *c.archive);
    }
  }
  // Without an opener on PATH the launch must fail even where the machine has one.
  if (!c.opener_present) setenv("PATH", (home.root() / "bin").c_str(), 1);

  CommandRunner runner;
  EXPECT_EQ(describe(runner.call("install_downloaded_update")), "error: " + c.error);
  EXPECT_EQ(runner.shell.exit_code(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFailureTest,
    ::testing::Values(
        InstallFailure{"no_archive", std::nullopt, true, "update.zip не найден"},
        InstallFailure{"not_a_zip", std::vector<Entry>{{"", "", {}}}, true, "Not a zip archive"},
        InstallFailure{"nothing_to_launch", std::vector<Entry>{{"empty/", "", {}}}, true,
                       "Не найдено, что запускать для установки (ожидали ravoUpdater/app/dmg/pkg/exe/msi)"},
        InstallFailure{"opener_missing", std::vector<Entry>{{"Ravo.dmg", "dmg", {}}}, false,
                       "Не удалось запустить open: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo::updater
