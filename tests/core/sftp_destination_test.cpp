#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <thread>

#include "command_runner.h"
#include "describe.h"
#include "destinations/destination_choice.h"
#include "destinations/ssh_host_keys.h"
#include "dispatch/cancellation.h"
#include "loopback_servers.h"
#include "platform/process.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using testing::SshServer;

// A real sshd on loopback with a fresh host key; the user signs in with a key made for the
// test in the temporary HOME's ~/.ssh, as a user without a password in the form would.
class SftpDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SshServer::available())
      GTEST_SKIP() << "sshd is not installed (scripts/setup installs openssh-server)";
    ::unsetenv("SSH_AUTH_SOCK");
    user_key = home.root() / ".ssh" / "id_ed25519";
    ASSERT_FALSE(testing::make_ssh_key(user_key).empty());
    capture = home.root() / "Запись экрана 1.mp4";
    testing::write_file(capture, std::string(200 * 1024, 'v'));
    target = home.root() / "srv" / "shots";
  }

  std::optional<SshServer> start_server(const testing::SshServerOptions& options = {}) {
    return SshServer::start(home.root() / "sshd", fs::path(user_key.string() + ".pub"), options);
  }

  void know(const SshServer& server, const std::string& public_key) {
    testing::write_file(ssh::known_hosts_path(),
                        "[127.0.0.1]:" + std::to_string(server.port()) + " " + public_key + "\n");
  }

  std::expected<UploadedFile, std::string> upload(const SshServer& server, const Json& extra = Json::object(),
                                                  const http::UploadProgress& progress = {}) {
    AppConfig config;
    config.settings.storage_type = "sftp";
    config.settings.ui_keys = {
        {"ftp_host", "127.0.0.1"}, {"ftp_port", server.port()},   {"ftp_username", testing::current_user()},
        {"ftp_password", ""},      {"ftp_path", target.string()}, {"ftp_public_url", ""}};
    config.settings.ui_keys.update(extra);
    ProgramConfig program;
    auto destination = destination_for(config, program);
    if (!destination) return std::unexpected(destination.error());
    EXPECT_EQ((*destination)->name(), "sftp");
    return (*destination)->upload(capture, progress);
  }

  // What OpenSSH itself finds in known_hosts for the server.
  bool openssh_knows(const SshServer& server) {
    auto found = run_process("ssh-keygen", {"-F", "[127.0.0.1]:" + std::to_string(server.port()), "-f",
                                            ssh::known_hosts_path().string()});
    return found && found->status.success() && found->out.find(server.host_public_key()) != std::string::npos;
  }

  testing::TempHome home;
  fs::path user_key;
  fs::path capture;
  fs::path target;
};

TEST_F(SftpDestinationTest, AKnownServerTakesTheFileWithTheUsersKey) {
  auto server = start_server();
  ASSERT_TRUE(server);
  know(*server, server->host_public_key());
  auto uploaded = upload(*server);
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(uploaded->link,
            "sftp://127.0.0.1:" + std::to_string(server->port()) + target.string() +
                "/%D0%97%D0%B0%D0%BF%D0%B8%D1%81%D1%8C%20%D1%8D%D0%BA%D1%80%D0%B0%D0%BD%D0%B0%201.mp4");
  EXPECT_EQ(testing::read_file(target / capture.filename()), testing::read_file(capture));
}

TEST_F(SftpDestinationTest, ProgressIsReportedAndAStoppedUploadLeavesNoPartialFile) {
  auto server = start_server();
  ASSERT_TRUE(server);
  know(*server, server->host_public_key());
  std::vector<std::uint64_t> sent;
  auto uploaded = upload(*server, Json::object(), [&](std::uint64_t bytes, std::uint64_t total) {
    EXPECT_EQ(total, fs::file_size(capture));
    sent.push_back(bytes);
  });
  ASSERT_TRUE(uploaded) << uploaded.error();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), fs::file_size(capture));

  fs::remove(target / capture.filename());
  testing::write_file(capture, std::string(64 * 1024 * 1024, 's'));
  std::stop_source stop;
  cancel::Scope scope(stop.get_token());
  auto stopped = upload(*server, Json::object(), [&](std::uint64_t bytes, std::uint64_t) {
    if (bytes > 0) stop.request_stop();
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "SFTP upload failed: Upload cancelled");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(target / capture.filename()));
}

