#include "api/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "dispatch/cancellation.h"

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
  const std::string content = random_bytes(5 * 1024 * 1024 + 17, 7);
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

  // A FIFO would hold the open until something writes to it.
  const fs::path fifo = home.root() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = http::FileBody::open(fifo);
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error(), "Not a regular file: " + fifo.string());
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


TEST(HttpClientCancel, AStopRequestAbortsAStalledTransferAtOnce) {
  // Each road a stop can take: already stopped before the request, or stopped while libcurl
  // waits on a server that never answers (the poll must wake, not wait for its next timer).
  testing::SilentPort silent;
  http::Client client(60s, "");
  for (const auto delay : {0ms, 300ms}) {
    std::stop_source stop;
    if (delay == 0ms) stop.request_stop();
    std::thread stopper([&] {
      if (delay > 0ms) {
        std::this_thread::sleep_for(delay);
        stop.request_stop();
      }
    });
    const auto began = std::chrono::steady_clock::now();
    cancel::Scope scope(stop.get_token());
    auto response = client.send({.method = "GET", .url = silent.base() + "/x"});
    const auto took = std::chrono::steady_clock::now() - began;
    stopper.join();
    ASSERT_FALSE(response.has_value()) << delay.count();
    EXPECT_EQ(response.error().kind, http::Failure::Kind::cancelled) << response.error().message;
    EXPECT_THAT(response.error().message, HasSubstr("cancelled"));
    EXPECT_LT(took, delay + 900ms) << "the transfer waited for its own timer";
  }
}

// Whether every socket of this process connected to `port` (the client's end of a connection
// to the server there) is closed on exec; none found counts as false.
bool client_sockets_close_on_exec(int port) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
    sockaddr_in self{};
    size = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0) continue;
    if (ntohs(peer.sin_port) != port || ntohs(self.sin_port) == port) continue;
    ++found;
    if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return false;
  }
  return found > 0;
}

// A program started while a request runs (FFmpeg, the browser for a link) must not inherit the
// connection: it would hold it open after the transfer.
TEST_F(HttpClientTest, ItsSocketsAreClosedOnExec) {
  std::optional<bool> closed_on_exec;
  cloud.on("GET", "/look", [&](const testing::Received&, httplib::Response& response) {
    closed_on_exec = client_sockets_close_on_exec(cloud.port());
    testing::reply_json(response, 200, {{"ok", true}});
  });
  cloud.start();
  auto response = client.send({.method = "GET", .url = cloud.base() + "/look"});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  ASSERT_TRUE(closed_on_exec.has_value());
  EXPECT_TRUE(*closed_on_exec);
}

TEST_F(HttpClientTest, FileBodiesReportTheirProgressAndOtherBodiesDoNot) {
  const std::string content = random_bytes(8 * 1024 * 1024 + 5, 11);
  const fs::path path = home.root() / "progress.bin";
  testing::write_file(path, content);
  cloud.on("PUT", "/put", [](const testing::Received&, httplib::Response& response) { response.status = 200; });
  cloud.on("POST", "/meta", [](const testing::Received&, httplib::Response& response) { response.status = 200; });
  cloud.start();

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  std::vector<std::chrono::steady_clock::time_point> times;
  {
    http::ScopedUploadProgress progress([&](std::uint64_t sent, std::uint64_t total) {
      reports.emplace_back(sent, total);
      times.push_back(std::chrono::steady_clock::now());
    });
    auto meta = client.send({.method = "POST", .url = cloud.base() + "/meta", .body = http::BytesBody{"{}"}});
    ASSERT_TRUE(meta.has_value());
    EXPECT_TRUE(reports.empty()) << "a metadata body reported progress";
    auto file = http::FileBody::open(path);
    ASSERT_TRUE(file.has_value());
    auto put = client.send({.method = "PUT", .url = cloud.base() + "/put", .body = &*file});
    ASSERT_TRUE(put.has_value()) << put.error().message;
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{content.size()}, std::uint64_t{content.size()}));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GT(reports[i].first, reports[i - 1].first) << "report " << i;
    // Throttled: only the final report may follow the one before it closely.
    if (i + 1 < reports.size()) EXPECT_GE(times[i] - times[i - 1], 99ms) << "report " << i;
  }

  // Out of the scope nothing reports.
  reports.clear();
  auto file = http::FileBody::open(path);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(client.send({.method = "PUT", .url = cloud.base() + "/put", .body = &*file}).has_value());
  EXPECT_TRUE(reports.empty());
}

