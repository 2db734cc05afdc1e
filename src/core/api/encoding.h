// Encodings the service's requests need: Base64 for the client credentials and
// percent-encoding for file names and ids placed in headers and paths.
#pragma once

#include <string>
#include <string_view>

namespace ravo::encoding {

// Standard alphabet with padding (RFC 4648, section 4).
std::string base64(std::string_view bytes);
// Letters, digits and "-._~" stay; every other byte becomes "%XX" with upper-case hex digits.
std::string percent_encode(std::string_view bytes);

}  // namespace ravo::encoding
