#include "destinations/ftp_destination.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stop_token>

#include "destinations/destination_choice.h"
#include "dispatch/cancellation.h"
#include "loopback_servers.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using testing::FtpServer;
using testing::FtpServerOptions;

class FtpDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FtpServer::available()) GTEST_SKIP() << "pyftpdlib is not installed (scripts/setup installs it)";
    capture = home.root() / "Снимок 2026-01-02 в 10.00.00.png";
    testing::write_file(capture, std::string(300 * 1024, 'x') + "end");
  }

  // The settings window's FTP form for `server`, with `extra` keys over it.
  AppConfig config_for(const FtpServer& server, const Json& extra = Json::object()) {
    AppConfig config;
    config.settings.storage_type = "ftp";
    config.settings.ui_keys = {{"ftp_host", "127.0.0.1"},   {"ftp_port", server.port()},
                               {"ftp_username", "shot"},    {"ftp_password", "secret"},
                               {"ftp_path", "/shots/2026"}, {"ftp_public_url", ""}};
    config.settings.ui_keys.update(extra);
    return config;
  }

  std::expected<UploadedFile, std::string> upload(const FtpServer& server, const Json& extra = Json::object(),
                                                  const http::UploadProgress& progress = {}) {
    ProgramConfig program;
    program.ca_file = server.certificate().string();
    auto destination = destination_for(config_for(server, extra), program);
    if (!destination) return std::unexpected(destination.error());
    EXPECT_EQ((*destination)->name(), "ftp");
    return (*destination)->upload(capture, progress);
  }

  testing::TempHome home;
  fs::path capture;
};

struct TlsCase {
  const char* label;
  bool server_tls;
  bool server_requires_tls;
  bool require_tls;  // the form's "Только с шифрованием (FTPS)"
  bool uploads;
};

class FtpTlsTest : public FtpDestinationTest, public ::testing::WithParamInterface<TlsCase> {};

// Whatever the server offers, the file lands whole under its own name in the form's folder,
// created on the way, and the link is the ftp:// address; only a server without TLS facing the
// FTPS box is refused, before any byte goes out.
TEST_P(FtpTlsTest, UploadsWithTlsWhenOfferedAndOnlyWithTlsWhenRequired) {
  const TlsCase& row = GetParam();
  auto server = FtpServer::start(home.root() / "server",
                                 {.tls = row.server_tls, .tls_required = row.server_requires_tls});
  ASSERT_TRUE(server);
  auto uploaded = upload(*server, {{"ftp_require_tls", row.require_tls}});
  const fs::path stored = server->root() / "shots" / "2026" / capture.filename();
  if (row.uploads) {
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ(uploaded->link,
              "ftp://127.0.0.1:" + std::to_string(server->port()) +
                  "/shots/2026/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%202026-01-02%20%D0%B2%2010.00.00.png");
    EXPECT_FALSE(uploaded->deletion_link);
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(testing::read_file(stored), testing::read_file(capture));
  } else {
    ASSERT_FALSE(uploaded);
    EXPECT_TRUE(uploaded.error().starts_with("FTP upload failed: ")) << uploaded.error();
    EXPECT_FALSE(fs::exists(stored));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsTest,
                         ::testing::Values(TlsCase{"plain", false, false, false, true},
                                           TlsCase{"plain_but_tls_required", false, false, true, false},
                                           TlsCase{"tls_offered", true, false, false, true},
                                           TlsCase{"tls_offered_and_required", true, false, true, true},
                                           TlsCase{"server_speaks_only_tls", true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FtpDestinationTest, ThePublicAddressMakesTheLink) {
  auto server = FtpServer::start(home.root() / "server");
  ASSERT_TRUE(server);
  auto uploaded = upload(*server, {{"ftp_public_url", "https://example.com/shots"}});
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(
      uploaded->link,
      "https://example.com/shots/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%202026-01-02%20%D0%B2%2010.00.00.png");
}

struct FailureCase {
  const char* label;
  FtpServerOptions server;
  Json form;
  const char* error_start;
};

class FtpFailureTest : public FtpDestinationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FtpFailureTest, FailsWithTheReasonAndLeavesNothing) {
  const FailureCase& row = GetParam();
  auto server = FtpServer::start(home.root() / "server", row.server);
  ASSERT_TRUE(server);
  auto uploaded = upload(*server, row.form);
  ASSERT_FALSE(uploaded) << uploaded->link;
  EXPECT_TRUE(uploaded.error().starts_with(row.error_start)) << uploaded.error();
  EXPECT_FALSE(fs::exists(server->root() / "shots" / "2026" / capture.filename()));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpFailureTest,
    ::testing::Values(FailureCase{"wrong_password", {}, {{"ftp_password", "guess"}}, "FTP login failed: "},
                      FailureCase{"unknown_user", {}, {{"ftp_username", "nobody"}}, "FTP login failed: "},
                      FailureCase{
                          "server_refuses_writes", {.perm = "elr"}, Json::object(), "FTP upload failed: "},
                      FailureCase{"nothing_listens", {}, {{"ftp_port", 1}}, "FTP upload failed: "}),
    [](const auto& info) { return std::string(info.param.label); });

// A throttled server keeps the upload going long enough to be stopped in the middle: the
// answer says so, and the half-written file is deleted from the server.
TEST_F(FtpDestinationTest, AStoppedUploadRemovesItsPartialFile) {
  testing::write_file(capture, std::string(4 * 1024 * 1024, 'y'));
  auto server = FtpServer::start(home.root() / "server", {.read_limit = 256 * 1024});
  ASSERT_TRUE(server);
  std::stop_source stop;
  cancel::Scope scope(stop.get_token());
  std::atomic<std::uint64_t> reported = 0;
  auto uploaded = upload(*server, Json::object(), [&](std::uint64_t sent, std::uint64_t) {
    reported = sent;
    if (sent > 0) stop.request_stop();
  });
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error(), "FTP upload failed: Upload cancelled");
  EXPECT_GT(reported.load(), 0u);
  EXPECT_TRUE(fs::is_directory(server->root() / "shots" / "2026"));
  EXPECT_FALSE(fs::exists(server->root() / "shots" / "2026" / capture.filename()));
}

TEST_F(FtpDestinationTest, ProgressEndsAtTheFileSize) {
  auto server = FtpServer::start(home.root() / "server");
  ASSERT_TRUE(server);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto uploaded = upload(*server, Json::object(),
                         [&](std::uint64_t sent, std::uint64_t total) { reports.emplace_back(sent, total); });
  ASSERT_TRUE(uploaded) << uploaded.error();
  ASSERT_FALSE(reports.empty());
  const auto size = fs::file_size(capture);
  EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
}

}  // namespace
}  // namespace ravo
