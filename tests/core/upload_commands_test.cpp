#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <set>

#include "command_runner.h"
#include "describe.h"
#include "destinations/uploader_store.h"
#include "fake_cloud.h"
#include "loopback_servers.h"
#include "storage/config.h"
#include "storage/history.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using ::testing::HasSubstr;
using testing::Received;
using testing::reply_json;
using testing::reply_text;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kToken = "stored-token";
const std::string kServerPage = "<html><body><h1>Server Error</h1></body></html>";

class UploadCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config;
    config.auth_token = kToken;
    ASSERT_TRUE(AppConfig::save(config));
  }
  // Routes go in first; then the service starts and the command is pointed at it.
  void start(std::optional<std::string> base = std::nullopt) {
    cloud.start();
    runner.emplace();
    ProgramConfig& program = runner->core.context().program;
    program.api_base = program.web_base = base.value_or(cloud.base());
    program.service_request_timeout = 2s;
  }
  void serve(int create_status, const std::string& create_body, int put_status = 200) {
    cloud.on("POST", "/drive/v1/files", [=](const Received&, httplib::Response& response) {
      reply_text(response, create_status, create_body,
                 create_body.starts_with("<") ? "text/html" : "application/json");
    });
    cloud.on("PUT", R"(/upload/drive/v1/files/.*)", [=](const Received&, httplib::Response& response) {
      if (put_status == 200) {
        reply_json(response, 200, {{"id", "f1"}});
      } else {
        reply_text(response, put_status, kServerPage, "text/html");
      }
    });
  }
  void serve_ok() { serve(200, R"({"id":"f1","selfLink":"x"})"); }

  std::string make_file(const std::string& name, const std::string& content = "\x89PNG\r\n\x1a\nbytes") {
    const fs::path path = home.root() / "captures" / name;
    testing::write_file(path, content);
    return path.string();
  }
  CommandResult upload(const std::string& path) { return runner->call("upload_file", {{"filePath", path}}); }
  std::vector<UploadRecord> history() const {
    auto loaded = UploadHistory::load();
    return loaded ? loaded->records() : std::vector<UploadRecord>{};
  }
  fs::path history_file() const { return home.config_dir() / "history.json"; }
  std::optional<std::string> stored_token() const {
    auto config = AppConfig::load();
    return config ? config->auth_token : std::nullopt;
  }

  testing::TempHome home;
  testing::FakeCloud cloud;
  std::optional<testing::CommandRunner> runner;
};

