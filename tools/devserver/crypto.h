// The few primitives the service side needs, from libcrypto.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

std::string md5_hex(std::string_view bytes);     // 32 lower-case hex digits
std::string sha256_hex(std::string_view bytes);  // 64 lower-case hex digits
std::string random_hex(std::size_t bytes);
std::optional<std::string> base64_decode(std::string_view text);
// Compares without leaking through timing where the first difference is.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace devserver
