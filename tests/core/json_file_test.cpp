#include "storage/json_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <vector>

#include "app/logger.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::mode_of;
using testing::names_in;
using testing::ScopedUmask;
using testing::TempHome;
using testing::write_file;




// The pid of a process that has ended and been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(Utf8Test, ValidationAndLossyRepair) {
  EXPECT_TRUE(utf8::is_valid("plain"));
  EXPECT_TRUE(utf8::is_valid("Снимок экрана ✓ 😀"));
  for (std::string bad : {"\xff", "\xc3\x28", "\xe2\x82", "\xed\xa0\x80" /* surrogate */, "\xc0\xaf" /* overlong */,
                          "\xf4\x90\x80\x80" /* beyond U+10FFFF */}) {
    EXPECT_FALSE(utf8::is_valid(bad));
  }
  EXPECT_EQ(utf8::lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8Test, CutNeverSplitsACharacter) {
  const std::string text = "abЖ";  // Ж is two bytes
  EXPECT_EQ(utf8::cut(text, 10), text);
  EXPECT_EQ(utf8::cut(text, 4), text);
  EXPECT_EQ(utf8::cut(text, 3), "ab");
  EXPECT_EQ(utf8::cut("😀x", 3), "");
}

TEST(JsonFileTest, PrettyLayoutMatchesTheFileFormat) {
  Json value = Json::parse(R"({"b":{"c":[1,{"d":null}],"e":[]},"a":"Ж"})");
  EXPECT_EQ(json_file::pretty(value),
            "{\n  \"b\": {\n    \"c\": [\n      1,\n      {\n        \"d\": null\n      }\n    ],\n"
            "    \"e\": []\n  },\n  \"a\": \"Ж\"\n}");
}

TEST(JsonFileTest, DuplicateKeysAreRefusedAtAnyDepthButNotAcrossObjects) {
  EXPECT_EQ(json_file::parse(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(json_file::parse(R"({"x":[{"a":1},{"b":{"c":1,"c":1}}]})").error(), "duplicate field `c`");
  EXPECT_TRUE(json_file::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(JsonFileTest, ParseErrorsNameLineAndColumn) {
  auto parsed = json_file::parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().rfind("parse error at line 3, column 0: syntax error", 0), 0u) << parsed.error();
}

TEST(JsonFileTest, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  const std::string refused = "JSON nested deeper than 256 levels";
  EXPECT_TRUE(json_file::parse(arrays(kMaxJsonDepth)));
  EXPECT_TRUE(json_file::parse(objects(kMaxJsonDepth)));
  EXPECT_EQ(json_file::parse(arrays(kMaxJsonDepth + 1)).error(), refused);
  EXPECT_EQ(json_file::parse(objects(kMaxJsonDepth + 1)).error(), refused);
  EXPECT_EQ(json_file::parse(arrays(100'000)).error(), refused);
}

// --- Writing ---------------------------------------------------------------------------------

struct ModeCase {
  const char* name;
  mode_t umask;
  mode_t mode;
  bool unnamed_temporary;
};

class WriteModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WriteModeTest, TheFileGetsExactlyItsModeWhateverTheUmask) {
  const ModeCase& c = GetParam();
  TempHome home;
  const fs::path path = home.root() / "files" / "record.json";
  write_file(path, "old");
  ::chmod(path.c_str(), 0666);
  json_file::ScopedTestHooks hooks({.unnamed_temporary = c.unnamed_temporary});
  ScopedUmask umask(c.umask);

  ASSERT_TRUE(json_file::write_atomic(path, "new", c.mode));

  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(mode_of(path), c.mode);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"record.json"});
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteModeTest,
                         ::testing::Values(ModeCase{"owner_only_umask_077", 077, 0600, true},
                                           ModeCase{"shared_umask_077", 077, 0644, true},
                                           ModeCase{"shared_umask_077_named", 077, 0644, false},
                                           ModeCase{"owner_only_umask_277", 0277, 0600, true},
                                           ModeCase{"owner_only_umask_277_named", 0277, 0600, false},
                                           ModeCase{"owner_only_umask_000", 0, 0600, true},
                                           ModeCase{"shared_umask_000_named", 0, 0644, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class KilledSaveTest : public ::testing::TestWithParam<bool> {};

// A writer killed after its content is on disk but before the content takes the file's name:
// the old file stays whole, and no temporary file outlives the next save.
TEST_P(KilledSaveTest, LeavesTheOldFileAndNoTemporaryFile) {
  const bool unnamed = GetParam();
  TempHome home;
  const fs::path path = home.root() / "files" / "config.json";
  write_file(path, "old");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    json_file::ScopedTestHooks hooks({.before_replace =
                                          [&] {
                                            const char byte = 'x';
                                            (void)!::write(ready[1], &byte, 1);
                                            for (;;) ::pause();
                                          },
                                      .unnamed_temporary = unnamed});
    (void)json_file::write_atomic(path, "new", 0600);
    ::_exit(0);
  }
  ::close(ready[1]);
  pollfd waiting{ready[0], POLLIN, 0};
  const bool reached = ::poll(&waiting, 1, 10'000) == 1;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ASSERT_TRUE(reached) << "the child never reached the moment before the rename";

  EXPECT_EQ(read_file(path), "old");
  if (unnamed) {
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"config.json"});
  } else {
    // Without unnamed files the killed writer's temporary file is there until the next save.
    EXPECT_EQ(names_in(path.parent_path()).size(), 2u);
  }

  ASSERT_TRUE(json_file::write_atomic(path, "next", 0600));
  EXPECT_EQ(read_file(path), "next");
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"config.json"});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, KilledSaveTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "unnamed" : "named"); });

