// An SFTP server as a destination: the password, or without one the user's SSH agent and keys
// (~/.ssh/id_ed25519, id_ecdsa, id_rsa, in that order). The server's host key must be in
// ~/.ssh/known_hosts (ssh_host_keys.h). The folder is an absolute path on the server, as
// sftp:// addresses are.
#pragma once

#include "app/ui_texts.h"
#include "destinations/destination.h"
#include "destinations/remote_site.h"

namespace ravo {

class SftpDestination final : public Destination {
 public:
  // `language`: the user's, for the host key refusals.
  SftpDestination(RemoteSite site, UiLanguage language) : site_(std::move(site)), language_(language) {}

  std::string name() const override { return "sftp"; }
  std::expected<UploadedFile, std::string> upload(const std::filesystem::path& file,
                                                  const http::UploadProgress& progress) const override;

 private:
  RemoteSite site_;
  UiLanguage language_;
};

}  // namespace ravo
