#include "loopback_servers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_home.h"

namespace ravo::testing {
namespace fs = std::filesystem;
namespace {

const char* kSshd = "/usr/sbin/sshd";

// Debian's python3-pyftpdlib belongs to the system's Python, which may not be the first on PATH.
std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

bool run_quietly(const std::string& program, const std::vector<std::string>& args) {
  auto result = run_process(program, args);
  if (!result) {
    ADD_FAILURE() << program << ": " << result.error();
    return false;
  }
  if (!result->status.success()) ADD_FAILURE() << program << " failed: " << result->err;
  return result->status.success();
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool FtpServer::available() {
  auto probe = run_process(python(), {"-c", "import pyftpdlib, OpenSSL"});
  return probe && probe->status.success();
}

std::optional<FtpServer> FtpServer::start(const fs::path& dir, const FtpServerOptions& options) {
  const fs::path root = dir / "ftp-root";
  fs::create_directories(root);
  std::vector<std::string> args = {std::string(RAVO_TEST_SUPPORT_DIR) + "/ftp_server.py",
                                   "--root",
                                   root.string(),
                                   "--user",
                                   options.user,
                                   "--password",
                                   options.password,
                                   "--perm",
                                   options.perm};
  fs::path certificate;
  if (options.tls) {
    certificate = dir / "ftp-cert.pem";
    const fs::path key = dir / "ftp-key.pem";
    if (!run_quietly("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                 key.string(), "-out", certificate.string()})) {
      return std::nullopt;
    }
    const fs::path both = dir / "ftp-server.pem";
    write_file(both, read_file(certificate) + read_file(key));
    args.insert(args.end(), {"--cert", both.string()});
    if (options.tls_required) args.push_back("--tls-required");
  }
  if (options.read_limit > 0) args.insert(args.end(), {"--read-limit", std::to_string(options.read_limit)});
  auto process = Process::start(python(), args,
                                {.out = Stdio::pipe, .err = Stdio::inherit, .parent_death_signal = SIGKILL});
  if (!process) {
    ADD_FAILURE() << "FTP server: " << process.error();
    return std::nullopt;
  }
  const std::string line = read_line(process->stdout_fd(), std::chrono::seconds(20));
  int port = 0;
  std::istringstream(line) >> port;
  if (port <= 0) {
    ADD_FAILURE() << "FTP server did not start: '" << line << "'";
    return std::nullopt;
  }
  return FtpServer(std::move(*process), static_cast<std::uint16_t>(port), root, certificate);
}

bool SshServer::available() {
  return ::access(kSshd, X_OK) == 0 && find_executable("ssh-keygen").has_value();
}

std::optional<SshServer> SshServer::start(const fs::path& dir, const fs::path& authorized_public_key,
                                          const SshServerOptions& options) {
  fs::create_directories(dir);
  const fs::path host_key = dir / "ssh_host_ed25519_key";
  const std::string host_public = make_ssh_key(host_key);
  if (host_public.empty()) return std::nullopt;
  const fs::path authorized = dir / "authorized_keys";
  write_file(authorized, read_file(authorized_public_key));
  fs::permissions(authorized, fs::perms::owner_read | fs::perms::owner_write);
  // sshd started by root separates privileges through this folder.
  if (::geteuid() == 0) {
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
  }
  const std::uint16_t port = free_port();
  const fs::path config = dir / "sshd_config";
  write_file(config,
             "ListenAddress 127.0.0.1\n"
             "Port " +
                 std::to_string(port) +
                 "\n"
                 "HostKey " +
                 host_key.string() +
                 "\n"
                 "PidFile none\n"
                 "AuthorizedKeysFile " +
                 authorized.string() +
                 "\n"
                 "StrictModes no\n"
                 "UsePAM no\n"
                 "PasswordAuthentication yes\n"
                 "KbdInteractiveAuthentication no\n"
                 "PermitRootLogin yes\n"
                 "MaxAuthTries 10\n"
                 "LogLevel ERROR\n"
                 "Subsystem sftp internal-sftp" +
                 std::string(options.read_only ? " -R" : "") + "\n");
  auto process =
      Process::start(kSshd, {"-D", "-e", "-f", config.string()},
                     {.out = Stdio::inherit, .err = Stdio::inherit, .parent_death_signal = SIGKILL});
  if (!process) {
    ADD_FAILURE() << "sshd: " << process.error();
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts_connections(port)) {
    if (process->try_wait() || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "sshd did not start on port " << port;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return SshServer(std::move(*process), port, host_public, ssh_fingerprint(host_key.string() + ".pub"));
}

std::string make_ssh_key(const fs::path& private_key) {
  fs::create_directories(private_key.parent_path());
  if (!run_quietly("ssh-keygen",
                   {"-q", "-t", "ed25519", "-N", "", "-C", "ravo-test", "-f", private_key.string()})) {
    return {};
  }
  std::string line = read_file(fs::path(private_key.string() + ".pub"));
  // "type base64 comment": the comment is no part of the key.
  std::istringstream words(line);
  std::string type, blob;
  words >> type >> blob;
  return type + " " + blob;
}

std::string ssh_fingerprint(const fs::path& public_key) {
  auto listed = run_process("ssh-keygen", {"-l", "-E", "sha256", "-f", public_key.string()});
  if (!listed || !listed->status.success()) {
    ADD_FAILURE() << "ssh-keygen -l failed for " << public_key;
    return {};
  }
  // "256 SHA256:… comment (ED25519)"
  std::istringstream words(listed->out);
  std::string bits, print;
  words >> bits >> print;
  return print;
}

std::string current_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

}  // namespace ravo::testing
