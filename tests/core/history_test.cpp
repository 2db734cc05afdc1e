#include "storage/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/logger.h"
#include "command_runner.h"
#include "describe.h"
#include "fake_cloud.h"
#include "storage/config.h"
#include "storage/json_file.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::CommandRunner;
using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::ScopedUmask;
using testing::TempHome;
using testing::write_file;

UploadRecord record(int n) {
  return UploadRecord{"id-" + std::to_string(n), "/tmp/f" + std::to_string(n) + ".png",
                      "https://example.test/link/" + std::to_string(n),
                      parse_rfc3339("2025-03-01T12:00:00Z").value(), "image"};
}

// Built by hand: add() would cap the list.
Json file_with(int count) {
  Json records = Json::array();
  for (int i = 0; i < count; ++i) records.push_back(to_json(record(i)));
  return Json{{"records", records}};
}

class HistoryTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path file() const { return home.config_dir() / "history.json"; }
};

TEST_F(HistoryTest, MissingFileIsAnEmptyHistoryAndNothingIsCreated) {
  auto history = UploadHistory::load();
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->records().empty());
  CommandRunner runner;
  EXPECT_EQ(runner.call("get_upload_history"), Json::array());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HistoryTest, SavedFileHasTheExactLayoutAndMode) {
  // Readable by all and writable by its owner, whatever the umask or the old file's mode.
  write_file(file(), "{\"records\": []}");
  ::chmod(file().c_str(), 0600);
  ScopedUmask umask(077);
  UploadHistory history;
  history.add(record(1));
  ASSERT_TRUE(history.save());
  EXPECT_EQ(mode_of(file()), 0644u);
  EXPECT_EQ(read_file(file()), R"({
  "records": [
    {
      "id": "id-1",
      "file_path": "/tmp/f1.png",
      "link": "https://example.test/link/1",
      "timestamp": "2025-03-01T12:00:00Z",
      "file_type": "image"
    }
  ]
})");
  UploadHistory empty;
  ASSERT_TRUE(empty.save());
  EXPECT_EQ(read_file(file()), "{\n  \"records\": []\n}");
}

// Where the file went follows the five older fields, so readers that know only those still
// read the record; a record written before destinations existed loads with none.
TEST_F(HistoryTest, TheDestinationAndDeletionLinkFollowTheFiveFields) {
  UploadRecord sent = record(2);
  sent.destination = "ftp";
  sent.deletion_link = "https://example.test/delete/2";
  UploadRecord cloud = record(3);
  cloud.destination = "ravo";
  UploadHistory history;
  history.add(sent);
  history.add(cloud);
  ASSERT_TRUE(history.save());
  const Json saved = Json::parse(read_file(file()));
  std::vector<std::vector<std::string>> keys;
  for (const auto& item : saved["records"]) {
    keys.emplace_back();
    for (const auto& [key, value] : item.items()) keys.back().push_back(key);
  }
  const std::vector<std::string> five = {"id", "file_path", "link", "timestamp", "file_type"};
  auto with = [&five](std::vector<std::string> more) {
    auto all = five;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{with({"destination"}),
                                                         with({"destination", "deletion_link"})}));

  auto loaded = UploadHistory::load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->records(), (std::vector<UploadRecord>{cloud, sent}));

  write_file(file(), file_with(1).dump());
  auto older = UploadHistory::load();
  ASSERT_TRUE(older) << older.error();
  ASSERT_EQ(older->records().size(), 1u);
  EXPECT_EQ(older->records()[0].destination, "");
  EXPECT_FALSE(older->records()[0].deletion_link);

  Json wrong = file_with(1);
  wrong["records"][0]["destination"] = 7;
  write_file(file(), wrong.dump());
  EXPECT_FALSE(UploadHistory::load());
}

TEST_F(HistoryTest, AddPutsNewestFirstAndKeepsAHundred) {
  UploadHistory history;
  for (int i = 0; i < 101; ++i) history.add(record(i));
  ASSERT_EQ(history.records().size(), 100u);
  EXPECT_EQ(history.records().front().id, "id-100");
  EXPECT_EQ(history.records().back().id, "id-1");
}

TEST_F(HistoryTest, AnOversizedFileLoadsWholeAndTheNextAddTrimsIt) {
  write_file(file(), file_with(150).dump());
  auto history = UploadHistory::load();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->records().size(), 150u);
  history->add(record(999));
  EXPECT_EQ(history->records().size(), 100u);
  EXPECT_EQ(history->records().front().id, "id-999");
}

TEST_F(HistoryTest, OffsetTimestampsAreReadAsUtc) {
  Json content = file_with(1);
  content["records"][0]["timestamp"] = "2025-03-01T12:00:00+03:00";
  content["ignored"] = true;
  content["records"][0]["extra"] = 1;
  write_file(file(), content.dump());
  CommandRunner runner;
  auto records = runner.call("get_upload_history");
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[0]["timestamp"], "2025-03-01T09:00:00Z");
  EXPECT_EQ((*records)[0].dump(),
            R"({"id":"id-0","file_path":"/tmp/f0.png","link":"https://example.test/link/0",)"
            R"("timestamp":"2025-03-01T09:00:00Z","file_type":"image"})");
}

