// The cloud road end to end: the real `ravo --headless` against the real `ravo-devserver`,
// each in its own process, with a temporary HOME. Paths of both programs come as arguments:
//   headless_cloud_scenario --ravo <path> --devserver <path>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "text/digest.h"
#include "headless_scenario.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A 2x2 RGBA PNG.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                              0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06,
                              0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44,
                              0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x0c, 0x30,
                              0x06, 0x00, 0x3e, 0x59, 0x06, 0xfb, 0xbd, 0x0b, 0x61, 0x65, 0x00, 0x00, 0x00,
                              0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};


// Whole seconds since the Unix epoch. A signed address carries this number as decimal text, once
// inside the hash and once in its path.
long long unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// SetUp starts the dev server for every test but leaves the program to the test itself, so a test
// can change the environment first or do without the program.
class CloudScenario : public testing::HeadlessScenario {
 protected:
  void SetUp() override {
    // A fatal assertion returns only from the function it stands in; the wrapper makes SetUp stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(HeadlessScenario::SetUp());
    ASSERT_NO_FATAL_FAILURE(start_devserver());
    base = devserver_address();
    ASSERT_THAT(base, StartsWith("http://127.0.0.1:"));
    use_service_at(base);
    // setenv changes this whole process and outlasts the test that calls it, so both variables are
    // cleared before each test.
    unsetenv("RAVO_CLIENT_ID");
    unsetenv("RAVO_CLIENT_SECRET");
  }

  std::string base;
};

