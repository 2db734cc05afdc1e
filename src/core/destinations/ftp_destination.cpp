#include "destinations/ftp_destination.h"

#include <curl/curl.h>

#include "app/logger.h"
#include "destinations/remote_transfer.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::destinations::ftp"); }

}  // namespace

std::expected<UploadedFile, std::string> FtpDestination::upload(const std::filesystem::path& file,
                                                                const http::UploadProgress& progress) const {
  const std::string name = file.filename().string();
  const RemoteSite& site = site_;
  const std::string& ca_file = ca_file_;
  auto configure = [&site, &ca_file](CURL* handle) {
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_FTP));
#endif
    curl_easy_setopt(handle, CURLOPT_USERNAME, site.username.empty() ? "anonymous" : site.username.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, site.password.c_str());
    curl_easy_setopt(handle, CURLOPT_USE_SSL,
                     static_cast<long>(site.require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(handle, CURLOPT_FTPPORT, nullptr);  // passive
    curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  };
  auto put = remote::put_file(site.file_url(name), file, configure, progress);
  if (!put) {
    logger()->error("FTP upload to {} failed: {}", site.folder_url(), put.error().message);
    if (put.error().started) {
      // Server commands run in the login folder, before any change of folder: the path is
      // relative to it, as the upload's was.
      const std::string path = site.folder_path().substr(1) + name;
      const bool removed =
          remote::run_commands(site.root_url(), {"DELE " + path}, configure, std::chrono::seconds(10));
      logger()->info("Partial file {} {}", name,
                     removed ? "removed from the server" : "could not be removed");
    }
    if (put.error().kind == remote::TransferFailure::Kind::login) {
      return std::unexpected("FTP login failed: " + put.error().message);
    }
    return std::unexpected("FTP upload failed: " + put.error().message);
  }
  return UploadedFile{.link = site.link_for(name), .deletion_link = std::nullopt};
}

}  // namespace ravo
