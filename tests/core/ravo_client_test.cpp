#include "api/ravo_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "app/logger.h"
#include "fake_cloud.h"
#include "self_signed.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kToken = "tok-123";

ProgramConfig program_for(const std::string& base) {
  ProgramConfig program;
  program.api_base = base;
  program.web_base = base;
  program.client_id = "ravo-desktop";
  program.client_secret = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 50 characters
  return program;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// --- Raw capture: what the bytes on the wire look like, header order included. ---------------

std::string raw_reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Whatever\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Serves one canned reply per connection, in order, and keeps each request's raw bytes.
class RawCapture {
 public:
  explicit RawCapture(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("RawCapture: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawCapture() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until every reply was served (or a connection did not come within seconds).
  const std::vector<std::string>& requests() {
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  void serve() {
    for (const std::string& reply : replies_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 10'000) <= 0) return;
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      requests_.push_back(read_request(connection));
      (void)!::write(connection, reply.data(), reply.size());
      ::close(connection);
    }
  }

  static std::string read_request(int connection) {
    std::string data;
    char buffer[65536];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || data.size() < wanted) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      const auto head_end = data.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        std::size_t body = 0;
        if (auto at = data.find("Content-Length: "); at != std::string::npos && at < head_end) {
          body = std::stoull(data.substr(at + 16));
        }
        wanted = head_end + 4 + body;
      }
    }
    return data;
  }

  std::vector<std::string> replies_;
  std::vector<std::string> requests_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

struct RawRequest {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers) out.push_back(name);
    return out;
  }
  // The listed headers in the order they were sent, leaving out all others.
  std::vector<std::string> order_of(const std::vector<std::string>& wanted) const {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers) {
      if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) out.push_back(name);
    }
    return out;
  }
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
  }
};

RawRequest parse_raw(const std::string& raw) {
  RawRequest request;
  const auto head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  request.body = raw.substr(head_end + 4);
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (first) {
      request.request_line = line;
      first = false;
    } else if (auto colon = line.find(": "); colon != std::string::npos) {
      request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    start = end + 2;
  }
  return request;
}

// --- Log capture for the debug line of the account request. ----------------------------------

class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> messages;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    messages.emplace_back(message.payload.begin(), message.payload.end());
  }
  void flush_() override {}
};

class ClientLogCapture {
 public:
  ClientLogCapture() : logger_(logging::get("ravo::api::ravo")), sink_(std::make_shared<CapturingSink>()) {
    previous_level_ = logger_->level();
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
  }
  ~ClientLogCapture() {
    logger_->sinks().pop_back();
    logger_->set_level(previous_level_);
  }
  std::vector<std::string> messages() const { return sink_->messages; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CapturingSink> sink_;
  spdlog::level::level_enum previous_level_;
};

// --- Fixture: a fake service with the routes of one test. --------------------------------------

class RavoClientTest : public ::testing::Test {
 protected:
  RavoClient client() const { return RavoClient(program_for(cloud.base()), 5s); }