struct LeftoverCase {
  const char* name;
  std::function<std::string()> file_name;
  int age_seconds;
  bool removed;
};

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTest, OnlyTemporaryFilesNoWriterCanFinishAreRemoved) {
  const LeftoverCase& c = GetParam();
  TempHome home;
  const fs::path dir = home.root() / "files";
  const fs::path leftover = dir / c.file_name();
  write_file(leftover, "partial");
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(c.age_seconds);
  fs::last_write_time(leftover, when);

  ASSERT_TRUE(json_file::write_atomic(dir / "config.json", "{}", 0600));

  EXPECT_EQ(fs::exists(leftover), !c.removed) << leftover;
}

std::string pid_named(const std::string& file, pid_t pid) {
  return "." + file + "." + std::to_string(pid) + "." + new_uuid_v4() + ".tmp";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverTest,
    ::testing::Values(
        LeftoverCase{"writer_gone", [] { return pid_named("config.json", dead_pid()); }, 0, true},
        LeftoverCase{"writer_alive", [] { return pid_named("config.json", 1); }, 3600, false},
        LeftoverCase{"writer_is_this_process", [] { return pid_named("config.json", ::getpid()); }, 3600,
                     false},
        LeftoverCase{"old_without_pid", [] { return ".config.json." + new_uuid_v4() + ".tmp"; }, 120, true},
        LeftoverCase{"recent_without_pid", [] { return ".config.json." + new_uuid_v4() + ".tmp"; }, 0, false},
        LeftoverCase{"another_file_s", [] { return pid_named("history.json", dead_pid()); }, 0, false},
        LeftoverCase{"not_our_naming", [] { return std::string(".config.json.backup.tmp"); }, 3600, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Saving over a record file ---------------------------------------------------------------

std::expected<void, std::string> ok_is_true(const Json& value) {
  if (value.is_object() && value.value("ok", false)) return {};
  return std::unexpected(std::string("not a record"));
}

enum class Outcome { replaced, refused, kept_aside };

struct ExistingCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no file
  int read_error;
  Outcome outcome;
  std::string reason;  // the error text, or the reason the log gives for a kept copy
};

class SaveRecordTest : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(SaveRecordTest, NeverLosesAnOldFileItCouldNotRead) {
  const ExistingCase& c = GetParam();
  TempHome home;
  const fs::path logs = home.root() / "logs";
  ASSERT_TRUE(logging::init(logs, logging::Console::none));
  const fs::path path = home.root() / "files" / "history.json";
  fs::create_directories(path.parent_path());
  if (c.content) write_file(path, *c.content);
  json_file::ScopedTestHooks hooks(
      {.read_error = [&](const fs::path& file) { return file == path ? c.read_error : 0; }});

  auto saved = json_file::save_record(path, R"({"ok": true})", 0644, ok_is_true);

  std::vector<std::string> names = names_in(path.parent_path());
  switch (c.outcome) {
    case Outcome::replaced:
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read_file(path), R"({"ok": true})");
      EXPECT_EQ(names, std::vector<std::string>{"history.json"});
      break;
    case Outcome::refused:
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.reason);
      EXPECT_EQ(read_file(path), *c.content) << "the unreadable file must survive byte for byte";
      EXPECT_EQ(names, std::vector<std::string>{"history.json"});
      break;
    case Outcome::kept_aside: {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read_file(path), R"({"ok": true})");
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(history\.json\.corrupt-\d{8}T\d{6}Z)")))
          << names[1];
      EXPECT_EQ(read_file(path.parent_path() / names[1]), *c.content);
      const std::string log = read_file(logs / "ravo.log");
      EXPECT_NE(log.find("[WARN][ravo::storage] Kept unparsable \"" + path.string() + "\" as \"" +
                         (path.parent_path() / names[1]).string() + "\": " + c.reason),
                std::string::npos)
          << log;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRecordTest,
    ::testing::Values(
        ExistingCase{"missing", std::nullopt, 0, Outcome::replaced, ""},
        ExistingCase{"sound", R"({"ok": true, "old": 1})", 0, Outcome::replaced, ""},
        ExistingCase{"input_output_error", R"({"ok": true})", EIO, Outcome::refused, "Input/output error"},
        ExistingCase{"permission_denied", "[1]", EACCES, Outcome::refused, "Permission denied"},
        ExistingCase{"no_descriptors_left", "{", EMFILE, Outcome::refused, "Too many open files"},
        ExistingCase{"not_json", "{\"ok\": tr", 0, Outcome::kept_aside,
                     "parse error at line 1, column 10: syntax error"},
        ExistingCase{"not_utf8", "{\"ok\": true, \"a\": \"\xff\"}", 0, Outcome::kept_aside,
                     "stream did not contain valid UTF-8"},
        ExistingCase{"not_a_record", R"({"ok": false})", 0, Outcome::kept_aside, "not a record"},
        ExistingCase{"duplicate_key", R"({"ok": true, "ok": true})", 0, Outcome::kept_aside,
                     "duplicate field `ok`"},
        ExistingCase{"nested_too_deep", std::string(300, '[') + std::string(300, ']'), 0, Outcome::kept_aside,
                     "JSON nested deeper than 256 levels"},
        ExistingCase{"empty", "", 0, Outcome::kept_aside, "parse error at line 1, column 1: syntax error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveRecordTest, EveryCorruptVersionKeepsItsOwnCopy) {
  TempHome home;
  const fs::path path = home.root() / "files" / "config.json";
  write_file(path, "first bad");
  ASSERT_TRUE(json_file::save_record(path, R"({"ok": true})", 0600, ok_is_true));
  write_file(path, "second bad");
  ASSERT_TRUE(json_file::save_record(path, R"({"ok": true})", 0600, ok_is_true));

  std::vector<std::string> kept;
  for (const auto& name : names_in(path.parent_path())) {
    if (name != "config.json") kept.push_back(read_file(path.parent_path() / name));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first bad", "second bad"}));
}

TEST(SaveRecordTest, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
  TempHome home;
  const fs::path path = home.root() / "config.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(json_file::read_text(path).error(), "not a regular file");
  auto saved = json_file::save_record(path, "{}", 0600, ok_is_true);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "not a regular file");
  EXPECT_TRUE(fs::is_fifo(path));
}

}  // namespace
}  // namespace ravo
