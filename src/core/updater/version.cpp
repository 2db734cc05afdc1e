#include "updater/version.h"

#include <algorithm>

namespace ravo::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int compare_part(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::optional<std::vector<std::string>> version_parts(std::string_view version) {
  std::size_t at = 0;
  while (at < version.size() && !is_digit(version[at])) ++at;
  if (at == version.size()) return std::nullopt;

  std::vector<std::string> parts;
  while (true) {
    std::string part;
    while (at < version.size() && is_digit(version[at])) {
      if (!(part.empty() && version[at] == '0')) part += version[at];
      ++at;
    }
    parts.push_back(part.empty() ? "0" : part);
    if (at + 1 < version.size() && version[at] == '.' && is_digit(version[at + 1])) {
      ++at;
      continue;
    }
    break;
  }
  return parts;
}

int compare_versions(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t count = std::max(a.size(), b.size());
  static const std::string kZero = "0";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& left = i < a.size() ? a[i] : kZero;
    const std::string& right = i < b.size() ? b[i] : kZero;
    if (int order = compare_part(left, right); order != 0) return order;
  }
  return 0;
}

bool is_newer_version(std::string_view current, std::string_view offered) {
  auto offered_parts = version_parts(offered);
  if (!offered_parts) return false;
  auto current_parts = version_parts(current);
  if (!current_parts) return true;
  return compare_versions(*current_parts, *offered_parts) < 0;
}

}  // namespace ravo::updater
