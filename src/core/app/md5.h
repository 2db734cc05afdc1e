// MD5 (RFC 1321) as 32 lower-case hexadecimal digits, for the service's signed addresses.
#pragma once

#include <string>
#include <string_view>

namespace ravo {
std::string md5_hex(std::string_view data);
}