TEST_F(HttpClientTest, AFormsFilePartIsStreamedAfterItsFieldsAndReportsProgress) {
  const std::string content = random_bytes(5 * 1024 * 1024 + 9, 5);
  const fs::path path = home.root() / "shot.png";
  testing::write_file(path, content);
  cloud.on("POST", "/form",
           [](const testing::Received&, httplib::Response& response) { response.status = 200; });
  cloud.start();

  auto file = http::FileBody::open(path);
  ASSERT_TRUE(file.has_value());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  {
    http::ScopedUploadProgress progress(
        [&](std::uint64_t sent, std::uint64_t total) { reports.emplace_back(sent, total); });
    auto text_only =
        client.send({.method = "POST", .url = cloud.base() + "/form", .body = http::FormBody{{{"a", "1"}}}});
    ASSERT_TRUE(text_only.has_value()) << text_only.error().message;
    EXPECT_TRUE(reports.empty()) << "a form of text fields reported progress";
    http::FormBody form{
        {{"key", "k1"}, {"title", "a b"}},
        http::FormFile{
            .name = "upload", .filename = "shot.png", .content_type = "image/png", .file = &*file}};
    auto sent = client.send({.method = "POST", .url = cloud.base() + "/form", .body = std::move(form)});
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
  }

  const auto received = cloud.received();
  ASSERT_EQ(received.size(), 2u);
  const auto& parts = received[1].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "key");
  EXPECT_EQ(parts[0].content, "k1");
  EXPECT_EQ(parts[1].content, "a b");
  EXPECT_EQ(parts[2].name, "upload");
  EXPECT_EQ(parts[2].filename, "shot.png");
  EXPECT_EQ(parts[2].content_type, "image/png");
  EXPECT_TRUE(parts[2].content == content);
  ASSERT_FALSE(reports.empty());
  EXPECT_GT(reports.back().second, content.size());  // the whole form, fields and boundaries too
  EXPECT_EQ(reports.back().first, reports.back().second);
}

TEST_F(HttpClientTest, AFormsFileThatShrinksOrAStopEndsTheUpload) {
  const fs::path path = home.root() / "shot.png";
  testing::write_file(path, random_bytes(4 * 1024 * 1024, 9));
  cloud.on("POST", "/form",
           [](const testing::Received&, httplib::Response& response) { response.status = 200; });
  cloud.start();
  const auto form_of = [](http::FileBody& file) {
    return http::FormBody{
        {}, http::FormFile{.name = "f", .filename = "shot.png", .content_type = "", .file = &file}};
  };

  auto shrinking = http::FileBody::open(path);
  ASSERT_TRUE(shrinking.has_value());
  fs::resize_file(path, 1000);
  auto shrunk = client.send({.method = "POST", .url = cloud.base() + "/form", .body = form_of(*shrinking)});
  ASSERT_FALSE(shrunk.has_value());
  EXPECT_EQ(shrunk.error().kind, http::Failure::Kind::body_file) << shrunk.error().message;

  testing::write_file(path, random_bytes(16 * 1024 * 1024, 9));
  auto file = http::FileBody::open(path);
  ASSERT_TRUE(file.has_value());
  std::stop_source stop;
  cancel::Scope scope(stop.get_token());
  // The first report stops the transfer, as a quitting program would half-way through.
  http::ScopedUploadProgress progress([&](std::uint64_t, std::uint64_t) { stop.request_stop(); });
  auto stopped = client.send({.method = "POST", .url = cloud.base() + "/form", .body = form_of(*file)});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, http::Failure::Kind::cancelled) << stopped.error().message;
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndTheFinalAnswerIsDescribed) {
  cloud.on("GET", "/moved", [](const testing::Received&, httplib::Response& response) {
    response.set_header("X-Hop", "first");
    response.set_redirect("/here");
  });
  cloud.on("GET", "/here", [](const testing::Received&, httplib::Response& response) {
    response.set_header("X-Link", "https://i/1");
    testing::reply_text(response, 200, "arrived");
  });
  cloud.start();

  auto kept = client.send({.method = "GET", .url = cloud.base() + "/moved"});
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->url, cloud.base() + "/moved");

  auto followed = client.send({.method = "GET", .url = cloud.base() + "/moved", .follow_redirects = true});
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->url, cloud.base() + "/here");
  const auto header = [&](const std::string& name) {
    for (const auto& [key, value] : followed->headers) {
      if (key == name) return value;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(header("X-Link"), "https://i/1");
  EXPECT_EQ(header("X-Hop"), "(none)") << "the redirect's own headers are not the answer's";
}

}  // namespace
}  // namespace ravo
