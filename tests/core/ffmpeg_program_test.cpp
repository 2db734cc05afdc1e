/*
 * Checks how the FFmpeg program is located, tried out and asked for its version. Parsing is tested
 * on plain text, while query_ffmpeg_version and ffmpeg_runs are given small shell scripts written
 * into a temporary home. ffmpeg_program only picks a path or the bare name "ffmpeg"; the last test
 * joins the two steps, passing that name on to the query, which finds the program through the
 * search path.
 */
#include "recording/ffmpeg_program.h"

#include <gtest/gtest.h>

#include "ffmpeg_stand_in.h"
#include "temp_home.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StandInPath;
using testing::TempHome;

struct VersionCase {
  std::string name;
  std::string output;
  std::optional<std::string> expected;
};

class VersionParsing : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionParsing, FindsTheVersionWord) {
  EXPECT_EQ(parse_ffmpeg_version(GetParam().output), GetParam().expected);
}

// The phrase must open its line, in lower case, with nothing before it but spaces and an "[info]"
// mark. The version is the next word, ended by a space, a tab, a line end or the end of the text,
// so "7.0.2" comes without its carriage return. Lines that do not match are passed over, and the
// first that does decides.
INSTANTIATE_TEST_SUITE_P(
    Outputs, VersionParsing,
    ::testing::Values(
        VersionCase{"plain",
                    "ffmpeg version 7.1 Copyright (c) 2000-2024 the FFmpeg developers\nbuilt with clang\n",
                    "7.1"},
        VersionCase{"debian_build", "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026\n",
                    "5.1.9-0+deb12u1"},
        VersionCase{"info_prefix", "[info] ffmpeg version 6.0 Copyright\n", "6.0"},
        VersionCase{"info_prefix_and_spaces", "  [info]   ffmpeg version   n6.1-static  https://x\n",
                    "n6.1-static"},
        VersionCase{"crlf_line_end", "ffmpeg version 7.0.2\r\nconfiguration: --enable-gpl\r\n", "7.0.2"},
        VersionCase{"version_on_a_later_line", "some banner\n\nffmpeg version N-113-g1\n", "N-113-g1"},
        VersionCase{"first_matching_line_wins", "ffmpeg version 1.0\nffmpeg version 2.0\n", "1.0"},
        VersionCase{"without_final_newline", "ffmpeg version 4.4", "4.4"},
        VersionCase{"tab_after_version", "ffmpeg version 4.4\tCopyright", "4.4"},
        VersionCase{"other_program", "ffprobe version 7.1 Copyright\n", std::nullopt},
        VersionCase{"prefix_inside_line", "libavutil ffmpeg version 7.1\n", std::nullopt},
        VersionCase{"other_level_prefix", "[warning] ffmpeg version 7.1\n", std::nullopt},
        VersionCase{"no_word_after_prefix", "ffmpeg version \n", std::nullopt},
        VersionCase{"capitalised", "FFmpeg version 7.1\n", std::nullopt},
        VersionCase{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct QueryCase {
  std::string name;
  std::string script;  // empty: no program at all
  std::expected<std::string, std::string> expected;
};

class VersionQuery : public ::testing::TestWithParam<QueryCase> {
 protected:
  TempHome home;
};

TEST_P(VersionQuery, AnswersTheVersionOrTheFailureText) {
  const auto& row = GetParam();
  fs::path program = home.root() / "bin" / "ffmpeg";
  // With an empty script nothing is written, and the query meets a path that does not exist.
  if (!row.script.empty()) StandInPath::write_script(program, row.script);
  EXPECT_EQ(query_ffmpeg_version(program.string(), 2s), row.expected);
}

// The exit status is judged before the output: a script that prints a good version and exits with
// 1 still gives the status error. Only standard output is parsed. A program still running after
// the 2 seconds is reported with the same text as a failed one.
INSTANTIATE_TEST_SUITE_P(
    Programs, VersionQuery,
    ::testing::Values(
        QueryCase{"answers", "echo 'ffmpeg version 7.1 Copyright'\n", "7.1"},
        QueryCase{"answers_after_its_arguments_are_checked",
                  "[ \"$#\" = 1 ] && [ \"$1\" = -version ] || exit 3\necho 'ffmpeg version 7.1'\n", "7.1"},
        QueryCase{"fails_after_printing", "echo 'ffmpeg version 7.1'\nexit 1\n",
                  std::unexpected(std::string("ffmpeg -version exited with non-zero status"))},
        QueryCase{"prints_no_version", "echo 'hello'\n",
                  std::unexpected(std::string("Failed to parse ffmpeg version"))},
        QueryCase{"version_on_stderr_only", "echo 'ffmpeg version 7.1' >&2\n",
                  std::unexpected(std::string("Failed to parse ffmpeg version"))},
        QueryCase{"never_answers", "exec sleep 30\n",
                  std::unexpected(std::string("ffmpeg -version exited with non-zero status"))},
        QueryCase{"missing", "", std::unexpected(std::string("No such file or directory"))}),
    [](const auto& info) { return info.param.name; });

TEST(VersionQueryFile, NotExecutableGivesTheSystemText) {
  TempHome home;
  const fs::path program = home.root() / "ffmpeg";
  // The file exists but lacks the permission to execute, so the system's text differs from that
  // for a missing program.
  testing::write_file(program, "not a program");
  EXPECT_EQ(query_ffmpeg_version(program.string()), std::unexpected(std::string("Permission denied")));
  EXPECT_FALSE(ffmpeg_runs(program.string()));
}

TEST(InstalledTest, RunsAndExitsWithSuccess) {
  TempHome home;
  const fs::path good = StandInPath::write_script(home.root() / "good", "exit 0\n");
  const fs::path bad = StandInPath::write_script(home.root() / "bad", "echo 'ffmpeg version 7.1'\nexit 1\n");
  const fs::path hung = StandInPath::write_script(home.root() / "hung", "exec sleep 30\n");
  EXPECT_TRUE(ffmpeg_runs(good.string()));
  // This script prints a proper version line, yet only its exit status counts here; the good one
  // prints nothing at all.
  EXPECT_FALSE(ffmpeg_runs(bad.string()));
  EXPECT_FALSE(ffmpeg_runs(hung.string(), 300ms));
  EXPECT_FALSE(ffmpeg_runs((home.root() / "absent").string()));
}

TEST(LocationRule, PrefersAnyFileNextToTheProgram) {
  TempHome home;
  const fs::path dir = home.root() / "app";
  fs::create_directories(dir);
  EXPECT_EQ(ffmpeg_program(dir), "ffmpeg") << "nothing there: the search path";
  EXPECT_EQ(ffmpeg_program(std::nullopt), "ffmpeg");

  // A file that does not even run is still the one chosen; running it decides the rest.
  testing::write_file(dir / "ffmpeg", "garbage");
  EXPECT_EQ(ffmpeg_program(dir), (dir / "ffmpeg").string());

  // The name has to be free first, as a link cannot be created over an existing file.
  fs::remove(dir / "ffmpeg");
  fs::create_symlink(dir / "nowhere", dir / "ffmpeg");
  EXPECT_EQ(ffmpeg_program(dir), "ffmpeg") << "a dangling link has no metadata";

  // Removes the link itself and not its target; left in place, it would keep the folder from being
  // created under this name.
  fs::remove(dir / "ffmpeg");
  fs::create_directories(dir / "ffmpeg");
  EXPECT_EQ(ffmpeg_program(dir), "ffmpeg") << "a folder left by a faulty installation hides nothing";
}

TEST(LocationRule, SearchPathFindsTheStandIn) {
  TempHome home;
  StandInPath path(home.root() / "path");
  EXPECT_EQ(query_ffmpeg_version(ffmpeg_program(home.root())),
            std::unexpected(std::string("No such file or directory")));
  path.add("ffmpeg", testing::stand_in::version_answer("[info] ffmpeg version 8.0-path"));
  EXPECT_EQ(query_ffmpeg_version(ffmpeg_program(home.root())), "8.0-path");
}

}  // namespace
}  // namespace ravo::recording