struct BadHistory {
  const char* name;
  std::string content;
};

class HistoryBadFileTest : public HistoryTest, public ::testing::WithParamInterface<BadHistory> {};

TEST_P(HistoryBadFileTest, FailsAsAWholeAndTheNextSaveKeepsItAsACopy) {
  write_file(file(), GetParam().content);
  EXPECT_FALSE(UploadHistory::load());
  CommandRunner runner;
  EXPECT_EQ(runner.call("get_upload_history"), Json::array());
  EXPECT_EQ(read_file(file()), GetParam().content);

  UploadHistory fresh;
  fresh.add(record(7));
  ASSERT_TRUE(fresh.save());
  EXPECT_EQ(UploadHistory::load()->records(), fresh.records());
  const auto names = names_in(home.config_dir());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].rfind("history.json.corrupt-", 0), 0u) << names[1];
  EXPECT_EQ(read_file(home.config_dir() / names[1]), GetParam().content);
}

Json without_link() {
  Json content = file_with(2);
  content["records"][1].erase("link");
  return content;
}

Json bad_timestamp() {
  Json content = file_with(1);
  content["records"][0]["timestamp"] = "01.03.2025";
  return content;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryBadFileTest,
    ::testing::Values(BadHistory{"not_json", "{\"records\": ["},
                      BadHistory{"nested_too_deep",
                                 "{\"records\": [" + std::string(300, '[') + std::string(300, ']') + "]}"},
                      BadHistory{"no_records", "{}"}, BadHistory{"record_lacks_link", without_link().dump()},
                      BadHistory{"bad_timestamp", bad_timestamp().dump()},
                      BadHistory{"not_utf8", "{\"records\": [\"\xc3\x28\"]}"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadFailure {
  const char* name;
  int error;
};

class HistoryReadFailureTest : public HistoryTest, public ::testing::WithParamInterface<ReadFailure> {};

// Root reads whatever the mode, so the failure is put into the read itself. The upload still
// succeeds; its record is not added, and the history is there whole when the failure passes.
TEST_P(HistoryReadFailureTest, AHistoryThatCannotBeReadSurvivesAnUploadByteForByte) {
  testing::FakeCloud cloud;
  cloud.on("POST", "/drive/v1/files", [](const testing::Received&, httplib::Response& response) {
    testing::reply_json(response, 200, {{"id", "f1"}});
  });
  cloud.on("PUT", R"(/upload/drive/v1/files/.*)", [](const testing::Received&, httplib::Response& response) {
    testing::reply_json(response, 200, {{"id", "f1"}});
  });
  cloud.start();
  AppConfig config;
  config.auth_token = "token";
  ASSERT_TRUE(AppConfig::save(config));
  write_file(file(), file_with(3).dump(2));
  const std::string before = read_file(file());
  const fs::path shot = home.root() / "shot.png";
  write_file(shot, "png");
  ASSERT_TRUE(logging::init(home.root() / "logs", logging::Console::none));
  CommandRunner runner;
  runner.core.context().program.api_base = runner.core.context().program.web_base = cloud.base();

  {
    const fs::path history = file();
    json_file::ScopedTestHooks failing(
        {.read_error = [&](const fs::path& path) { return path == history ? GetParam().error : 0; }});
    EXPECT_EQ(testing::describe(runner.call("upload_file", {{"filePath", shot.string()}})),
              "ok: {\"success\":true,\"link\":\"" + cloud.base() + "/link/f1\",\"error\":null}");
  }

  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(home.config_dir()), (std::vector<std::string>{"config.json", "history.json"}));
  EXPECT_EQ(UploadHistory::load()->records().size(), 3u);
  const std::string log = read_file(home.root() / "logs" / "ravo.log");
  EXPECT_NE(log.find("[WARN][ravo::commands::upload] Failed to save upload history: " +
                     std::string(std::strerror(GetParam().error)) + "\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryReadFailureTest,
                         ::testing::Values(ReadFailure{"input_output", EIO},
                                           ReadFailure{"permission", EACCES},
                                           ReadFailure{"no_descriptors_left", EMFILE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, ConcurrentLockedAddsKeepEveryRecord) {
  auto add_many = [](int base) {
    for (int i = 0; i < 25; ++i) {
      auto lock = UploadHistory::lock();
      UploadHistory history = UploadHistory::load().value_or(UploadHistory{});
      history.add(record(base + i));
      ASSERT_TRUE(history.save());
    }
  };
  std::thread a(add_many, 0), b(add_many, 1000);
  a.join();
  b.join();
  EXPECT_EQ(UploadHistory::load()->records().size(), 50u);
}

}  // namespace
}  // namespace ravo
