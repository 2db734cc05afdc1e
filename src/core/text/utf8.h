// UTF-8 checks and cuts for texts that come from files, paths and HTTP bodies.
#pragma once

#include <string>
#include <string_view>

namespace ravo::utf8 {
bool is_valid(std::string_view text);
// Replaces every invalid sequence with U+FFFD.
std::string lossy(std::string_view text);
// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view cut(std::string_view text, std::size_t max_bytes);
}  // namespace ravo::utf8
