#include "api/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include "api/curl_sockets.h"
#include "api/file_body_reader.h"
#include "dispatch/cancellation.h"

namespace ravo::http {
namespace {

thread_local UploadProgress t_upload_progress;

// A streamed file goes out in reads of this size, libcurl's largest upload buffer, instead of
// its default 64 KiB: 32 times fewer reads, callbacks and sends per file. Over loopback this
// took 512 MiB from on a par with `curl -T` to well ahead of it (bench/upload), for 2 MiB of
// memory per upload.
constexpr long kUploadBufferBytes = 2L * 1024 * 1024;

// Progress reports of a file body at most this often; the last one always goes.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

struct Progress {
  std::stop_token stop;
  UploadProgress upload;  // empty unless a file body is sent under a ScopedUploadProgress
  std::chrono::steady_clock::time_point last_report{};
  curl_off_t last_sent = -1;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
  auto* progress = static_cast<Progress*>(user);
  if (progress->stop.stop_requested()) return 1;  // aborts the transfer
  if (progress->upload && upload_total > 0 && upload_now != progress->last_sent) {
    const auto now = std::chrono::steady_clock::now();
    if (upload_now == upload_total || now - progress->last_report >= kProgressInterval) {
      progress->last_report = now;
      progress->last_sent = upload_now;
      progress->upload(static_cast<std::uint64_t>(upload_now), static_cast<std::uint64_t>(upload_total));
    }
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

struct Sink {
  std::string body;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > Client::kMaxResponseBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

// The final answer's headers: a status line starts a new answer (after a redirect or an
// interim "100 Continue"), so the list holds the last one only.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return bytes;
}

// A form's file part, read with pread at libcurl's own offset: libcurl may rewind a part (to
// resend it after an authentication answer), which the seek callback below allows.
struct PartReader {
  int fd;
  std::uint64_t size;
  std::uint64_t offset = 0;
  int error = 0;
  bool ended_early = false;
};

std::size_t read_form_file(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<PartReader*>(user);
  if (reader->offset >= reader->size) return 0;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(size * count, reader->size - reader->offset));
  ssize_t got;
  do {
    got = ::pread(reader->fd, buffer, wanted, static_cast<off_t>(reader->offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    reader->error = errno;
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    reader->ended_early = true;
    return CURL_READFUNC_ABORT;
  }
  reader->offset += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

int seek_form_file(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > reader->size) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader->offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

Failure transport(const Request& request, const std::string& detail) {
  return {Failure::Kind::transport, "Request to " + request.url + " failed: " + detail};
}

}  // namespace

std::expected<FileBody, std::string> FileBody::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO cannot hold the open until something writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(error)) + ": " + path.string());
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(std::strerror(EISDIR)) + ": " + path.string());
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected("Not a regular file: " + path.string());
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return FileBody(fd, static_cast<std::uint64_t>(info.st_size), path);
}

FileBody::FileBody(FileBody&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

FileBody& FileBody::operator=(FileBody&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

ScopedUploadProgress::ScopedUploadProgress(UploadProgress progress)
    : previous_(std::exchange(t_upload_progress, std::move(progress))) {}

ScopedUploadProgress::~ScopedUploadProgress() { t_upload_progress = std::move(previous_); }

Client::Client(std::chrono::milliseconds timeout, std::string ca_file)
    : timeout_(timeout), ca_file_(std::move(ca_file)) {
  init_curl_once();
}

std::expected<Response, Failure> Client::send(const Request& request) const {
  // Before the handle: libcurl closes its sockets through these when the handle goes.
  CuttableSockets sockets;
  const auto* form_body = std::get_if<FormBody>(&request.body);
  const bool streams_file = std::holds_alternative<FileBody*>(request.body) ||
                            (form_body != nullptr && form_body->file && form_body->file->file != nullptr);
  Progress progress{.stop = cancel::current(), .upload = streams_file ? t_upload_progress : UploadProgress{}};
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Failure{Failure::Kind::transport, "Failed to create HTTP client"});
  CURL* handle = easy.get();

  char error_text[CURL_ERROR_SIZE] = {0};
  Sink sink;
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Replaces only the bundle file: builds that also have a CA directory (Debian's
  // /etc/ssl/certs) keep trusting the system's CAs through it.
  if (!ca_file_.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  std::vector<std::pair<std::string, std::string>> response_headers;
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response_headers);
  if (request.follow_redirects) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  }

  HeaderList headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) return false;
    // Appending returns the existing head except for the first line.
    if (head != headers.get()) {
      (void)headers.release();
      headers.reset(head);
    }
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // A line break in a value would start a header (or a body) nobody asked for.
    if (has_line_break(name) || has_line_break(value)) {
      return std::unexpected(transport(request, "invalid value for header " + name));
    }
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected(transport(request, "out of memory"));
    }
  }
  // The whole body goes at once: waiting for "100 Continue" only adds a round trip here.
  if (!add_header("Expect:")) return std::unexpected(transport(request, "out of memory"));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  Mime mime;
  FileBodyReader reader;
  FileBody* file = nullptr;
  PartReader part_reader{-1, 0};
  if (const auto* bytes = std::get_if<BytesBody>(&request.body)) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bytes->bytes.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->bytes.size()));
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (const auto* form = std::get_if<FormBody>(&request.body)) {
    mime.reset(curl_mime_init(handle));
    if (!mime) return std::unexpected(transport(request, "out of memory"));
    for (const FormField& field : form->fields) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (part == nullptr) return std::unexpected(transport(request, "out of memory"));
      curl_mime_name(part, field.name.c_str());
      curl_mime_data(part, field.value.data(), field.value.size());
    }
    if (form->file && form->file->file != nullptr) {
      const FormFile& form_file = *form->file;
      file = form_file.file;
      part_reader = PartReader{file->descriptor(), file->size()};
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (part == nullptr) return std::unexpected(transport(request, "out of memory"));
      curl_mime_name(part, form_file.name.c_str());
      curl_mime_filename(part, form_file.filename.c_str());
      if (!form_file.content_type.empty()) curl_mime_type(part, form_file.content_type.c_str());
      curl_mime_data_cb(part, static_cast<curl_off_t>(file->size()), read_form_file, seek_form_file, nullptr,
                        &part_reader);
      curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (auto* const* streamed = std::get_if<FileBody*>(&request.body)) {
    file = *streamed;
    reader = FileBodyReader{.fd = file->descriptor(), .remaining = file->size()};
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_file_body);
    curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    if (request.method == "PUT") {
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file->size()));
    } else {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(file->size()));
      if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  open_sockets_closed_on_exec(handle);
  sockets.watch(handle);
  const auto cancelled = [&] {
    return Failure{Failure::Kind::cancelled,
                   "Request to " + request.url + " was cancelled: the program is quitting"};
  };
  if (progress.stop.stop_requested()) return std::unexpected(cancelled());

  CURLcode code;
  {
    std::stop_callback cut(progress.stop, [&sockets] { sockets.cut_all(); });
    code = curl_easy_perform(handle);
  }
  if (code != CURLE_OK && progress.stop.stop_requested()) return std::unexpected(cancelled());
  if (code != CURLE_OK) {
    const int read_error = reader.error != 0 ? reader.error : part_reader.error;
    if (file != nullptr && read_error != 0) {
      return std::unexpected(Failure{Failure::Kind::body_file,
                                     std::string(std::strerror(read_error)) + ": " + file->path().string()});
    }
    if (file != nullptr && (reader.ended_early || part_reader.ended_early)) {
      return std::unexpected(Failure{
          Failure::Kind::body_file, "File became shorter while it was being sent: " + file->path().string()});
    }
    if (sink.too_large) return std::unexpected(transport(request, "response body is too large"));
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(
          Failure{Failure::Kind::timeout, "Request to " + request.url + " timed out: " + detail});
    }
    return std::unexpected(transport(request, detail));
  }

  Response response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  response.headers = std::move(response_headers);
  char* effective_url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective_url);
  response.url = effective_url != nullptr ? effective_url : request.url;
  return response;
}

}  // namespace ravo::http
