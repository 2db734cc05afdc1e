/*
 * Turns a JSON argument into a rectangle, and a rectangle into its log text. Each field is found
 * by key and handed to a reader for its type; the first failure ends the read, so a caller gets a
 * complete rectangle or one message.
 */
#include "capture/region.h"

#include <fmt/format.h>

#include <limits>

namespace ravo {
namespace {

// Signed and unsigned JSON integers are handled apart, each compared in its own 64-bit type: -5
// takes the first branch, an unsigned 5 the second. A fraction such as 1.5 is neither and gets the
// type error.
std::expected<std::int32_t, std::string> read_i32(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    auto number = value.get<std::int64_t>();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(number);
    }
    return std::unexpected("invalid value: " + describe_json_value(value) + ", expected i32");
  }
  if (value.is_number_unsigned()) {
    // Compared before narrowing, so 2147483648 is refused instead of turning negative.
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(value.get<std::uint64_t>());
    }
    return std::unexpected("invalid value: " + describe_json_value(value) + ", expected i32");
  }
  return std::unexpected(invalid_type(value, "i32"));
}

// `target` is assigned only after `read` succeeds; the reader's error passes on as it is, without
// the key.
template <class T, class Read>
std::expected<void, std::string> read_field(const Json& object, const char* key, T& target, Read read) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  auto value = read(*it);
  if (!value) return std::unexpected(value.error());
  target = *value;
  return {};
}

}  // namespace

std::string to_text(const Region& region) {
  return fmt::format("Region {{ x: {}, y: {}, width: {}, height: {} }}", region.x, region.y, region.width,
                     region.height);
}

std::expected<Region, std::string> ArgReader<Region>::read(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Region"));
  Region region;
  const auto read_u32 = [](const Json& field) { return ArgReader<std::uint32_t>::read(field); };
  if (auto ok = read_field(value, "x", region.x, read_i32); !ok) return std::unexpected(ok.error());
  if (auto ok = read_field(value, "y", region.y, read_i32); !ok) return std::unexpected(ok.error());
  if (auto ok = read_field(value, "width", region.width, read_u32); !ok) return std::unexpected(ok.error());
  if (auto ok = read_field(value, "height", region.height, read_u32); !ok) return std::unexpected(ok.error());
  return region;
}

}  // namespace ravo