  testing::TempHome home;
  testing::FakeCloud cloud;
};

// --- Credentials ------------------------------------------------------------------------------

TEST(RavoClientCredentials, BasicAuthIsBase64OfIdColonSecret) {
  ProgramConfig program = program_for("http://unused");
  program.client_id = "ravo-desktop";
  program.client_secret = "ravo-desktop-secret";
  EXPECT_EQ(RavoClient(program, 1s).get_basic_auth(), "Basic cmF2by1kZXNrdG9wOnJhdm8tZGVza3RvcC1zZWNyZXQ=");
  program.client_id = "id";
  program.client_secret = "s";
  EXPECT_EQ(RavoClient(program, 1s).get_basic_auth(), "Basic aWQ6cw==");
}

// --- Token request ----------------------------------------------------------------------------

TEST_F(RavoClientTest, TokenRequestSendsClientAuthAndThePasswordGrantAsAForm) {
  cloud.on("POST", "/oauth2/token", [](const testing::Received&, httplib::Response& response) {
    testing::reply_json(response, 200,
                        {{"access_token", "abc"}, {"token_type", "Bearer"}, {"expires_in", 3600}});
  });
  cloud.start();

  auto token = client().login("Anna.User@example.com", "p@ss word:ü");

  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(token->access_token, "abc");
  auto received = cloud.received();
  ASSERT_EQ(received.size(), 1u);
  const auto& request = received[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), RavoClient(program_for(cloud.base()), 1s).get_basic_auth());
  EXPECT_THAT(request.header("Content-Type"), StartsWith("multipart/form-data; boundary="));
  ASSERT_EQ(request.parts.size(), 3u);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& part : request.parts) {
    fields.emplace_back(part.name, part.content);
    EXPECT_TRUE(part.filename.empty()) << part.name;
    EXPECT_TRUE(part.content_type.empty()) << part.name;
  }
  EXPECT_THAT(fields, ElementsAre(std::pair<std::string, std::string>{"grant_type", "password"},
                                  std::pair<std::string, std::string>{"username", "Anna.User@example.com"},
                                  std::pair<std::string, std::string>{"password", "p@ss word:ü"}));
}

TEST(RavoClientWire, TokenRequestCarriesNoHeaderOfItsOwnButAuthorization) {
  RawCapture capture({raw_reply(200, R"({"access_token":"abc","token_type":"Bearer"})")});
  ASSERT_TRUE(RavoClient(program_for(capture.base()), 5s).login("a@b.c", "pw").has_value());
  const RawRequest request = parse_raw(capture.requests().at(0));
  EXPECT_EQ(request.request_line, "POST /oauth2/token HTTP/1.1");
  EXPECT_FALSE(request.header("User-Agent").has_value());
  EXPECT_FALSE(request.header("Expect").has_value());
  EXPECT_THAT(request.order_of({"Authorization", "Content-Type"}),
              ElementsAre("Authorization", "Content-Type"));
}

struct FailureCase {
  std::string name;
  int status;
  std::string body;
  std::string content_type;
  ClientError::Kind kind;
  std::string message_start;  // the error text begins with this
};

class LoginFailureTest : public RavoClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoginFailureTest, ReportsWhatWentWrong) {
  const FailureCase& c = GetParam();
  cloud.on("POST", "/oauth2/token", [c](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, c.status, c.body, c.content_type);
  });
  cloud.start();

  auto token = client().login("a@b.c", "wrong");

  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind, c.kind) << token.error().message;
  EXPECT_THAT(token.error().message, StartsWith(c.message_start));
}

const std::string kInvalidGrant =
    R"({"error":"invalid_grant","error_description":"Invalid credentials given."})";
const std::string kServerPage = "<html><body><h1>500 Internal Server Error</h1></body></html>";
// Valid JSON whose copies and printing would recurse 100,000 levels deep.
const std::string kDeeplyNested = std::string(100'000, '[') + std::string(100'000, ']');

INSTANTIATE_TEST_SUITE_P(
    Answers, LoginFailureTest,
    ::testing::Values(FailureCase{"WrongPassword", 400, kInvalidGrant, "application/json",
                                  ClientError::Kind::status,
                                  "Login failed: 400 Bad Request - " + kInvalidGrant},
                      FailureCase{"BadClient", 401, R"({"error":"invalid_client"})", "application/json",
                                  ClientError::Kind::status,
                                  R"(Login failed: 401 Unauthorized - {"error":"invalid_client"})"},
                      FailureCase{"ServerErrorPage", 500, kServerPage, "text/html", ClientError::Kind::status,
                                  "Login failed: 500 Internal Server Error - " + kServerPage},
                      FailureCase{"EmptyRefusal", 403, "", "text/plain", ClientError::Kind::status,
                                  "Login failed: 403 Forbidden - "},
                      FailureCase{"NotJson", 200, "<html>ok</html>", "text/html", ClientError::Kind::decoding,
                                  "error decoding response body: "},
                      FailureCase{"NoTokenType", 200, R"({"access_token":"abc"})", "application/json",
                                  ClientError::Kind::decoding,
                                  "error decoding response body: missing field `token_type`"},
                      FailureCase{"NestedTooDeep", 200, kDeeplyNested, "application/json",
                                  ClientError::Kind::decoding,
                                  "error decoding response body: JSON nested deeper than 256 levels"}),
    [](const auto& info) { return info.param.name; });

TEST(RavoClientTimeout, ARequestThatGetsNoAnswerEndsAtTheLimit) {
  testing::SilentPort silent;
  auto token = RavoClient(program_for(silent.base()), 300ms).login("a@b.c", "pw");
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind, ClientError::Kind::timeout);

  auto user = RavoClient(program_for(silent.base()), 300ms).get_user_info(kToken);
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind, ClientError::Kind::timeout);
}