TEST_F(CloudScenario, SignInUploadAPngFetchItsLinkAndFindItInTheHistory) {
  start_ravo();
  // The length is passed because the PNG holds zero bytes; read as a C string it would end after
  // the 8-byte signature.
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  // Cyrillic letters and spaces must come through the JSON command, the history file and the
  // site's page unchanged.
  const fs::path shot = home.root() / "Снимки экрана" / "shot 1.png";
  testing::write_file(shot, png);

  EXPECT_EQ(value_of("check_auth"), Json(false));

  // A wrong password gives 400, while a wrong client secret gives 401 in the last test. The check
  // that follows shows that a refused login leaves no session behind.
  Json refused = value_of("login", {{"email", "demo@ravo.local"}, {"password", "not-it"}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_THAT(refused["error"].get<std::string>(), StartsWith("Login failed: 400 Bad Request - "));
  EXPECT_EQ(value_of("check_auth"), Json(false));

  Json signed_in = value_of("login", {{"email", "demo@ravo.local"}, {"password", "ravo-demo"}});
  ASSERT_EQ(signed_in["success"], true) << signed_in.dump();
  EXPECT_EQ(signed_in["user"]["email"], "demo@ravo.local");
  // The starting point for the quota check after the upload: 0 plus the picture's 74 bytes.
  EXPECT_EQ(signed_in["user"]["quota_used"], 0);
  EXPECT_EQ(value_of("check_auth"), Json(true));

  Json uploaded = value_of("upload_file", {{"filePath", shot.string()}});
  ASSERT_EQ(uploaded["success"], true) << uploaded.dump();
  const std::string link = uploaded["link"].get<std::string>();
  EXPECT_THAT(link, StartsWith(base + "/link/"));

  // This client sends no credentials, so the link has to open for anyone who holds it.
  httplib::Client web(base);
  auto fetched = web.Get(link.substr(base.size()));
  ASSERT_TRUE(fetched) << httplib::to_string(fetched.error());
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->get_header_value("Content-Type"), "image/png");
  // Compared inside EXPECT_TRUE so that a mismatch prints a size, not the binary body.
  EXPECT_TRUE(fetched->body == png) << fetched->body.size() << " bytes came back";

  EXPECT_EQ(value_of("get_user_info")["quota_used"], sizeof kPng);

  // The record on disk, as the history file holds it.
  Json history = Json::parse(testing::read_file(home.config_dir() / "history.json"));
  ASSERT_EQ(history["records"].size(), 1u);
  EXPECT_EQ(history["records"][0]["file_path"], shot.string());
  EXPECT_EQ(history["records"][0]["link"], link);
  EXPECT_EQ(history["records"][0]["file_type"], "image");
  EXPECT_EQ(value_of("get_upload_history"), history["records"]);

  // The site's history page opens from the signed address and lists the upload.
  const std::string token = Json::parse(testing::read_file(home.config_dir() / "config.json"))["auth_token"];
  // Read once and used twice: a second reading could fall in the next second, and the hash would
  // no longer match the time in the path.
  const std::string time = std::to_string(unix_now());
  auto page = web.Get("/login/" + token + "/" + md5_hex(token + time) + "/" + time);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("shot 1.png"));
  EXPECT_THAT(page->body, HasSubstr(link.substr(base.size())));

  EXPECT_EQ(value_of("logout"), Json(true));
  EXPECT_EQ(value_of("check_auth"), Json(false));
  // The same file was accepted above, so only the ended session explains the refusal.
  Json after_logout = value_of("upload_file", {{"filePath", shot.string()}});
  EXPECT_EQ(after_logout["error"], "Not authenticated");

  // The end of its input tells the program to quit; no status within 30 seconds means it is still
  // running.
  ravo->close_stdin();
  auto status = ravo->wait_for(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  ravo.reset();
}

// The program is not started here: the test gets a token from the server itself and builds the
// addresses by hand.
TEST_F(CloudScenario, TheSignedHistoryAddressIsCheckedBeforeAnythingIsShown) {
  httplib::Client web(base);
  // The client's id and secret go in the Basic header, the user's name and password in the form.
  web.set_basic_auth("ravo-desktop", "ravo-desktop-secret");
  httplib::MultipartFormDataItems form = {{"grant_type", "password", "", ""},
                                          {"username", "demo@ravo.local", "", ""},
                                          {"password", "ravo-demo", "", ""}};
  auto issued = web.Post("/oauth2/token", form);
  ASSERT_TRUE(issued);
  ASSERT_EQ(issued->status, 200) << issued->body;
  const std::string token = Json::parse(issued->body)["access_token"];
  const std::string now = std::to_string(unix_now());
  const std::string stale = std::to_string(unix_now() - 3600);

  struct Case {
    std::string name;
    std::string path;
    int status;
  };
  // Each refused row has one fault, so its 403 has one cause. With now at 1000000, stale is
  // 996400: the third row hashes 996400 but states 1000000, while the fourth uses 996400 in both
  // places and fails on age alone. The last row's hash is right for its token, which the server
  // never issued.
  const std::vector<Case> cases{
      {"signed now", "/login/" + token + "/" + md5_hex(token + now) + "/" + now, 200},
      {"wrong signature", "/login/" + token + "/" + md5_hex(token + "x") + "/" + now, 403},
      {"signature of another time", "/login/" + token + "/" + md5_hex(token + stale) + "/" + now, 403},
      {"an hour old", "/login/" + token + "/" + md5_hex(token + stale) + "/" + stale, 403},
      {"unknown token", "/login/abc/" + md5_hex("abc" + now) + "/" + now, 403},
  };
  // A fresh client without the Basic header, so the address alone decides the answer.
  httplib::Client browser(base);
  for (const auto& c : cases) {
    auto page = browser.Get(c.path);
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->status, c.status) << c.name;
  }
}

TEST_F(CloudScenario, AClientWithAnotherSecretIsRefused) {
  // Set before the start, because a running program would not see a later change to this process's
  // environment.
  setenv("RAVO_CLIENT_SECRET", "not-the-secret", 1);
  start_ravo();
  Json refused = value_of("login", {{"email", "demo@ravo.local"}, {"password", "ravo-demo"}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_THAT(refused["error"].get<std::string>(), StartsWith("Login failed: 401 Unauthorized - "));
  EXPECT_EQ(value_of("check_auth"), Json(false));
}

}  // namespace
}  // namespace ravo

int main(int argc, char** argv) { return ravo::testing::run_scenarios(argc, argv); }