// Without a password and without key files, the user's SSH agent signs in; with neither the
// upload fails before it connects, saying what is missing.
TEST_F(SftpDestinationTest, TheAgentSignsInWhenNoKeyFileIsThere) {
  const fs::path agent_key = home.root() / "agent" / "id_ed25519";
  ASSERT_FALSE(testing::make_ssh_key(agent_key).empty());
  auto server = SshServer::start(home.root() / "sshd", fs::path(agent_key.string() + ".pub"));
  ASSERT_TRUE(server);
  know(*server, server->host_public_key());
  fs::remove(user_key);
  fs::remove(fs::path(user_key.string() + ".pub"));

  auto without = upload(*server);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "SFTP login failed: no password, SSH agent or key in ~/.ssh");

  const fs::path socket = home.root() / "agent.sock";
  auto agent = Process::start("ssh-agent", {"-D", "-a", socket.string()},
                              {.out = Stdio::null, .err = Stdio::inherit, .parent_death_signal = SIGKILL});
  ASSERT_TRUE(agent) << agent.error();
  for (int i = 0; i < 200 && !fs::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  auto added = run_process("ssh-add", {"-q", agent_key.string()});
  ASSERT_TRUE(added && added->status.success()) << (added ? added->err : added.error());

  auto uploaded = upload(*server);
  ::unsetenv("SSH_AUTH_SOCK");
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(testing::read_file(target / capture.filename()), testing::read_file(capture));
}

enum class KnownHosts { none, other_port, other_key };

struct HostKeyCase {
  const char* label;
  KnownHosts known;
  ssh::HostKeyState state;
  bool changed_message;
};

class SftpHostKeyTest : public SftpDestinationTest, public ::testing::WithParamInterface<HostKeyCase> {};

// A key the user has not trusted never lets a byte through, and the probe the form uses tells
// the same story with OpenSSH's own fingerprint.
TEST_P(SftpHostKeyTest, AServerWhoseKeyIsNotKnownIsRefused) {
  const HostKeyCase& row = GetParam();
  auto server = start_server();
  ASSERT_TRUE(server);
  if (row.known == KnownHosts::other_port) {
    testing::write_file(ssh::known_hosts_path(), "[127.0.0.1]:1 " + server->host_public_key() + "\n");
  } else if (row.known == KnownHosts::other_key) {
    know(*server, testing::make_ssh_key(home.root() / "other" / "key"));
  }
  const std::string message = row.changed_message
                                  ? "Ключ сервера 127.0.0.1 изменился"
                                  : "Неизвестный ключ сервера 127.0.0.1: " + server->host_key_fingerprint();
  auto uploaded = upload(*server);
  ASSERT_FALSE(uploaded) << uploaded->link;
  EXPECT_EQ(uploaded.error(), message);
  EXPECT_FALSE(fs::exists(target / capture.filename()));

  auto probed = ssh::probe("127.0.0.1", server->port());
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(probed->state, row.state);
  EXPECT_EQ("SHA256:" + probed->fingerprint, server->host_key_fingerprint());
}

