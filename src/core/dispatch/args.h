// Reading a command's arguments from its JSON object. Each argument is looked up by its
// camel-case key and converted to its type; the first failure rejects the invocation with
// "invalid args `<key>` for command `<command>`: <reason>".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>

#include "dispatch/json.h"

namespace ravo {

class InvalidArgs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts one JSON value into T, or gives the reader's reason. Specialised per argument type;
// record types (Region, AppSettings) provide theirs next to the record.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::uint32_t> {
  static std::expected<std::uint32_t, std::string> read(const Json& value);
};
template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const Json& value);
};
template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const Json& value);
};

// The reader's wording of a JSON value in "invalid type" reasons: `string "1"`, `integer `-1``.
std::string describe_json_value(const Json& value);
std::string invalid_type(const Json& value, const std::string& expected);
// An integer from 0 to max, with the reader's wording for values out of range or of another type.
std::expected<std::uint64_t, std::string> read_integer(const Json& value, std::uint64_t max,
                                                       const std::string& expected);

class Args {
 public:
  Args(std::string command, const Json& object) : command_(std::move(command)), object_(object) {}

  template <class T>
  T required(const std::string& key) const {
    const Json* value = find(key);
    if (value == nullptr) fail(key, "command " + command_ + " missing required key " + key);
    return convert<T>(key, *value);
  }

  // Absent and null both mean "not given".
  template <class T>
  std::optional<T> optional(const std::string& key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return convert<T>(key, *value);
  }

  const std::string& command() const { return command_; }

 private:
  const Json* find(const std::string& key) const;
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const;

  template <class T>
  T convert(const std::string& key, const Json& value) const {
    auto result = ArgReader<T>::read(value);
    if (!result) fail(key, result.error());
    return std::move(*result);
  }

  std::string command_;
  const Json& object_;
};

}  // namespace ravo