TEST_F(UploadCommandsTest, UploadsAnswersTheLinkAndRecordsIt) {
  serve_ok();
  start();
  const std::string content = "\x89PNG\r\n\x1a\n" + std::string(70'000, '\0') + "end";
  const std::string path = make_file("shot.png", content);
  const Timestamp before = now_utc();

  auto answer = upload(path);

  const Timestamp after = now_utc();
  ASSERT_TRUE(answer) << describe(answer);
  const std::string link = cloud.base() + "/link/f1";
  EXPECT_EQ(answer->dump(), R"({"success":true,"link":")" + link + R"(","error":null})");

  auto puts = cloud.received_under("/upload/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_TRUE(puts[0].body == content);

  auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      records[0].id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << records[0].id;
  EXPECT_EQ(records[0].file_path, path);
  EXPECT_EQ(records[0].link, link);
  EXPECT_EQ(records[0].file_type, "image");
  EXPECT_GE(records[0].timestamp, before);
  EXPECT_LE(records[0].timestamp, after);
}

TEST_F(UploadCommandsTest, TheBytesGoingOutAreReportedAsUploadProgressEvents) {
  serve_ok();
  start();
  const std::string content(6 * 1024 * 1024, 'p');
  const std::string path = make_file("big.png", content);

  auto answer = upload(path);

  ASSERT_TRUE(answer) << describe(answer);
  std::vector<Json> progress;
  for (const auto& [event, payload] : runner->shell.events()) {
    if (event == "upload-progress") progress.push_back(payload);
  }
  ASSERT_FALSE(progress.empty());
  const Json last = progress.back();
  EXPECT_EQ(last.dump(), R"({"filePath":")" + path + R"(","sent":)" + std::to_string(content.size()) +
                             R"(,"total":)" + std::to_string(content.size()) + R"(,"percent":100})");
  for (const Json& payload : progress) {
    EXPECT_EQ(payload["total"], content.size());
    EXPECT_EQ(payload["percent"], payload["sent"].get<std::uint64_t>() * 100 / content.size())
        << payload.dump();
  }
}

TEST_F(UploadCommandsTest, WithoutATokenNothingIsSent) {
  AppConfig signed_out;
  ASSERT_TRUE(AppConfig::save(signed_out));
  serve_ok();
  start();

  auto answer = upload(make_file("shot.png"));

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ(answer->dump(), R"({"success":false,"link":null,"error":"Not authenticated"})");
  EXPECT_TRUE(cloud.received().empty());
  EXPECT_FALSE(fs::exists(history_file()));
}

TEST_F(UploadCommandsTest, AnUnreadableConfigurationCountsAsSignedOut) {
  testing::write_file(home.config_dir() / "config.json", "{\"auth_token\":");
  serve_ok();
  start();

  auto answer = upload(make_file("shot.png"));

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ((*answer)["error"], "Not authenticated");
  EXPECT_TRUE(cloud.received().empty());
}

struct KindCase {
  std::string name;
  std::string file_name;
  std::string mime;
  std::string file_type;
};

class UploadKindTest : public UploadCommandsTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(UploadKindTest, AnnouncesTheMimeTypeAndRecordsTheKind) {
  serve_ok();
  start();
  ASSERT_TRUE(upload(make_file(GetParam().file_name)));
  auto creates = cloud.received_under("/drive/v1/files");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].body, R"({"mimeType":")" + GetParam().mime + R"("})");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].file_type, GetParam().file_type);
}

INSTANTIATE_TEST_SUITE_P(Names, UploadKindTest,
                         ::testing::Values(KindCase{"UpperCasePng", "SHOT.PNG", "image/png", "image"},
                                           KindCase{"Text", "notes.txt", "application/octet-stream", "file"},
                                           KindCase{"Movie", "clip.MOV", "video/quicktime", "video"},
                                           KindCase{"NoExtension", "README", "application/octet-stream",
                                                    "file"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UploadCommandsTest, APathWithSpacesAndCyrillicLettersIsUploadedAndRecordedAsGiven) {
  serve_ok();
  start();
  const std::string path = make_file("Мои снимки/Снимок экрана 1.png", "cyrillic bytes");

  auto answer = upload(path);

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ((*answer)["success"], true);
  auto puts = cloud.received_under("/upload/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, "cyrillic bytes");
  // The wire form is percent-encoded; this server hands the header over decoded.
  EXPECT_EQ(puts[0].header("Content-Disposition"), "attachment; filename*=UTF-8''Снимок экрана 1.png");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].file_path, path);
}

struct FailureCase {
  std::string name;
  int create_status;  // 0: the service never answers
  std::string create_body;
  int put_status;
  bool file_exists;
  std::string error_start;
  std::string error_part;
};

class UploadFailureTest : public UploadCommandsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadFailureTest, AnswersTheErrorAndLeavesHistoryAndTokenAlone) {
  const FailureCase& c = GetParam();
  // An earlier upload that must survive.
  UploadHistory earlier;
  earlier.add({"11111111-1111-4111-8111-111111111111", "/old.png", "https://x/l/old", now_utc(), "image"});
  ASSERT_TRUE(earlier.save());
  const std::string history_before = testing::read_file(history_file());
  testing::SilentPort silent;
  if (c.create_status != 0) serve(c.create_status, c.create_body, c.put_status);
  start(c.create_status == 0 ? std::optional(silent.base()) : std::nullopt);
  if (c.create_status == 0) runner->core.context().program.service_request_timeout = 300ms;
  const std::string path = c.file_exists ? make_file("shot.png") : (home.root() / "missing.png").string();

