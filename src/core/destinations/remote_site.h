// RemoteSite: the FTP/SFTP server form of the settings window (ftp_host, ftp_port,
// ftp_username, ftp_password, ftp_path, ftp_public_url, ftp_require_tls), and the addresses
// built from it: where a file is put and the link the user gets for it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "storage/app_settings.h"

namespace ravo {

enum class RemoteProtocol { ftp, sftp };

struct RemoteSite {
  RemoteProtocol protocol = RemoteProtocol::ftp;
  std::string host;
  std::uint16_t port = 21;
  std::string username;
  std::string password;  // a secret: never logged
  std::string path = "/";
  std::string public_url;
  bool require_tls = false;

  // Reads the form's keys; a missing or zero port is the protocol's own (21 or 22). The error
  // names what is missing or wrong, e.g. "FTP server is not set".
  static std::expected<RemoteSite, std::string> from_settings(const AppSettings& settings,
                                                              RemoteProtocol protocol);

  // "ftp://host:port/dir/" (sftp://…), each path segment URL-encoded, ending in "/". An IPv6
  // host is bracketed.
  std::string folder_url() const;
  // "ftp://host:port/" (sftp://…): the login folder.
  std::string root_url() const;
  // folder_url() + the URL-encoded name.
  std::string file_url(const std::string& name) const;
  // The user's link to an uploaded file: public_url + the URL-encoded name, or file_url(name)
  // when no public address is set.
  std::string link_for(const std::string& name) const;
  // The folder as an absolute path on the server, "/dir/" (for server-side commands).
  std::string folder_path() const;
};

}  // namespace ravo