// --- Account request --------------------------------------------------------------------------

TEST_F(RavoClientTest, AccountRequestSendsTheBearerTokenAndMapsTheAnswer) {
  cloud.on("GET", "/drive/v1/about", [](const testing::Received&, httplib::Response& response) {
    testing::reply_json(response, 200, Json::parse(R"({"user":{"displayName":"Anna","emailAddress":"a@b.c"},
                                                       "quotaBytesTotal":1073741824.9,"quotaBytesUsed":-1})"));
  });
  cloud.start();

  auto user = client().get_user_info(kToken);

  ASSERT_TRUE(user.has_value()) << user.error().message;
  EXPECT_EQ(user->email, "a@b.c");
  EXPECT_EQ(user->username, "Anna");
  EXPECT_EQ(user->avatar, std::nullopt);
  EXPECT_EQ(user->quota_total, 1073741824u);
  EXPECT_EQ(user->quota_used, 0u);
  EXPECT_EQ(user->plan, "free");
  const auto request = cloud.received().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(request.header("User-Agent"), "Ravo/1.0");
}

class AccountFailureTest : public RavoClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AccountFailureTest, ReportsWhatWentWrong) {
  const FailureCase& c = GetParam();
  cloud.on("GET", "/drive/v1/about", [c](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, c.status, c.body, c.content_type);
  });
  cloud.start();

  auto user = client().get_user_info(kToken);

  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind, c.kind) << user.error().message;
  EXPECT_THAT(user.error().message, StartsWith(c.message_start));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AccountFailureTest,
    ::testing::Values(FailureCase{"ExpiredToken", 401, R"({"error":"invalid_token"})", "application/json",
                                  ClientError::Kind::status,
                                  R"(Failed to get user info: 401 Unauthorized - {"error":"invalid_token"})"},
                      FailureCase{"ServerErrorPage", 500, kServerPage, "text/html", ClientError::Kind::status,
                                  "Failed to get user info: 500 Internal Server Error - " + kServerPage},
                      FailureCase{"NotJson", 200, "<html>maintenance</html>", "text/html",
                                  ClientError::Kind::decoding, "JSON parse error: "},
                      FailureCase{"QuotaAsText", 200, R"({"quotaBytesTotal":"10"})", "application/json",
                                  ClientError::Kind::decoding, "JSON parse error: "},
                      FailureCase{"NestedTooDeep", 200, kDeeplyNested, "application/json",
                                  ClientError::Kind::decoding,
                                  "JSON parse error: JSON nested deeper than 256 levels"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RavoClientTest, AnUnreadableAccountAnswerQuotesAtMost200BytesWithoutSplittingACharacter) {
  // "ж" is two bytes; placed so that byte 200 falls inside one.
  const std::string body = "<" + std::string(198, 'a') + "жжж tail that must not appear";
  cloud.on("GET", "/drive/v1/about", [body](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, 200, body, "text/html");
  });
  cloud.start();

  auto user = client().get_user_info(kToken);

  ASSERT_FALSE(user.has_value());
  const std::string& message = user.error().message;
  const std::string quoted = "<" + std::string(198, 'a');  // 199 bytes: the "ж" at 199..200 is left out
  EXPECT_THAT(message, StartsWith("JSON parse error: "));
  const std::string suffix = " - Response: " + quoted;
  ASSERT_GE(message.size(), suffix.size());
  EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);
}

