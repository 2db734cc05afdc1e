#include "destinations/remote_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stop_token>

#include "api/curl_sockets.h"
#include "api/file_body_reader.h"
#include "dispatch/cancellation.h"

namespace ravo::remote {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Same reasoning as the HTTP client's: 2 MiB reads keep a large upload at the speed of the
// link rather than of the callbacks.
constexpr long kUploadBufferBytes = 2L * 1024 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

struct Reader {
  http::FileBodyReader file;
  bool started = false;
};

std::size_t read_chunk(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<Reader*>(user);
  // libcurl asks for the body only once the server took the store command.
  reader->started = true;
  return http::read_file_body(buffer, size, count, &reader->file);
}

struct Progress {
  std::stop_token stop;
  const http::UploadProgress* upload;
  std::chrono::steady_clock::time_point last_report{};
  curl_off_t last_sent = -1;
  curl_off_t total;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t upload_now) {
  auto* progress = static_cast<Progress*>(user);
  if (progress->stop.stop_requested()) return 1;
  // SFTP announces no upload total to libcurl: the file's size is the total.
  if (*progress->upload && progress->total > 0 && upload_now != progress->last_sent) {
    const auto now = std::chrono::steady_clock::now();
    if (upload_now >= progress->total || now - progress->last_report >= kProgressInterval) {
      progress->last_report = now;
      progress->last_sent = upload_now;
      (*progress->upload)(static_cast<std::uint64_t>(upload_now),
                          static_cast<std::uint64_t>(progress->total));
    }
  }
  return 0;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool is_login_failure(CURLcode code) { return code == CURLE_LOGIN_DENIED; }

}  // namespace

std::expected<void, TransferFailure> put_file(const std::string& url, const std::filesystem::path& file,
                                              const Configure& configure,
                                              const http::UploadProgress& progress) {
  auto body = http::FileBody::open(file);
  if (!body) return std::unexpected(TransferFailure{TransferFailure::Kind::file, body.error()});
  http::CuttableSockets sockets;
  Progress watch{
      .stop = cancel::current(), .upload = &progress, .total = static_cast<curl_off_t>(body->size())};
  Reader reader{.file = {.fd = body->descriptor(), .remaining = body->size()}};
  http::init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy)
    return std::unexpected(TransferFailure{TransferFailure::Kind::other, "Failed to create a transfer"});
  CURL* handle = easy.get();
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->size()));
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_chunk);
  curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // A server that stops taking bytes for a minute is as good as gone.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  http::open_sockets_closed_on_exec(handle);
  sockets.watch(handle);
  configure(handle);

  auto cancelled = [&] {
    return TransferFailure{TransferFailure::Kind::cancelled, "Upload cancelled", reader.started};
  };
  if (watch.stop.stop_requested()) return std::unexpected(cancelled());
  CURLcode code;
  {
    std::stop_callback cut(watch.stop, [&sockets] { sockets.cut_all(); });
    code = curl_easy_perform(handle);
  }
  if (code == CURLE_OK) return {};
  if (watch.stop.stop_requested()) return std::unexpected(cancelled());
  if (reader.file.error != 0) {
    return std::unexpected(
        TransferFailure{TransferFailure::Kind::file,
                        std::string(std::strerror(reader.file.error)) + ": " + file.string(), true});
  }
  if (reader.file.ended_early) {
    return std::unexpected(TransferFailure{
        TransferFailure::Kind::file, "File became shorter while it was being sent: " + file.string(), true});
  }
  const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  return std::unexpected(
      TransferFailure{is_login_failure(code) ? TransferFailure::Kind::login : TransferFailure::Kind::other,
                      detail, reader.started});
}

bool run_commands(const std::string& folder_url, const std::vector<std::string>& commands,
                  const Configure& configure, std::chrono::milliseconds timeout) {
  http::init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy) return false;
  CURL* handle = easy.get();
  List list;
  for (const std::string& command : commands) {
    curl_slist* head = curl_slist_append(list.get(), command.c_str());
    if (head == nullptr) return false;
    if (head != list.get()) {
      (void)list.release();
      list.reset(head);
    }
  }
  curl_easy_setopt(handle, CURLOPT_URL, folder_url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_QUOTE, list.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  http::open_sockets_closed_on_exec(handle);
  configure(handle);
  return curl_easy_perform(handle) == CURLE_OK;
}

}  // namespace ravo::remote
