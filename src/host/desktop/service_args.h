// Argument types of the shell services that the core's commands have no use for: numbers that
// may be negative or fractional (window geometry from the page), lists of texts and the save
// dialog's filters. Host types, so that no reader here can clash with one the core adds later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/args.h"

namespace ravo {

// A coordinate or length in pixels, rounded to the nearest integer; pages compute them with
// floating point. Bounded so that Qt's int geometry cannot overflow.
struct Pixels {
  int value = 0;
};

struct TextList {
  std::vector<std::string> items;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileFilters {
  std::vector<FileFilter> items;
};

template <>
struct ArgReader<Pixels> {
  static std::expected<Pixels, std::string> read(const Json& value);
};
template <>
struct ArgReader<TextList> {
  static std::expected<TextList, std::string> read(const Json& value);
};
template <>
struct ArgReader<FileFilters> {
  static std::expected<FileFilters, std::string> read(const Json& value);
};

}  // namespace ravo
