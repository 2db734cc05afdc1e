// An FTP server as a destination: TLS whenever the server offers it (required with
// ftp_require_tls), passive mode, missing folders created, the file stored under its local
// name. A failed upload deletes what it left on the server.
#pragma once

#include "destinations/destination.h"
#include "destinations/remote_site.h"

namespace ravo {

class FtpDestination final : public Destination {
 public:
  // `ca_file`, when not empty, is a PEM bundle trusted besides the system's CAs.
  FtpDestination(RemoteSite site, std::string ca_file)
      : site_(std::move(site)), ca_file_(std::move(ca_file)) {}

  std::string name() const override { return "ftp"; }
  std::expected<UploadedFile, std::string> upload(const std::filesystem::path& file,
                                                  const http::UploadProgress& progress) const override;

 private:
  RemoteSite site_;
  std::string ca_file_;
};

}  // namespace ravo
