#include "app/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::chrono::system_clock::time_point at(int year, unsigned month, unsigned day, int h, int m, int s) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours{h} + minutes{m} + seconds{s};
}

// Runs a test in Tokyo's time (nine hours ahead of UTC, no summer time), so that a time stamp
// written in local time shows. The POSIX form of the zone needs no time-zone database.
class TokyoTime {
 public:
  TokyoTime() {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  ~TokyoTime() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Whether local time really is nine hours off here; without it the test would prove nothing.
  static bool in_effect() {
    std::time_t noon = 12 * 3600;
    std::tm local{};
    localtime_r(&noon, &local);
    return local.tm_hour == 21;
  }

 private:
  std::optional<std::string> old_;
};

TEST(LoggerTest, LineFormat) {
  TokyoTime tokyo;
  ASSERT_TRUE(TokyoTime::in_effect());
  struct Case {
    spdlog::level::level_enum level;
    const char* text;
  };
  for (auto [level, text] : {Case{spdlog::level::err, "ERROR"}, Case{spdlog::level::warn, "WARN"},
                             Case{spdlog::level::info, "INFO"}, Case{spdlog::level::debug, "DEBUG"},
                             Case{spdlog::level::trace, "TRACE"}}) {
    EXPECT_EQ(logging::format_line(at(2025, 3, 1, 9, 5, 7), level, "ravo::app", "hello"),
              std::string("[2025-03-01][09:05:07][") + text + "][ravo::app] hello");
  }
}

TEST(LoggerTest, EveryRecordIsOneLineWhateverItsMessageCarries) {
  // A page's path as a command logs it: the record cannot end early or forge one of its own.
  struct Case {
    const char* name;
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"plain", "Composing screenshot: /tmp/a.png", "Composing screenshot: /tmp/a.png"},
      {"forged_record", "Composing screenshot: /x\n[2025-03-01][09:05:07][ERROR][ravo::app] forged",
       "Composing screenshot: /x\\n[2025-03-01][09:05:07][ERROR][ravo::app] forged"},
      {"line_break", "shot\n[ERROR] forged.png", "shot\\n[ERROR] forged.png"},
      {"carriage_return_and_escape", std::string("a\r\x1b[2Kb"), "a\\r\\x1b[2Kb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = logging::format_line(at(2025, 3, 1, 9, 5, 7), spdlog::level::info, "ravo::commands", c.message);
    EXPECT_EQ(line, "[2025-03-01][09:05:07][INFO][ravo::commands] " + c.logged);
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST(LoggerTest, RotationMovesOnlyOversizedFiles) {
  TokyoTime tokyo;
  ASSERT_TRUE(TokyoTime::in_effect());
  TempHome home;
  const fs::path dir = home.root() / "logs";
  write_file(dir / "ravo.log", std::string(40000, 'x'));
  logging::rotate_at_start(dir, at(2025, 3, 1, 9, 5, 7));
  EXPECT_TRUE(fs::exists(dir / "ravo.log")) << "a file of exactly the limit stays";

  write_file(dir / "ravo.log", std::string(40001, 'a'));
  logging::rotate_at_start(dir, at(2025, 3, 1, 9, 5, 7));
  EXPECT_FALSE(fs::exists(dir / "ravo.log"));
  EXPECT_EQ(read_file(dir / "ravo_2025-03-01_09-05-07.log"), std::string(40001, 'a'));

  // A second rotation in the same second keeps the earlier file as .bak.
  write_file(dir / "ravo.log", std::string(40002, 'b'));
  logging::rotate_at_start(dir, at(2025, 3, 1, 9, 5, 7));
  EXPECT_EQ(read_file(dir / "ravo_2025-03-01_09-05-07.log"), std::string(40002, 'b'));
  EXPECT_EQ(read_file(dir / "ravo_2025-03-01_09-05-07.log.bak"), std::string(40001, 'a'));
}

TEST(LoggerTest, WritesInfoAndAboveToTheFileUnderItsTarget) {
  TempHome home;
  const fs::path dir = home.root() / "logs";
  ASSERT_TRUE(logging::init(dir, logging::Console::none));
  auto log = logging::get("ravo::test");
  log->debug("dropped");
  log->info("kept {}", 1);
  log->warn("careful");
  std::string text = read_file(dir / "ravo.log");
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("[INFO][ravo::test] kept 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN][ravo::test] careful\n"), std::string::npos) << text;
}

TEST(LoggerTest, InitFailsWhenTheLogFileCannotBeOpened) {
  TempHome home;
  const fs::path dir = home.root() / "logs";
  fs::create_directories(dir / "ravo.log");  // a directory in the file's place
  EXPECT_FALSE(logging::init(dir, logging::Console::none));
}

}  // namespace
}  // namespace ravo