  auto answer = upload(path);

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ(answer->dump().rfind(R"({"success":false,"link":null,"error":)", 0), 0u) << answer->dump();
  const std::string error = (*answer)["error"].get<std::string>();
  EXPECT_THAT(error, StartsWith(c.error_start));
  EXPECT_THAT(error, HasSubstr(c.error_part));
  EXPECT_EQ(testing::read_file(history_file()), history_before);
  EXPECT_EQ(stored_token(), kToken);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadFailureTest,
    ::testing::Values(
        FailureCase{"ExpiredToken", 401, R"({"error":"invalid_token"})", 200, true,
                    R"(Failed to init upload: 401 Unauthorized - {"error":"invalid_token"})", ""},
        FailureCase{"CreateServerErrorPage", 500, kServerPage, 200, true,
                    "Failed to init upload: 500 Internal Server Error - " + kServerPage, ""},
        FailureCase{"CreateNotJson", 200, "<html>ok</html>", 200, true, "error decoding response body: ", ""},
        FailureCase{"CreateWithoutId", 200, R"({"alternateLink":"https://x/l"})", 200, true,
                    "error decoding response body: ", "`id`"},
        FailureCase{"ContentServerErrorPage", 200, R"({"id":"f1"})", 500, true,
                    "Failed to upload file: 500 Internal Server Error - " + kServerPage, ""},
        FailureCase{"MissingFile", 200, R"({"id":"f1"})", 200, false, "No such file or directory",
                    "missing.png"},
        FailureCase{"NeverAnswers", 0, "", 200, true, "Request to http://127.0.0.1:", "timed out"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UploadCommandsTest, AMissingFileStillCreatesTheEntryButSendsNoContent) {
  serve_ok();
  start();
  ASSERT_TRUE(upload((home.root() / "missing.png").string()));
  EXPECT_EQ(cloud.count("POST", "/drive/v1/files"), 1u);
  EXPECT_TRUE(cloud.received_under("/upload/").empty());
}

TEST_F(UploadCommandsTest, ACorruptHistoryIsReplacedByTheNewRecord) {
  testing::write_file(history_file(), R"({"records":[{"id":"x","file_path":"/a"}]})");
  serve_ok();
  start();
  const std::string path = make_file("shot.png");

  auto answer = upload(path);

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ((*answer)["success"], true);
  auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file_path, path);
}

TEST_F(UploadCommandsTest, AHistoryThatCannotBeSavedDoesNotFailTheUpload) {
  fs::create_directories(history_file());
  serve_ok();
  start();

  auto answer = upload(make_file("shot.png"));

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ(answer->dump(), R"({"success":true,"link":")" + cloud.base() + R"(/link/f1","error":null})");
}

TEST_F(UploadCommandsTest, UploadsAtTheSameTimeAllReachTheHistory) {
  serve_ok();
  start();
  constexpr int kUploads = 8;
  std::vector<std::future<CommandResult>> answers;
  for (int i = 0; i < kUploads; ++i) {
    const std::string path = make_file("shot-" + std::to_string(i) + ".png");
    answers.push_back(std::async(std::launch::async, [this, path] { return upload(path); }));
  }
  for (auto& answer : answers) {
    auto result = answer.get();
    ASSERT_TRUE(result) << describe(result);
    EXPECT_EQ((*result)["success"], true);
  }

  std::set<std::string> paths;
  for (const auto& record : history()) paths.insert(record.file_path);
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kUploads));
}

