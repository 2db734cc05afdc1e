// One HTTP exchange at a time over libcurl: a fresh easy handle per request, an overall time
// limit per request, TLS verified against the system CAs plus an optional extra bundle.
// Transport failures come back as values; statuses and bodies are the caller's to judge.
// Every transfer watches the thread's cancel token (see dispatch/cancellation.h): a quitting
// program aborts it at once, even one stalled on a server that never answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ravo::http {

// A local file sent as a request body straight from disk, so that large uploads do not sit
// in memory. Owns its descriptor.
class FileBody {
 public:
  // The error is the file system's message.
  static std::expected<FileBody, std::string> open(const std::filesystem::path& path);

  FileBody(FileBody&& other) noexcept;
  FileBody& operator=(FileBody&& other) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();

  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return fd_; }

 private:
  FileBody(int fd, std::uint64_t size, std::filesystem::path path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::filesystem::path path_;
};

struct FormField {
  std::string name;
  std::string value;
};

struct NoBody {};
// Raw bytes sent as they are; the caller names their type in the headers.
struct BytesBody {
  std::string bytes;
};
// A file part of a form, read from disk while the request goes out (never held in memory).
struct FormFile {
  std::string name;          // the form field's name
  std::string filename;      // announced to the server in the part's Content-Disposition
  std::string content_type;  // empty: libcurl's guess from `filename`
  FileBody* file = nullptr;  // borrowed; must outlive the send
};

// multipart/form-data with text fields, in this order, under a boundary libcurl generates;
// then the file part, when there is one. A form with a file reports progress as a FileBody does.
struct FormBody {
  std::vector<FormField> fields;
  std::optional<FormFile> file = std::nullopt;
};

using Body = std::variant<NoBody, BytesBody, FormBody, FileBody*>;

struct Request {
  std::string method;  // "GET", "POST" or "PUT"
  std::string url;
  // Sent in this order after the transport's own (Host, Accept, Content-Length).
  std::vector<std::pair<std::string, std::string>> headers;
  Body body = NoBody{};
  // Redirects are answered by the caller unless this asks libcurl to follow them (to http and
  // https addresses only, at most a few times).
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  std::string body;
  // The final answer's header lines, in their order, names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  // The address the final answer came from (after any redirects followed).
  std::string url;
};

struct Failure {
  enum class Kind {
    transport,  // could not connect, TLS refused, connection dropped, bad request setup
    timeout,    // the time limit ran out
    body_file,  // the file being sent could not be read to its end
    cancelled,  // the thread's cancel token stopped it (the program is quitting)
  };
  Kind kind;
  std::string message;
};

// Bytes of a streamed file body sent so far, of `total`.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// While one lives, the streamed file bodies (FileBody) this thread sends report their
// progress to it, from inside the transfer: keep the callback short. Other bodies do not
// report. Scopes nest; the innermost one hears.
class ScopedUploadProgress {
 public:
  explicit ScopedUploadProgress(UploadProgress progress);
  ~ScopedUploadProgress();
  ScopedUploadProgress(const ScopedUploadProgress&) = delete;
  ScopedUploadProgress& operator=(const ScopedUploadProgress&) = delete;

 private:
  UploadProgress previous_;
};

class Client {
 public:
  // Bodies above this size are refused rather than held in memory: the service's answers
  // are small JSON documents.
  static constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;

  // `ca_file`, when not empty, is a PEM bundle trusted in addition to the system's CAs.
  Client(std::chrono::milliseconds timeout, std::string ca_file);

  std::expected<Response, Failure> send(const Request& request) const;

 private:
  std::chrono::milliseconds timeout_;
  std::string ca_file_;
};

}  // namespace ravo::http
