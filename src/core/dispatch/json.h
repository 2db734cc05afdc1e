// Every record the core reads or writes keeps its keys in a fixed order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace ravo {
using Json = nlohmann::ordered_json;

// Copying, comparing or printing a JSON value recurses once per level of nesting, so text from
// outside (request lines, page arguments, service answers, files) nested deeper than this is
// refused before it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether the arrays and objects in `text` nest deeper than `limit` (brackets inside strings
// do not count). Linear and without recursion; says nothing about whether `text` is valid JSON.
bool nested_deeper_than(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace ravo
