// RFC 3339 timestamps: read with any offset, written in UTC with "Z" and the fewest
// fractional digits (none, 3, 6 or 9) that give the value exactly.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace ravo {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string format_rfc3339(Timestamp when);
std::expected<Timestamp, std::string> parse_rfc3339(const std::string& text);
Timestamp now_utc();

}  // namespace ravo
