/*
 * Streams the body of one HTTP GET into a file and hashes the same bytes on the way, so the digest
 * needs no second read of the file. download_to_file opens the target, sets up the curl handle and
 * blocks in curl_easy_perform, which calls back into write_to_file with the data and into
 * abort_when_stopped to learn of a stop request. A FileSink carries the descriptor, the digest and
 * the write-error flag between the transfer and its caller.
 */
#include "recording/file_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "text/digest.h"
#include "platform/process.h"
#include "api/curl_sockets.h"

namespace ravo::recording {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

void init_curl_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

Digest new_sha256() {
  Digest digest(EVP_MD_CTX_new());
  if (digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) digest.reset();
  return digest;
}

std::string hex_of(EVP_MD_CTX* digest) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Finalising ends the digest, so this can be called once per download, after the last chunk.
  // SHA-256 gives 32 bytes, hence 64 hex digits.
  EVP_DigestFinal_ex(digest, bytes, &size);
  return to_hex(bytes, size);
}

struct FileSink {
  int fd;
  EVP_MD_CTX* digest;
  bool write_failed = false;
};

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t bytes = size * count;
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 10000 of 16384 go out, the next round starts at data
  // + 10000 with 6384 left.
  while (done < bytes) {
    const ssize_t written = ::write(sink->fd, data + done, bytes - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Returning less than was offered makes curl end the transfer; the flag records that the
      // file, not the network, was the cause.
      sink->write_failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(written);
  }
  EVP_DigestUpdate(sink->digest, data, bytes);
  return bytes;
}

int abort_when_stopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

}  // namespace

std::expected<std::string, DownloadFailure> download_to_file(const std::string& url,
                                                             const std::filesystem::path& target,
                                                             const DownloadOptions& options) {
  init_curl_once();
  UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(DownloadFailure::create_file);
  Digest digest = new_sha256();
  Easy easy(curl_easy_init());
  if (!digest || !easy) return std::unexpected(DownloadFailure::transfer);

  CURL* handle = easy.get();
  FileSink sink{file.get(), digest.get()};
  http::open_sockets_closed_on_exec(handle);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  // Curl counts whole seconds here and takes 0 as no limit, so 60000 ms becomes 60, and 500 ms is
  // raised from 0 to 1.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(options.stall_timeout.count() / 1000)));
  // A 4xx or 5xx page must not end up in the archive file.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // Curl calls the progress callback only while NOPROGRESS is 0.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &options.stop);

  const CURLcode result = curl_easy_perform(handle);
  // Tested first, because a failed write also makes curl return an error and would otherwise be
  // told as a transfer failure.
  if (sink.write_failed) return std::unexpected(DownloadFailure::write_file);
  if (result != CURLE_OK) return std::unexpected(DownloadFailure::transfer);
  // Closed by hand because close can report a late write error; release gives up ownership, so the
  // descriptor is not closed twice.
  if (::close(file.release()) != 0) return std::unexpected(DownloadFailure::write_file);
  return hex_of(digest.get());
}

}  // namespace ravo::recording
