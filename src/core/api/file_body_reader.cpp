#include "api/file_body_reader.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ravo::http {

std::size_t read_file_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<FileBodyReader*>(user);
  if (reader->remaining == 0) return 0;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(size * count, reader->remaining));
  ssize_t got;
  do {
    got = ::read(reader->fd, buffer, wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    reader->error = errno;
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    reader->ended_early = true;
    return CURL_READFUNC_ABORT;
  }
  reader->remaining -= static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

}  // namespace ravo::http
