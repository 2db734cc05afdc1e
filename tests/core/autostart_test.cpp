/*
 * Checks how the program is entered in the desktop's autostart folder: how its path is escaped for
 * the Exec line, how the entry is written, rewritten and removed, and which path is fit to be
 * written there after an upgrade or removal. Escaping and path choice are tables of cases, while
 * the entry tests work on real files inside a temporary home. Functions that can fail return a
 * result, which the tests check before they use its value.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// One path and the exact text it must become, including the surrounding quotes where they are
// needed.
struct ExecCase {
  const char* name;
  std::string program;
  std::string exec;  // as it stands in the file after "Exec="
};

// The row's name stands for it in test listings.
void PrintTo(const ExecCase& row, std::ostream* out) { *out << row.name; }

class ExecValueTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecValueTest, EscapesThePath) {
  auto exec = autostart::exec_value(GetParam().program);
  ASSERT_TRUE(exec) << exec.error();
  EXPECT_EQ(*exec, GetParam().exec);
}

// Most expected values are raw strings, so their backslashes are literal: the newline row expects
// a backslash and an n, not a line break. Percent signs are doubled with or without quotes, so
// "/opt/100%/ravo" becomes "/opt/100%%/ravo" and stays unquoted, as do the non-ASCII letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecValueTest,
    ::testing::Values(
        ExecCase{"plain", "/usr/bin/ravo", "/usr/bin/ravo"},
        ExecCase{"blank_needs_quotes", "/opt/my apps/ravo", R"("/opt/my apps/ravo")"},
        // Quoted, a backslash escapes " ` $ and \; the string-value rule then doubles every
        // backslash, so a literal one in the path is written as four.
        ExecCase{"dollar_and_backtick", "/opt/$x`y/ravo", R"("/opt/\\$x\\`y/ravo")"},
        ExecCase{"double_quote", R"(/opt/a"b/ravo)", R"("/opt/a\\"b/ravo")"},
        ExecCase{"backslash", R"(/opt/a\b/ravo)", R"("/opt/a\\\\b/ravo")"},
        ExecCase{"single_quote", "/opt/it's/ravo", R"("/opt/it's/ravo")"},
        ExecCase{"shell_characters", "/opt/a;b&c|d<e>f*g?h#i(j)~k/ravo", R"("/opt/a;b&c|d<e>f*g?h#i(j)~k/ravo")"},
        // A percent sign would start a field code, quoted or not.
        ExecCase{"percent_unquoted", "/opt/100%/ravo", "/opt/100%%/ravo"},
        ExecCase{"percent_quoted", "/opt/100% sure/ravo", R"("/opt/100%% sure/ravo")"},
        ExecCase{"newline_and_tab", "/opt/a\nb\tc/ravo", R"("/opt/a\nb\tc/ravo")"},
        ExecCase{"utf8", "/opt/Программы/ravo", "/opt/Программы/ravo"}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte 0xff cannot occur in UTF-8. Switching on must refuse such a path as well, rather than
// write an entry with it. The parameterised cases are listed under the prefix "Cases/", so this
// plain test can share their suite name.
TEST(ExecValueTest, RefusesAPathThatIsNotUtf8) {
  EXPECT_FALSE(autostart::exec_value(fs::path("/opt/\xff\xfe/ravo")));
  EXPECT_FALSE(autostart::set_enabled(true, fs::path("/opt/\xff/ravo")));
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  TempHome home;
  // Spelled out here independently of the code under test, which must arrive at the same path by
  // itself.
  fs::path folder() const { return home.root() / "config" / "autostart"; }
  fs::path entry() const { return folder() / "ravo.desktop"; }
};

TEST_F(AutostartEntryTest, OnWritesTheEntryOffRemovesItAndLeavesOtherEntriesAlone) {
  // Comes first and is fatal, so that nothing is written or removed unless the entry lies inside
  // the temporary home.
  ASSERT_EQ(autostart::entry_path(), entry());
  write_file(folder() / "other.desktop", "[Desktop Entry]\n");

  ASSERT_TRUE(autostart::set_enabled(true, "/opt/my apps/ravo"));
  EXPECT_EQ(read_file(entry()),
            "[Desktop Entry]\nType=Application\nName=Ravo\nExec=\"/opt/my apps/ravo\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The mode must be exactly 0644: writable by the owner, readable by everybody, not executable.
  // The mask leaves out the set-ID and sticky bits.
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // Switching on again follows the program to where it is now.
  ASSERT_TRUE(autostart::set_enabled(true, "/usr/bin/ravo"));
  // The newlines on both sides make this match a whole line, so leftovers of the earlier quoted
  // path would not pass.
  EXPECT_NE(read_file(entry()).find("\nExec=/usr/bin/ravo\n"), std::string::npos);

  ASSERT_TRUE(autostart::set_enabled(false));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(fs::exists(folder() / "other.desktop"));
  EXPECT_TRUE(autostart::set_enabled(false)) << "off when already off";
}

TEST_F(AutostartEntryTest, TheRunningExecutableIsStartedByItsAbsolutePath) {
  auto program = autostart::running_executable();
  ASSERT_TRUE(program) << program.error();
  EXPECT_TRUE(program->is_absolute());
  // Compares the files themselves and not their names, so a different spelling of the same path is
  // accepted.
  EXPECT_TRUE(fs::equivalent(*program, "/proc/self/exe"));

  ASSERT_TRUE(autostart::set_enabled(true));
  // Without a path, set_enabled() uses the running program. The expected text goes through
  // exec_value() because the test's own path may need quoting.
  EXPECT_NE(read_file(entry()).find("\nExec=" + *autostart::exec_value(*program) + "\n"), std::string::npos);
}

// With a regular file where the folder belongs, the entry cannot be created, and the caller must
// get an error with some text.
TEST_F(AutostartEntryTest, AFileInPlaceOfTheFolderIsAnError) {
  write_file(folder(), "not a folder");
  auto result = autostart::set_enabled(true, "/usr/bin/ravo");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace ravo

namespace ravo {
namespace {

struct StablePathCase {
  const char* name;
  std::vector<std::string> files;  // made under the temporary folder
  std::string running;             // relative to it, as /proc/self/exe names the program
  // None means that no usable program is left, and the error must then contain "gone".
  std::optional<std::string> stable;
};

void PrintTo(const StablePathCase& row, std::ostream* out) { *out << row.name; }

class StablePathTest : public ::testing::TestWithParam<StablePathCase> {};

TEST_P(StablePathTest, NeverAPathThatIsGone) {
  testing::TempHome home;
  const fs::path root = home.root();
  // A file's parents become folders, which is how "usr/bin/ravo/x" puts a folder where the program
  // should be.
  for (const std::string& file : GetParam().files) testing::write_file(root / file, "#!/bin/sh\n");
  auto stable = autostart::stable_program_path(root / GetParam().running);
  if (GetParam().stable) {
    ASSERT_TRUE(stable) << stable.error();
    EXPECT_EQ(*stable, root / *GetParam().stable);
    // When the mark was stripped from the path, the finished entry must not contain it either. A
    // file whose real name ends that way is left out of this check.
    if (GetParam().running.ends_with(" (deleted)") && !GetParam().stable->ends_with(" (deleted)")) {
      auto entry = autostart::desktop_entry(*stable);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->find("(deleted)"), std::string::npos);
    }
  } else {
    ASSERT_FALSE(stable);
    EXPECT_NE(stable.error().find("gone"), std::string::npos) << stable.error();
  }
}

// Linux adds " (deleted)" to the /proc/self/exe target once the file is unlinked. If a file exists
// under the full name, the suffix is part of it and stays; otherwise it is dropped, and the
// remaining path must be a file, not a folder. A path to ravo-desktop then gives way to ravo
// beside it if that exists: "usr/bin/ravo-desktop (deleted)" ends as "usr/bin/ravo".
INSTANTIATE_TEST_SUITE_P(
    Cases, StablePathTest,
    ::testing::Values(
        StablePathCase{"installed", {"usr/bin/ravo"}, "usr/bin/ravo", "usr/bin/ravo"},
        StablePathCase{"replaced_by_an_upgrade", {"usr/bin/ravo"}, "usr/bin/ravo (deleted)", "usr/bin/ravo"},
        StablePathCase{"removed", {}, "usr/bin/ravo (deleted)", std::nullopt},
        StablePathCase{"a_file_really_named_so", {"opt/ravo (deleted)"}, "opt/ravo (deleted)", "opt/ravo (deleted)"},
        StablePathCase{"gone_without_the_mark", {}, "usr/bin/ravo", std::nullopt},
        StablePathCase{"a_folder_in_its_place", {"usr/bin/ravo/x"}, "usr/bin/ravo (deleted)", std::nullopt},
        StablePathCase{"desktop_program_gives_the_command_beside_it",
                       {"usr/bin/ravo", "usr/bin/ravo-desktop"}, "usr/bin/ravo-desktop", "usr/bin/ravo"},
        StablePathCase{"upgraded_desktop_program_gives_the_command",
                       {"usr/bin/ravo", "usr/bin/ravo-desktop"}, "usr/bin/ravo-desktop (deleted)", "usr/bin/ravo"},
        StablePathCase{"desktop_program_alone_is_itself", {"opt/ravo-desktop"}, "opt/ravo-desktop", "opt/ravo-desktop"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relative path would depend on the working directory, so it is refused outright.
TEST(StablePathTest, RefusesARelativePath) { EXPECT_FALSE(autostart::stable_program_path("ravo")); }

}  // namespace
}  // namespace ravo
