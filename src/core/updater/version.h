// Versions compare as dotted numbers, part by part: "5.1" is newer than "5.0.1" and "5.0.10"
// newer than "5.0.9". Dropping the dots and reading one number (as some updaters do) orders
// versions of different lengths wrongly, so it is not done here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::updater {

// The numeric parts of a version: from its first digit, digit runs separated by single dots,
// up to the first other character ("v5.1.0-beta" gives 5, 1, 0). Each part keeps its digits
// without leading zeros, so parts of any length compare without overflow. None when the text
// has no digit.
std::optional<std::vector<std::string>> version_parts(std::string_view version);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`; missing parts
// count as 0 ("5.1" equals "5.1.0"). Both must have parts.
int compare_versions(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The offered version is newer than the running one. An offer without digits never is; a
// running version without digits is older than any offer that has them.
bool is_newer_version(std::string_view current, std::string_view offered);

}  // namespace ravo::updater
