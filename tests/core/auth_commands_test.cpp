/*
 * Runs the login, logout, check_auth and get_user_info commands against a local fake service and a
 * temporary home, then checks three things: the answer, the configuration left on disk and the
 * requests the service received. A test first seeds the file and the routes, then calls start(),
 * then issues commands by name through call(). Two kinds of failure are kept apart throughout: an
 * answer whose JSON reports the trouble, and a command that itself ends in an error. The cases
 * that differ only in the stored file or the service's reply are rows of parameterised tables.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "command_runner.h"
#include "describe.h"
#include "fake_cloud.h"
#include "storage/config.h"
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

// The quota numbers are chosen to catch narrow types: 10737418240 does not fit in 32 bits, and the
// used amount arrives as 1024.5 but must come out as the integer 1024.
const Json kAbout = Json::parse(R"({"user":{"displayName":"Анна","emailAddress":"anna@example.com",
                                     "picture":{"url":"https://cdn.example/anna.png"}},
                                     "plan":"pro","quotaBytesTotal":10737418240,"quotaBytesUsed":1024.5})");

// Tests compare this by its dump() text, so the order of the keys counts as well as their values.
// paid_expired has no counterpart in kAbout and must still appear, as null.
Json expected_user() {
  return Json::parse(R"({"email":"anna@example.com","username":"Анна","avatar":"https://cdn.example/anna.png",
                         "quota_total":10737418240,"quota_used":1024,"plan":"pro","paid_expired":null})");
}

// The password never decides the outcome here, because the token route replies the same whatever
// it receives. Tests choose success or failure through serve_token().
Json login_args(const std::string& password = "secret") {
  return {{"email", "anna@example.com"}, {"password", password}};
}

// Members are built in the order they are declared and destroyed in reverse, so the temporary home
// exists before the service and the runner and outlives both.
class AuthCommandsTest : public ::testing::Test {
 protected:
  // Routes go in first; then the service starts and the commands are pointed at it.
  void start(std::optional<std::string> base = std::nullopt) {
    // The service has to be started before its base() is read below. The runner is built only now,
    // after the test has put its files in place.
    cloud.start();
    runner.emplace();
    ProgramConfig& program = runner->core.context().program;
    // Both bases get the same address, so the token request and the account request reach one
    // server. A caller passes its own base to send them somewhere that does not reply.
    program.api_base = program.web_base = base.value_or(cloud.base());
    // This overwrites the timeout on each start, so a test that wants a shorter one must set it
    // after start() and not before.
    program.service_request_timeout = 2s;
  }
  // The handler runs later, when the request comes in, so status and body are captured by copy. A
  // body that starts with "<" is sent as text/html and anything else as JSON, even plain text such
  // as "Welcome!", which lets a row test a reply whose type and content disagree.
  void serve_token(int status, const std::string& body) {
    cloud.on("POST", "/oauth2/token", [status, body](const Received&, httplib::Response& response) {
      reply_text(response, status, body, body.starts_with("<") ? "text/html" : "application/json");
    });
  }
  // Works like serve_token() for the account request. Tests that expect login to stop earlier
  // either leave this route out or check that its count stays zero.
  void serve_about(int status, const std::string& body) {
    cloud.on("GET", "/drive/v1/about", [status, body](const Received&, httplib::Response& response) {
      reply_text(response, status, body, body.starts_with("<") ? "text/html" : "application/json");
    });
  }
  // The theme is stored beside the token so that a test can tell a changed token from a
  // configuration that was replaced whole. ASSERT_TRUE leaves only this helper when the save
  // fails; the calling test records the failure and runs on.
  void sign_in_as(const std::string& token) {
    AppConfig config;
    config.auth_token = token;
    config.settings.theme = "dark";
    ASSERT_TRUE(AppConfig::save(config));
  }
  // Reads the file again on each call, so it shows what was really saved. A configuration that
  // fails to load and one without a token both give nullopt; tests that must tell them apart call
  // AppConfig::load() themselves.
  std::optional<std::string> stored_token() const {
    auto config = AppConfig::load();
    return config ? config->auth_token : std::nullopt;
  }
  fs::path config_file() const { return home.config_dir() / "config.json"; }
  // Valid only after start(), since the runner is empty until then.
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return runner->call(name, args);
  }

  testing::TempHome home;
  testing::FakeCloud cloud;
  std::optional<testing::CommandRunner> runner;
};

// --- login ------------------------------------------------------------------------------------

TEST_F(AuthCommandsTest, LoginStoresTheTokenAndAnswersTheAccount) {
  serve_token(200, R"({"access_token":"new-token","token_type":"Bearer","expires_in":3600})");
  serve_about(200, kAbout.dump());
  start();

  auto answer = call("login", login_args());

  ASSERT_TRUE(answer) << describe(answer);
  Json expected = Json::object();
  expected["success"] = true;
  expected["user"] = expected_user();
  expected["error"] = nullptr;
  // Comparing text rather than values also pins the order success, user, error.
  EXPECT_EQ(answer->dump(), expected.dump());
  EXPECT_EQ(stored_token(), "new-token");
  // The account request must carry the token just received. at(0) throws, and so fails the test,
  // if no such request was made.
  EXPECT_EQ(cloud.received_under("/drive/v1/about").at(0).header("Authorization"), "Bearer new-token");
  EXPECT_EQ(call("check_auth"), Json(true));
}

// Login has to change the token inside the stored configuration; writing a new one would lose the
// theme set by sign_in_as().
TEST_F(AuthCommandsTest, LoginKeepsTheSettingsAlreadyStored) {
  sign_in_as("old-token");
  serve_token(200, R"({"access_token":"new-token","token_type":"Bearer"})");
  serve_about(200, kAbout.dump());
  start();

  ASSERT_TRUE(call("login", login_args()));

  auto config = AppConfig::load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->auth_token, "new-token");
  EXPECT_EQ(config->settings.theme, "dark");
}

// One way for the token request to fail. The error has to begin with error_start and also contain
// error_part, which serves messages whose middle varies from run to run.
struct LoginFailure {
  std::string name;
  int status;  // 0: the service never answers
  std::string body;
  std::string error_start;
  std::string error_part;
};

class LoginFailureTest : public AuthCommandsTest, public ::testing::WithParamInterface<LoginFailure> {};

TEST_P(LoginFailureTest, AnswersTheErrorAndKeepsTheStoredToken) {
  const LoginFailure& c = GetParam();
  sign_in_as("old-token");
  testing::SilentPort silent;
  // Routes must be registered before start(). The row without a reply needs none, since its
  // requests go to the silent port instead of the fake service.
  if (c.status != 0) serve_token(c.status, c.body);
  start(c.status == 0 ? std::optional(silent.base()) : std::nullopt);
  // Comes after start(), which would put the two seconds back. Only the row that waits for the
  // timeout needs the shorter limit.
  if (c.status == 0) runner->core.context().program.service_request_timeout = 300ms;

  auto answer = call("login", login_args("wrong"));

  ASSERT_TRUE(answer) << describe(answer);
  // rfind with position 0 matches only at the start, so this is a prefix test. It fixes the key
  // order while leaving the error text to the checks below.
  EXPECT_EQ(answer->dump().rfind(R"({"success":false,"user":null,"error":)", 0), 0u) << answer->dump();
  const std::string error = (*answer)["error"].get<std::string>();
  EXPECT_THAT(error, StartsWith(c.error_start));
  EXPECT_THAT(error, HasSubstr(c.error_part));
  EXPECT_EQ(stored_token(), "old-token");
  // Login stops at the token reply, so the account is not asked for and the old token is not
  // touched.
  EXPECT_EQ(cloud.count("GET", "/drive/v1/about"), 0u);
}

const std::string kInvalidGrant =
    R"({"error":"invalid_grant","error_description":"Invalid credentials given."})";
const std::string kServerPage = "<html><body><h1>Server Error</h1></body></html>";

// A status other than 200 gives the status line followed by the body unchanged: 400 with
// kInvalidGrant becomes "Login failed: 400 Bad Request - " and then that JSON. With status 200 the
// failure moves to decoding, and a reply lacking token_type is refused with that field named. The
// port in the timeout message changes between runs, so that row fixes only the text before it and
// the words "timed out".
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginFailureTest,
    ::testing::Values(LoginFailure{"WrongPassword", 400, kInvalidGrant,
                                   "Login failed: 400 Bad Request - " + kInvalidGrant, ""},
                      LoginFailure{"ServerErrorPage", 500, kServerPage,
                                   "Login failed: 500 Internal Server Error - " + kServerPage, ""},
                      LoginFailure{"NotJson", 200, "Welcome!", "error decoding response body: ", ""},
                      LoginFailure{"NoTokenType", 200, R"({"access_token":"new-token"})",
                                   "error decoding response body: ", "token_type"},
                      LoginFailure{"NeverAnswers", 0, "", "Request to http://127.0.0.1:", "timed out"}),
    [](const auto& info) { return info.param.name; });

// The token is saved before the account is requested and is not rolled back when that request
// fails. Login therefore answers success false while check_auth answers true.
TEST_F(AuthCommandsTest, ATokenWhoseAccountCannotBeReadStaysSaved) {
  serve_token(200, R"({"access_token":"new-token","token_type":"Bearer"})");
  serve_about(401, R"({"error":"invalid_token"})");
  start();

  auto answer = call("login", login_args());

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ((*answer)["success"], false);
  EXPECT_EQ((*answer)["user"], nullptr);
  EXPECT_EQ((*answer)["error"], R"(Failed to get user info: 401 Unauthorized - {"error":"invalid_token"})");
  EXPECT_EQ(stored_token(), "new-token");
  EXPECT_EQ(call("check_auth"), Json(true));
}

// An unreadable file does not block signing in: login goes on from default settings and replaces
// the file with one that loads.
TEST_F(AuthCommandsTest, LoginOverACorruptConfigurationStartsFromDefaults) {
  testing::write_file(config_file(), "{ not json");
  serve_token(200, R"({"access_token":"new-token","token_type":"Bearer"})");
  serve_about(200, kAbout.dump());
  start();

  auto answer = call("login", login_args());

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ((*answer)["success"], true);
  auto config = AppConfig::load();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->auth_token, "new-token");
  EXPECT_EQ(config->settings, AppSettings{});
}

// A folder named config.json makes the save fail after the token has been obtained. That ends the
// command with an error instead of an answer, and before the account request, as the zero count
// shows.
TEST_F(AuthCommandsTest, LoginFailsAsACommandWhenTheTokenCannotBeSaved) {
  fs::create_directories(config_file());  // nothing can be written in its place
  serve_token(200, R"({"access_token":"new-token","token_type":"Bearer"})");
  serve_about(200, kAbout.dump());
  start();

  auto answer = call("login", login_args());

  ASSERT_FALSE(answer) << describe(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(cloud.count("GET", "/drive/v1/about"), 0u);
}

// Arguments are checked before the command does its work, so the service sees no request at all.
TEST_F(AuthCommandsTest, LoginWithoutAPasswordIsRefusedBeforeAnythingIsSent) {
  start();
  auto answer = call("login", {{"email", "anna@example.com"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `password` for command `login`: command login missing required key password");
  EXPECT_TRUE(cloud.received().empty());
}

// --- logout -----------------------------------------------------------------------------------

TEST_F(AuthCommandsTest, LogoutClearsTheTokenAndKeepsTheSettings) {
  sign_in_as("old-token");
  start();

  ASSERT_EQ(call("logout"), Json(true));

  auto config = AppConfig::load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->auth_token, std::nullopt);
  EXPECT_EQ(config->settings.theme, "dark");
  // Looks at the raw text to show that the key stays in the file with an explicit null.
  EXPECT_THAT(testing::read_file(config_file()), HasSubstr("\"auth_token\": null"));
  EXPECT_TRUE(cloud.received().empty());
}

// Logout needs no earlier sign-in: it creates the file when there is none, and turns a truncated
// one into a plain default configuration.
TEST_F(AuthCommandsTest, LogoutWhenSignedOutOrCorruptStillSavesAndAnswersTrue) {
  start();
  ASSERT_EQ(call("logout"), Json(true));
  EXPECT_TRUE(fs::exists(config_file()));

  testing::write_file(config_file(), "[1,");
  ASSERT_EQ(call("logout"), Json(true));
  auto config = AppConfig::load();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, AppConfig{});
}

// The same folder trick as for login: a save that fails is an error of the command, not an answer
// of false.
TEST_F(AuthCommandsTest, LogoutFailsAsACommandWhenTheFileCannotBeWritten) {
  fs::create_directories(config_file());
  start();
  auto answer = call("logout");
  ASSERT_FALSE(answer) << describe(answer);
  EXPECT_FALSE(answer.error().empty());
}

// --- check_auth -------------------------------------------------------------------------------

struct StoredCase {
  std::string name;
  std::optional<std::string> file;  // config.json's content; none: no file
  bool signed_in;
};

class CheckAuthTest : public AuthCommandsTest, public ::testing::WithParamInterface<StoredCase> {};

// The answer comes from the file alone. No request is made, so true means that a token is stored,
// not that the service would accept it.
TEST_P(CheckAuthTest, AnswersWhetherATokenIsStoredWithoutAskingTheService) {
  if (GetParam().file) testing::write_file(config_file(), *GetParam().file);
  start();
  EXPECT_EQ(call("check_auth"), Json(GetParam().signed_in));
  EXPECT_TRUE(cloud.received().empty());
}

// Builds the file through the same to_json() the settings use, so the rows stay loadable when
// settings gain fields.
std::string config_text(const Json& token) {
  Json config = Json::object();
  config["auth_token"] = token;
  config["settings"] = to_json(AppSettings{});
  return config.dump(2);
}

// A missing file and a null token both mean signed out. The corrupt row lacks its closing brace,
// so it answers false although the token's text is there.
INSTANTIATE_TEST_SUITE_P(Files, CheckAuthTest,
                         ::testing::Values(StoredCase{"NoFile", std::nullopt, false},
                                           StoredCase{"NullToken", config_text(nullptr), false},
                                           StoredCase{"Token", config_text("t"), true},
                                           StoredCase{"EmptyToken", config_text(""), true},
                                           StoredCase{"Corrupt", "{\"auth_token\": \"t\"", false}),
                         [](const auto& info) { return info.param.name; });

// --- get_user_info ----------------------------------------------------------------------------

TEST_F(AuthCommandsTest, GetUserInfoAsksWithTheStoredToken) {
  sign_in_as("old-token");
  serve_about(200, kAbout.dump());
  start();

  auto answer = call("get_user_info");

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ(answer->dump(), expected_user().dump());
  EXPECT_EQ(cloud.received().at(0).header("Authorization"), "Bearer old-token");
}

// Having no token is an ordinary state: the answer is null and not an error, and no request goes
// out.
TEST_F(AuthCommandsTest, GetUserInfoWithoutATokenAnswersNullAndSendsNothing) {
  start();
  EXPECT_EQ(call("get_user_info"), Json(nullptr));
  EXPECT_TRUE(cloud.received().empty());
}

struct AccountFailure {
  std::string name;
  int status;  // 0: the service never answers
  std::string body;
};

class GetUserInfoFailureTest : public AuthCommandsTest,
                               public ::testing::WithParamInterface<AccountFailure> {};

// Each failure gives the same null as having no token, so the answer alone cannot tell a caller
// which it was. The token stays even after a 401; signing out is left to logout.
TEST_P(GetUserInfoFailureTest, AnswersNullAndKeepsTheToken) {
  sign_in_as("old-token");
  testing::SilentPort silent;
  if (GetParam().status != 0) serve_about(GetParam().status, GetParam().body);
  start(GetParam().status == 0 ? std::optional(silent.base()) : std::nullopt);
  // Set for every row, unlike in the login test, and again only after start().
  runner->core.context().program.service_request_timeout = 300ms;

  auto answer = call("get_user_info");

  ASSERT_TRUE(answer) << describe(answer);
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(stored_token(), "old-token");
}

// The rows cover a refused token, a server fault, a successful status with a page in place of
// JSON, and no reply within the timeout.
INSTANTIATE_TEST_SUITE_P(Answers, GetUserInfoFailureTest,
                         ::testing::Values(AccountFailure{"ExpiredToken", 401,
                                                          R"({"error":"invalid_token"})"},
                                           AccountFailure{"ServerErrorPage", 500, kServerPage},
                                           AccountFailure{"NotJson", 200, "<html>hello</html>"},
                                           AccountFailure{"NeverAnswers", 0, ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ravo