TEST_F(RavoClientTest, TheAccountAnswerIsLoggedUpTo500BytesOnCharacterBoundaries) {
  const std::string padding(497, ' ');
  // Byte 500 falls inside the second "ж" (bytes 499 and 500 counting from 1).
  const std::string body = "{" + padding + "\"ж\":\"x\"}";
  cloud.on("GET", "/drive/v1/about", [body](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, 200, body, "application/json");
  });
  cloud.start();
  ClientLogCapture log;

  ASSERT_TRUE(client().get_user_info(kToken).has_value());

  const std::string expected = "API Response: " + body.substr(0, 499);
  EXPECT_THAT(log.messages(), ::testing::Contains(expected));
}

// --- Upload -----------------------------------------------------------------------------------

class UploadTest : public RavoClientTest {
 protected:
  // Serves both upload requests; `metadata` answers the first.
  void serve_upload(Json metadata) {
    cloud.on("POST", "/drive/v1/files", [metadata](const testing::Received&, httplib::Response& response) {
      testing::reply_json(response, 200, metadata);
    });
    cloud.on("PUT", R"(/upload/drive/v1/files/.*)",
             [](const testing::Received&, httplib::Response& response) {
               testing::reply_json(response, 200, {{"id", "f1"}});
             });
    cloud.start();
  }
  fs::path make_file(const std::string& name, const std::string& content) {
    const fs::path path = home.root() / "shots" / name;
    testing::write_file(path, content);
    return path;
  }
};

