#include "dispatch/json.h"

#include <gtest/gtest.h>

#include <string>

namespace ravo {
namespace {

struct DepthCase {
  const char* name;
  std::string text;
  std::size_t limit;
  bool deeper;
};

TEST(JsonDepthTest, CountsNestingOutsideStringsOnly) {
  const DepthCase cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, false},
      {"at_the_limit", "[[[]]]", 3, false},
      {"one_past", "[[[[]]]]", 3, true},
      {"objects_and_arrays", R"({"a":{"b":[{"c":1}]}})", 3, true},
      {"brackets_in_strings", R"(["[[[[[[", "{{{{{{"])", 1, false},
      {"escaped_quote_in_string", R"(["\"[[[[[["])", 1, false},
      {"escaped_backslash_then_quote", R"(["\\", [[[]]]])", 3, true},
      {"siblings_do_not_add", "[[],[],[],[]]", 2, false},
      {"stray_closers", "]]]][[", 2, false},
      {"hundred_thousand", std::string(100000, '['), kMaxJsonDepth, true},
  };
  for (const DepthCase& c : cases) EXPECT_EQ(nested_deeper_than(c.text, c.limit), c.deeper) << c.name;
}

}  // namespace
}  // namespace ravo
