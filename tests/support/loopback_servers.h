// Real FTP and SSH servers on 127.0.0.1 for the upload tests, each in a folder of its own and
// ended with its object: pyftpdlib (optionally with TLS) and OpenSSH's sshd with a temporary
// host key. available() says whether the program is installed, so that a test can skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace ravo::testing {

struct FtpServerOptions {
  std::string user = "shot";
  std::string password = "secret";
  std::string perm = "elradfmw";  // pyftpdlib's permission letters; "elr" refuses uploads
  bool tls = false;               // AUTH TLS with a fresh self-signed certificate
  bool tls_required = false;      // with tls: nothing is served in the clear
  long read_limit = 0;            // bytes a second taken from uploads (0: no limit)
};

class FtpServer {
 public:
  static bool available();
  // Fails the test (and answers nullopt) when the server does not come up.
  static std::optional<FtpServer> start(const std::filesystem::path& dir,
                                        const FtpServerOptions& options = {});

  std::uint16_t port() const { return port_; }
  // The user's folder on the server.
  const std::filesystem::path& root() const { return root_; }
  // The certificate to trust when the server speaks TLS.
  const std::filesystem::path& certificate() const { return certificate_; }

 private:
  FtpServer(Process process, std::uint16_t port, std::filesystem::path root,
            std::filesystem::path certificate)
      : process_(std::move(process)),
        port_(port),
        root_(std::move(root)),
        certificate_(std::move(certificate)) {}
  Process process_;
  std::uint16_t port_;
  std::filesystem::path root_;
  std::filesystem::path certificate_;
};

struct SshServerOptions {
  bool read_only = false;  // the SFTP subsystem refuses every write
};

class SshServer {
 public:
  static bool available();
  // The current user may sign in with the key at `authorized_public_key` (a ".pub" file) and
  // with a password only if it has one.
  static std::optional<SshServer> start(const std::filesystem::path& dir,
                                        const std::filesystem::path& authorized_public_key,
                                        const SshServerOptions& options = {});

  std::uint16_t port() const { return port_; }
  // "ssh-ed25519 AAAA…" of the server's host key.
  const std::string& host_public_key() const { return host_public_key_; }
  // "SHA256:…" as ssh-keygen -l shows it.
  const std::string& host_key_fingerprint() const { return host_key_fingerprint_; }

 private:
  SshServer(Process process, std::uint16_t port, std::string host_public_key, std::string fingerprint)
      : process_(std::move(process)),
        port_(port),
        host_public_key_(std::move(host_public_key)),
        host_key_fingerprint_(std::move(fingerprint)) {}
  Process process_;
  std::uint16_t port_;
  std::string host_public_key_;
  std::string host_key_fingerprint_;
};

// Makes an ed25519 key pair without a passphrase at `private_key` (and `private_key`.pub);
// answers the public key's line.
std::string make_ssh_key(const std::filesystem::path& private_key);

// OpenSSH's own "SHA256:…" fingerprint of the public key file at `public_key`.
std::string ssh_fingerprint(const std::filesystem::path& public_key);

// The current user's login name.
std::string current_user();

}  // namespace ravo::testing