INSTANTIATE_TEST_SUITE_P(
    KnownHosts, SftpHostKeyTest,
    ::testing::Values(HostKeyCase{"no_file", KnownHosts::none, ssh::HostKeyState::unknown, false},
                      HostKeyCase{"same_key_other_port", KnownHosts::other_port, ssh::HostKeyState::unknown,
                                  false},
                      HostKeyCase{"another_key", KnownHosts::other_key, ssh::HostKeyState::changed, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SftpDestinationTest, TrustingTheShownKeyAddsItAndUploadsThenGoThrough) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const fs::path ssh_dir = ssh::known_hosts_path().parent_path();
  // Another entry without a final line break stays whole.
  testing::write_file(
      ssh::known_hosts_path(),
      "example.org ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");

  auto wrong = ssh::trust("127.0.0.1", server->port(), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                          UiLanguage::ru);
  EXPECT_FALSE(wrong);
  EXPECT_FALSE(openssh_knows(*server));

  auto trusted = ssh::trust("127.0.0.1", server->port(), server->host_key_fingerprint(), UiLanguage::ru);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_TRUE(openssh_knows(*server));
  auto other = run_process("ssh-keygen", {"-F", "example.org", "-f", ssh::known_hosts_path().string()});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->status.success()) << testing::read_file(ssh::known_hosts_path());

  auto probed = ssh::probe("127.0.0.1", server->port());
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->state, ssh::HostKeyState::known);
  auto uploaded = upload(*server);
  EXPECT_TRUE(uploaded) << uploaded.error();
}

TEST_F(SftpDestinationTest, AChangedKeyIsNeverTrusted) {
  auto server = start_server();
  ASSERT_TRUE(server);
  know(*server, testing::make_ssh_key(home.root() / "other" / "key"));
  const std::string before = testing::read_file(ssh::known_hosts_path());
  auto trusted = ssh::trust("127.0.0.1", server->port(), server->host_key_fingerprint(), UiLanguage::ru);
  ASSERT_FALSE(trusted);
  EXPECT_EQ(trusted.error(), "Ключ сервера 127.0.0.1 изменился");
  EXPECT_EQ(testing::read_file(ssh::known_hosts_path()), before);
}

// The SFTP form's two commands, as a page calls them: what the server shows, then trusting it.
TEST_F(SftpDestinationTest, TheFormAsksForTheKeyAndTrustsIt) {
  auto server = start_server();
  ASSERT_TRUE(server);
  testing::CommandRunner runner;
  const Json where = {{"host", "127.0.0.1"}, {"port", server->port()}};
  auto shown = runner.call("sftp_host_key", where);
  ASSERT_TRUE(shown) << testing::describe(shown);
  EXPECT_EQ(*shown, Json({{"state", "unknown"}, {"fingerprint", server->host_key_fingerprint()}}));

  Json trust = where;
  trust["fingerprint"] = server->host_key_fingerprint();
  auto trusted = runner.call("trust_sftp_host_key", trust);
  ASSERT_TRUE(trusted) << testing::describe(trusted);
  auto again = runner.call("sftp_host_key", where);
  ASSERT_TRUE(again) << testing::describe(again);
  EXPECT_EQ((*again)["state"], "known");

  auto bad_port = runner.call("sftp_host_key", {{"host", "127.0.0.1"}, {"port", 70000}});
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error(), "Invalid port: 70000");
}

struct RefusalCase {
  const char* label;
  testing::SshServerOptions server;
  Json form;
  const char* error_start;
};

class SftpRefusalTest : public SftpDestinationTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SftpRefusalTest, FailsWithTheReasonAndNoFile) {
  const RefusalCase& row = GetParam();
  auto server = start_server(row.server);
  ASSERT_TRUE(server);
  know(*server, server->host_public_key());
  auto uploaded = upload(*server, row.form);
  ASSERT_FALSE(uploaded) << uploaded->link;
  EXPECT_TRUE(uploaded.error().starts_with(row.error_start)) << uploaded.error();
  EXPECT_FALSE(fs::exists(target / capture.filename()));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SftpRefusalTest,
    ::testing::Values(
        RefusalCase{"wrong_password", {}, {{"ftp_password", "not-the-password"}}, "SFTP login failed: "},
        RefusalCase{"read_only_server", {.read_only = true}, Json::object(), "SFTP upload failed: "}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ravo
