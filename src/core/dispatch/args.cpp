#include "dispatch/args.h"

#include <limits>

namespace ravo {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, const std::string& expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + expected;
}

std::expected<std::uint64_t, std::string> read_integer(const Json& value, std::uint64_t max,
                                                       const std::string& expected) {
  // Parsed text holds non-negative numbers as unsigned; values built in code may hold them signed.
  if (value.is_number_integer()) {
    bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= max
                                               : value.get<std::int64_t>() >= 0 &&
                                                     static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
    if (in_range) return value.get<std::uint64_t>();
    return std::unexpected("invalid value: " + describe_json_value(value) + ", expected " + expected);
  }
  return std::unexpected(invalid_type(value, expected));
}

std::expected<std::uint32_t, std::string> ArgReader<std::uint32_t>::read(const Json& value) {
  auto number = read_integer(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return std::unexpected(number.error());
  return static_cast<std::uint32_t>(*number);
}

std::expected<bool, std::string> ArgReader<bool>::read(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

std::expected<std::string, std::string> ArgReader<std::string>::read(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

const Json* Args::find(const std::string& key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::fail(const std::string& key, const std::string& reason) const {
  throw InvalidArgs("invalid args `" + key + "` for command `" + command_ + "`: " + reason);
}

}  // namespace ravo
