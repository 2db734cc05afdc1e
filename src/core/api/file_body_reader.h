// Feeds a streamed file body to libcurl from a descriptor, stopping the transfer when the file
// cannot be read or ends before its announced length (a server would wait for bytes that never
// come). Shared by the HTTP client and the FTP/SFTP transfers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravo::http {

struct FileBodyReader {
  int fd = -1;
  std::uint64_t remaining = 0;
  int error = 0;             // errno of a failed read
  bool ended_early = false;  // the file ended before `remaining` reached zero
};

// A CURLOPT_READFUNCTION; its user data is a FileBodyReader.
std::size_t read_file_body(char* buffer, std::size_t size, std::size_t count, void* user);

}  // namespace ravo::http