TEST_F(UploadCommandsTest, WithoutFilePathTheCommandIsRefused) {
  start();
  auto answer = runner->call("upload_file", {{"path", "/tmp/a.png"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error(),
      "invalid args `filePath` for command `upload_file`: command upload_file missing required key filePath");
}

// The settings as the settings window saves them, with the cloud token kept.
void choose(const std::string& storage_type, const Json& ui_keys) {
  AppConfig config = AppConfig::load().value();
  config.settings.storage_type = storage_type;
  config.settings.ui_keys = ui_keys;
  ASSERT_TRUE(AppConfig::save(config));
}

TEST_F(UploadCommandsTest, AnFtpChoiceUploadsThereReportsProgressAndRecordsTheDestination) {
  if (!testing::FtpServer::available())
    GTEST_SKIP() << "pyftpdlib is not installed (scripts/setup installs it)";
  auto server = testing::FtpServer::start(home.root() / "ftp");
  ASSERT_TRUE(server);
  choose("ftp", {{"ftp_host", "127.0.0.1"},
                 {"ftp_port", server->port()},
                 {"ftp_username", "shot"},
                 {"ftp_password", "secret"},
                 {"ftp_path", "/up"},
                 {"ftp_public_url", "https://shots.example/"}});
  serve_ok();
  start();
  const std::string content(3 * 1024 * 1024, 'f');
  const std::string path = make_file("big shot.png", content);

  auto answer = upload(path);

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ(answer->dump(), R"({"success":true,"link":"https://shots.example/big%20shot.png","error":null})");
  EXPECT_TRUE(cloud.received_under("/").empty());
  EXPECT_TRUE(testing::read_file(server->root() / "up" / "big shot.png") == content);
  std::vector<Json> progress;
  for (const auto& [event, payload] : runner->shell.events()) {
    if (event == "upload-progress") progress.push_back(payload);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["sent"], content.size());
  EXPECT_EQ(progress.back()["percent"], 100);
  auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].link, "https://shots.example/big%20shot.png");
  EXPECT_EQ(records[0].destination, "ftp");
  EXPECT_FALSE(records[0].deletion_link);
}

TEST_F(UploadCommandsTest, TheDestinationArgumentWinsForThisUploadOnly) {
  choose("ftp", {{"ftp_host", ""}});
  serve_ok();
  start();
  const std::string path = make_file("shot.png");
  auto answer = runner->call("upload_file", {{"filePath", path}, {"destination", "ravo"}});
  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ(cloud.received_under("/upload/").size(), 1u);
  EXPECT_EQ(history().at(0).destination, "ravo");
  EXPECT_EQ(AppConfig::load()->settings.storage_type, "ftp");

  auto by_settings = upload(path);
  ASSERT_TRUE(by_settings) << describe(by_settings);
  EXPECT_EQ((*by_settings)["error"], "FTP server is not set");
}

struct ChoiceCase {
  const char* label;
  std::string storage_type;
  Json ui_keys;
  Json destination;  // the command's argument, or null
  std::string error;
};

class UploadChoiceTest : public UploadCommandsTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(UploadChoiceTest, ADestinationThatCannotUploadAnswersWhyAndRecordsNothing) {
  const ChoiceCase& row = GetParam();
  choose(row.storage_type, row.ui_keys);
  serve_ok();
  start();
  auto answer =
      runner->call("upload_file", {{"filePath", make_file("shot.png")}, {"destination", row.destination}});
  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ(answer->dump(), Json({{"success", false}, {"link", nullptr}, {"error", row.error}}).dump());
  EXPECT_TRUE(cloud.received_under("/").empty());
  EXPECT_TRUE(history().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UploadChoiceTest,
    ::testing::Values(
        ChoiceCase{"dropbox", "dropbox", Json::object(), nullptr, "Dropbox uploads are not available yet"},
        ChoiceCase{"custom_not_imported",
                   "custom",
                   {{"custom_uploader", "imgur"}},
                   nullptr,
                   "No custom uploader named imgur"},
        ChoiceCase{"custom_none_chosen", "custom", Json::object(), nullptr, "No custom uploader is chosen"},
        ChoiceCase{"uploader_named_for_one_run", "ravo", Json::object(), "my host",
                   "No custom uploader named my host"},
        ChoiceCase{"ftp_without_server", "ftp", {{"ftp_port", 21}}, nullptr, "FTP server is not set"},
        ChoiceCase{"sftp_named_for_one_run", "ravo", {{"ftp_host", ""}}, "sftp", "SFTP server is not set"},
        ChoiceCase{"unknown_storage_type", "floppy", Json::object(), nullptr, "Unknown destination: floppy"}),
    [](const auto& info) { return std::string(info.param.label); });

// An imported uploader is a destination like the others: chosen by the settings or named for
// one run, it gets the file as its .sxcu describes, and its links reach the answer and history.
TEST_F(UploadCommandsTest, AnImportedUploaderUploadsByTheSettingsOrForOneRun) {
  cloud.on("POST", "/sxcu/upload", [](const Received& request, httplib::Response& response) {
    const bool has_file = request.parts.size() == 1 && request.parts[0].name == "file" &&
                          request.parts[0].filename == "shot.png" && request.parts[0].content == "shot-bytes";
    reply_json(response, has_file ? 200 : 400,
               {{"data", {{"url", "https://i.example/abc.png"}, {"delete", "https://i.example/del/abc"}}}});
  });
  start();
  auto added = UploaderStore::in_program_dir().add(R"({
    "Name": "Example host", "DestinationType": "ImageUploader", "RequestMethod": "POST",
    "RequestURL": ")" + cloud.base() + R"(/sxcu/upload", "Body": "MultipartFormData", "FileFormName": "file",
    "URL": "{json:data.url}", "DeletionURL": "{json:data.delete}"})");
  ASSERT_TRUE(added) << added.error();
  const std::string path = make_file("shot.png", "shot-bytes");

  choose("custom", {{"custom_uploader", "Example host"}});
  auto by_settings = upload(path);
  ASSERT_TRUE(by_settings) << describe(by_settings);
  EXPECT_EQ(by_settings->dump(), R"({"success":true,"link":"https://i.example/abc.png","error":null})");

  choose("ravo", Json::object());
  auto for_one_run = runner->call("upload_file", {{"filePath", path}, {"destination", "Example host"}});
  ASSERT_TRUE(for_one_run) << describe(for_one_run);
  EXPECT_EQ((*for_one_run)["link"], "https://i.example/abc.png");

  EXPECT_EQ(cloud.received_under("/sxcu/").size(), 2u);
  EXPECT_TRUE(cloud.received_under("/drive/").empty()) << "nothing went to the cloud service";
  const auto records = history();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.link, "https://i.example/abc.png");
    EXPECT_EQ(record.destination, "custom");
    EXPECT_EQ(record.deletion_link, std::optional<std::string>("https://i.example/del/abc"));
  }
}

// "Сохранять копию локально": every uploaded capture also lands in the pictures folder the
// user's user-dirs.dirs names, a second one under a new name; with the switch off, nothing.
TEST_F(UploadCommandsTest, SaveLocallyKeepsACopyOfEachUploadedCapture) {
  testing::write_file(home.root() / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  serve_ok();
  start();
  const std::string path = make_file("shot.png", "first");
  choose("ravo", {{"save_locally", false}});
  ASSERT_TRUE(upload(path));
  EXPECT_FALSE(fs::exists(home.root() / "Bilder"));

  choose("ravo", {{"save_locally", true}});
  ASSERT_TRUE(upload(path));
  testing::write_file(path, "second");
  ASSERT_TRUE(upload(path));
  const fs::path kept = home.root() / "Bilder" / "Ravo";
  EXPECT_EQ(testing::names_in(kept), (std::vector<std::string>{"shot (2).png", "shot.png"}));
  EXPECT_EQ(testing::read_file(kept / "shot.png"), "first");
  EXPECT_EQ(testing::read_file(kept / "shot (2).png"), "second");
}

}  // namespace
}  // namespace ravo