TEST_F(UploadTest, CreatesTheEntryThenSendsTheBytesToIt) {
  serve_upload({{"id", "f1"}, {"alternateLink", "https://ravo.example/s/f1"}, {"selfLink", "x"}});
  const std::string content = random_bytes(200 * 1024 + 3, 11);
  const fs::path path = make_file("shot.png", content);

  auto link = client().upload_file(kToken, path);

  ASSERT_TRUE(link.has_value()) << link.error().message;
  EXPECT_EQ(*link, "https://ravo.example/s/f1");
  auto received = cloud.received();
  ASSERT_EQ(received.size(), 2u);
  const auto& create = received[0];
  EXPECT_EQ(create.method, "POST");
  EXPECT_EQ(create.path, "/drive/v1/files");
  EXPECT_EQ(create.query_value("fields"), "id,alternateLink,selfLink");
  EXPECT_EQ(create.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(create.header("Content-Type"), "application/json");
  EXPECT_EQ(create.header("User-Agent"), "Ravo/1.0");
  EXPECT_EQ(create.body, R"({"mimeType":"image/png"})");

  const auto& put = received[1];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, "/upload/drive/v1/files/f1");
  EXPECT_EQ(put.query_value("fields"), "id");
  EXPECT_EQ(put.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(put.header("Content-Disposition"), "attachment; filename*=UTF-8''shot.png");
  EXPECT_EQ(put.header("User-Agent"), "Ravo/1.0");
  EXPECT_FALSE(put.has_header("Content-Type"));
  EXPECT_TRUE(put.body == content) << "content differs, " << put.body.size() << " bytes arrived";
}

TEST(RavoClientWire, UploadHeadersGoInTheirOrderAndTheBodyIsTheFileAsItIs) {
  testing::TempHome home;
  const std::string content = random_bytes(100'000, 5);
  const fs::path path = home.root() / "clip.MP4";
  testing::write_file(path, content);
  RawCapture capture({raw_reply(200, R"({"id":"f9"})"), raw_reply(200, R"({"id":"f9"})")});

  auto link = RavoClient(program_for(capture.base()), 5s).upload_file(kToken, path);

  ASSERT_TRUE(link.has_value()) << link.error().message;
  const auto& raw = capture.requests();
  ASSERT_EQ(raw.size(), 2u);
  const RawRequest create = parse_raw(raw[0]);
  EXPECT_EQ(create.request_line, "POST /drive/v1/files?fields=id,alternateLink,selfLink HTTP/1.1");
  EXPECT_THAT(create.order_of({"Authorization", "Content-Type", "User-Agent"}),
              ElementsAre("Authorization", "Content-Type", "User-Agent"));
  EXPECT_EQ(create.body, R"({"mimeType":"video/mp4"})");

  const RawRequest put = parse_raw(raw[1]);
  EXPECT_EQ(put.request_line, "PUT /upload/drive/v1/files/f9?fields=id HTTP/1.1");
  EXPECT_THAT(put.order_of({"Authorization", "Content-Disposition", "User-Agent", "Content-Type"}),
              ElementsAre("Authorization", "Content-Disposition", "User-Agent"));
  EXPECT_EQ(put.header("Content-Length"), std::to_string(content.size()));
  EXPECT_FALSE(put.header("Transfer-Encoding").has_value());
  EXPECT_TRUE(put.body == content);
}

struct LinkCase {
  std::string name;
  Json metadata;
  std::string expected_suffix;  // after the base address, or the whole link when absolute
};

class UploadLinkTest : public UploadTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(UploadLinkTest, TakesTheAlternateLinkOrBuildsOneFromTheId) {
  serve_upload(GetParam().metadata);
  auto link = client().upload_file(kToken, make_file("a.png", "png"));
  ASSERT_TRUE(link.has_value()) << link.error().message;
  const std::string& expected = GetParam().expected_suffix;
  EXPECT_EQ(*link, expected.rfind("http", 0) == 0 ? expected : cloud.base() + expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadLinkTest,
    ::testing::Values(LinkCase{"Given",
                               {{"id", "f1"}, {"alternateLink", "https://x.example/l/f1"}},
                               "https://x.example/l/f1"},
                      LinkCase{"Absent", {{"id", "f1"}}, "/link/f1"},
                      LinkCase{"Null", {{"id", "f1"}, {"alternateLink", nullptr}}, "/link/f1"},
                      LinkCase{"BuiltFromTheEncodedId", {{"id", "a/b c"}}, "/link/a%2Fb%20c"}),
    [](const auto& info) { return info.param.name; });

TEST(RavoClientWire, NamesWithSpacesAndCyrillicLettersArePercentEncoded) {
  testing::TempHome home;
  const fs::path path = home.root() / "Снимок экрана 2025.png";
  testing::write_file(path, "png-bytes");
  RawCapture capture({raw_reply(200, R"({"id":"f1"})"), raw_reply(200, R"({"id":"f1"})")});

  ASSERT_TRUE(RavoClient(program_for(capture.base()), 5s).upload_file(kToken, path).has_value());

  const RawRequest put = parse_raw(capture.requests().at(1));
  EXPECT_EQ(put.header("Content-Disposition"),
            "attachment; "
            "filename*=UTF-8''%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%20%D1%8D%D0%BA%D1%80%D0%B0%D0%BD%D0%B0"
            "%202025.png");
  EXPECT_EQ(put.body, "png-bytes");
}

TEST(RavoClientNames, TheAnnouncedNameIsTheLastComponentOrFile) {
  EXPECT_EQ(RavoClient::upload_file_name("/tmp/a b/shot.png"), "shot.png");
  EXPECT_EQ(RavoClient::upload_file_name("/tmp/dir/"), "dir");
  EXPECT_EQ(RavoClient::upload_file_name("/tmp/\xff\xfe.png"), "file");
  EXPECT_EQ(RavoClient::upload_file_name("/"), "file");
  EXPECT_EQ(RavoClient::upload_file_name("/tmp/.."), "file");
}

TEST_F(UploadTest, AMissingFileFailsAfterTheEntryWasCreatedAndSendsNoContent) {
  serve_upload({{"id", "f1"}});
  auto link = client().upload_file(kToken, home.root() / "gone.png");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, ClientError::Kind::file);
  EXPECT_THAT(link.error().message, HasSubstr("No such file or directory"));
  EXPECT_EQ(cloud.count("POST", "/drive/v1/files"), 1u);
  EXPECT_TRUE(cloud.received_under("/upload/").empty());
}

struct UploadFailureCase {
  std::string name;
  int create_status;
  std::string create_body;
  int put_status;
  std::string put_body;
  ClientError::Kind kind;
  std::string message_start;
};

class UploadFailureTest : public UploadTest, public ::testing::WithParamInterface<UploadFailureCase> {};

TEST_P(UploadFailureTest, ReportsWhichStepFailed) {
  const UploadFailureCase& c = GetParam();
  cloud.on("POST", "/drive/v1/files", [c](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, c.create_status, c.create_body,
                        c.create_body.starts_with("<") ? "text/html" : "application/json");
  });
  cloud.on("PUT", R"(/upload/drive/v1/files/.*)", [c](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, c.put_status, c.put_body,
                        c.put_body.starts_with("<") ? "text/html" : "application/json");
  });
  cloud.start();

  auto link = client().upload_file(kToken, make_file("a.png", "png"));

  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, c.kind) << link.error().message;
  EXPECT_THAT(link.error().message, StartsWith(c.message_start));
  // The content goes only to an entry that was created.
  if (c.create_status != 200) EXPECT_TRUE(cloud.received_under("/upload/").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadFailureTest,
    ::testing::Values(
        UploadFailureCase{"ExpiredToken", 401, R"({"error":"invalid_token"})", 200, "",
                          ClientError::Kind::status,
                          R"(Failed to init upload: 401 Unauthorized - {"error":"invalid_token"})"},
        UploadFailureCase{"CreateServerError", 500, kServerPage, 200, "", ClientError::Kind::status,
                          "Failed to init upload: 500 Internal Server Error - " + kServerPage},
        UploadFailureCase{"CreateNotJson", 200, "<html>ok</html>", 200, "", ClientError::Kind::decoding,
                          "error decoding response body: "},
        UploadFailureCase{"CreateWithoutId", 200, R"({"alternateLink":"https://x/l"})", 200, "",
                          ClientError::Kind::decoding, "error decoding response body: missing field `id`"},
        UploadFailureCase{"CreateNestedTooDeep", 200, kDeeplyNested, 200, "", ClientError::Kind::decoding,
                          "error decoding response body: JSON nested deeper than 256 levels"},
        UploadFailureCase{"ContentServerError", 200, R"({"id":"f1"})", 500, kServerPage,
                          ClientError::Kind::status,
                          "Failed to upload file: 500 Internal Server Error - " + kServerPage},
        UploadFailureCase{"ContentTooLarge", 200, R"({"id":"f1"})", 413, R"({"error":"quota"})",
                          ClientError::Kind::status,
                          R"(Failed to upload file: 413 Payload Too Large - {"error":"quota"})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UploadTest, AStrangeIdCannotLeadTheContentToAnotherPath) {
  serve_upload({{"id", "../../oauth2/token?x=1"}});
  auto link = client().upload_file(kToken, make_file("a.png", "png"));
  ASSERT_TRUE(link.has_value()) << link.error().message;
  auto puts = cloud.received_under("/upload/drive/v1/files/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/upload/drive/v1/files/..%2F..%2Foauth2%2Ftoken%3Fx%3D1?fields=id");
  EXPECT_EQ(cloud.count("POST", "/oauth2/token"), 0u);
}

// --- TLS --------------------------------------------------------------------------------------

using testing::make_self_signed;
using testing::TlsFiles;

TEST(RavoClientTls, ASelfSignedServiceIsRefusedUntilItsCaIsConfigured) {
  testing::TempHome home;
  const TlsFiles tls = make_self_signed(home.root());
  httplib::SSLServer server(tls.certificate.c_str(), tls.key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/drive/v1/about", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"user":{"emailAddress":"tls@example.com"}})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  ProgramConfig program = program_for(base);
  auto refused = RavoClient(program, 5s).get_user_info(kToken);
  program.ca_file = tls.certificate.string();
  auto accepted = RavoClient(program, 5s).get_user_info(kToken);

  server.stop();
  thread.join();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ClientError::Kind::transport);
  EXPECT_THAT(refused.error().message, HasSubstr("certificate"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_EQ(accepted->email, "tls@example.com");
}

}  // namespace
}  // namespace ravo
