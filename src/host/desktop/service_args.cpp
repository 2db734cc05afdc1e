/*
 * Converts JSON arguments into the host's own argument types, or into an error text saying what
 * was expected. Types are checked before conversion, and a list is refused at its first bad
 * element, so a caller gets a complete value or none. read_texts does the string lists for both
 * TextList and the extensions inside FileFilters.
 */
#include "service_args.h"

#include <cmath>

namespace ravo {
namespace {

constexpr double kPixelLimit = 1 << 20;

std::expected<std::vector<std::string>, std::string> read_texts(const Json& value, const std::string& what) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, what));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string in " + what));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

std::expected<Pixels, std::string> ArgReader<Pixels>::read(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "a number"));
  const double number = value.get<double>();
  // The finiteness test must stay: every comparison with NaN is false, so the limit alone would
  // let NaN through to lround. The limit applies before rounding, so 1048576 passes and 1048576.4
  // is refused.
  if (!std::isfinite(number) || std::fabs(number) > kPixelLimit) {
    return std::unexpected("invalid value: " + describe_json_value(value) + ", expected a pixel count");
  }
  // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  return Pixels{static_cast<int>(std::lround(number))};
}

std::expected<TextList, std::string> ArgReader<TextList>::read(const Json& value) {
  auto texts = read_texts(value, "a list of strings");
  if (!texts) return std::unexpected(texts.error());
  return TextList{std::move(*texts)};
}

std::expected<FileFilters, std::string> ArgReader<FileFilters>::read(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a list of filters"));
  FileFilters filters;
  for (const Json& item : value) {
    if (!item.is_object()) return std::unexpected(invalid_type(item, "a filter {name, extensions}"));
    auto name = item.find("name");
    auto extensions = item.find("extensions");
    if (name == item.end() || !name->is_string())
      return std::unexpected(std::string("a filter needs a `name` string"));
    // Only a missing key is refused here; an empty `extensions` array passes and gives a filter
    // with no extensions.
    if (extensions == item.end()) return std::unexpected(std::string("a filter needs `extensions`"));
    auto texts = read_texts(*extensions, "a list of extensions");
    if (!texts) return std::unexpected(texts.error());
    filters.items.push_back(FileFilter{name->get<std::string>(), std::move(*texts)});
  }
  return filters;
}

}  // namespace ravo
