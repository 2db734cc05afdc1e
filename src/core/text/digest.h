// Digests as lower-case hexadecimal text: MD5 (RFC 1321) for the service's signed addresses and
// the update archive, SHA-256 for the FFmpeg download.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravo {

std::string to_hex(const unsigned char* bytes, std::size_t size);
std::string md5_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace ravo
