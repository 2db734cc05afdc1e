#include "api/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fake_cloud.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

class HttpClientTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakeCloud cloud;
  http::Client client{5s, ""};
};

TEST_F(HttpClientTest, StreamedFileArrivesByteForByteWithItsLength) {
  // Several read buffers' worth, with every byte value, so a lost or repeated chunk shows.
  const std::string content = random_bytes(3 * 1024 * 1024 + 17, 7);
  const fs::path path = home.root() / "big.bin";
  testing::write_file(path, content);
  cloud.on("PUT", "/put", [](const testing::Received&, httplib::Response& response) {
    testing::reply_json(response, 200, {{"id", "x"}});
  });
  cloud.start();

  auto file = http::FileBody::open(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  auto response = client.send({.method = "PUT", .url = cloud.base() + "/put", .headers = {}, .body = &*file});

  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  auto received = cloud.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body.size(), content.size());
  EXPECT_TRUE(received[0].body == content);
  EXPECT_EQ(received[0].header("Content-Length"), std::to_string(content.size()));
  EXPECT_FALSE(received[0].has_header("Transfer-Encoding"));
  EXPECT_FALSE(received[0].has_header("Content-Type"));
  EXPECT_FALSE(received[0].has_header("Expect"));
}

TEST_F(HttpClientTest, AFileThatShrinksWhileSentIsAFileFailure) {
  const fs::path path = home.root() / "shrinking.bin";
  testing::write_file(path, random_bytes(2 * 1024 * 1024, 3));
  cloud.on("PUT", "/put",
           [](const testing::Received&, httplib::Response& response) { response.status = 200; });
  cloud.start();

  auto file = http::FileBody::open(path);
  ASSERT_TRUE(file.has_value());
  fs::resize_file(path, 1000);  // after the length was taken
  auto response = client.send({.method = "PUT", .url = cloud.base() + "/put", .headers = {}, .body = &*file});

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, http::Failure::Kind::body_file);
  EXPECT_THAT(response.error().message, HasSubstr(path.string()));
}

TEST_F(HttpClientTest, OpeningAMissingFileGivesTheFileSystemsMessage) {
  auto file = http::FileBody::open(home.root() / "absent.png");
  ASSERT_FALSE(file.has_value());
  EXPECT_THAT(file.error(), HasSubstr("No such file or directory"));
  EXPECT_THAT(file.error(), HasSubstr("absent.png"));

  auto folder = http::FileBody::open(home.root());
  ASSERT_FALSE(folder.has_value());
  EXPECT_THAT(folder.error(), HasSubstr("Is a directory"));
}

TEST_F(HttpClientTest, HeaderValuesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  cloud.on("GET", "/x", [](const testing::Received&, httplib::Response& response) { response.status = 200; });
  cloud.start();

  for (const std::string value : {"Bearer a\r\nX-Injected: 1", "Bearer a\nb", "a\r"}) {
    auto response =
        client.send({.method = "GET", .url = cloud.base() + "/x", .headers = {{"Authorization", value}}});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::Failure::Kind::transport);
  }
  EXPECT_TRUE(cloud.received().empty());
}

TEST_F(HttpClientTest, AnOversizedResponseBodyIsRefused) {
  cloud.on("GET", "/huge", [](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, 200, std::string(http::Client::kMaxResponseBytes + 1, 'x'));
  });
  cloud.start();

  auto response = client.send({.method = "GET", .url = cloud.base() + "/huge"});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, http::Failure::Kind::transport);
  EXPECT_THAT(response.error().message, HasSubstr("too large"));
}

TEST_F(HttpClientTest, StatusesOutsideSuccessAreAnswersNotFailures) {
  cloud.on("GET", "/gone", [](const testing::Received&, httplib::Response& response) {
    testing::reply_text(response, 410, "<html>gone</html>", "text/html");
  });
  cloud.start();

  auto response = client.send({.method = "GET", .url = cloud.base() + "/gone"});
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 410);
  EXPECT_EQ(response->body, "<html>gone</html>");
}

struct TransportCase {
  std::string name;
  std::function<std::string()> url;
  http::Failure::Kind kind;
};

TEST(HttpClientTransport, FailuresToReachTheServerAreKeptApartFromTimeouts) {
  testing::SilentPort silent;
  // A port that was free a moment ago: nothing listens there.
  int closed_port;
  {
    testing::FakeCloud probe;
    probe.start();
    closed_port = probe.port();
  }
  const std::vector<TransportCase> cases{
      {"never answers", [&] { return silent.base() + "/x"; }, http::Failure::Kind::timeout},
      {"connection refused", [&] { return "http://127.0.0.1:" + std::to_string(closed_port) + "/x"; },
       http::Failure::Kind::transport},
      {"not an http address", [] { return std::string("file:///etc/hostname"); },
       http::Failure::Kind::transport},
  };
  http::Client client(300ms, "");
  for (const auto& c : cases) {
    auto response = client.send({.method = "GET", .url = c.url()});
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().kind, c.kind) << c.name << ": " << response.error().message;
    EXPECT_THAT(response.error().message, StartsWith("Request to " + c.url())) << c.name;
  }
}

}  // namespace
}  // namespace ravo
