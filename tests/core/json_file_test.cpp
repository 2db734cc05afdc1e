#include "storage/json_file.h"

#include <gtest/gtest.h>

#include "app/utf8.h"

namespace ravo {
namespace {

TEST(Utf8Test, ValidationAndLossyRepair) {
  EXPECT_TRUE(utf8::is_valid("plain"));
  EXPECT_TRUE(utf8::is_valid("Снимок экрана ✓ 😀"));
  for (std::string bad : {"\xff", "\xc3\x28", "\xe2\x82", "\xed\xa0\x80" /* surrogate */, "\xc0\xaf" /* overlong */,
                          "\xf4\x90\x80\x80" /* beyond U+10FFFF */}) {
    EXPECT_FALSE(utf8::is_valid(bad));
  }
  EXPECT_EQ(utf8::lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8Test, CutNeverSplitsACharacter) {
  const std::string text = "abЖ";  // Ж is two bytes
  EXPECT_EQ(utf8::cut(text, 10), text);
  EXPECT_EQ(utf8::cut(text, 4), text);
  EXPECT_EQ(utf8::cut(text, 3), "ab");
  EXPECT_EQ(utf8::cut("😀x", 3), "");
}

TEST(JsonFileTest, PrettyLayoutMatchesTheFileFormat) {
  Json value = Json::parse(R"({"b":{"c":[1,{"d":null}],"e":[]},"a":"Ж"})");
  EXPECT_EQ(json_file::pretty(value),
            "{\n  \"b\": {\n    \"c\": [\n      1,\n      {\n        \"d\": null\n      }\n    ],\n"
            "    \"e\": []\n  },\n  \"a\": \"Ж\"\n}");
}

TEST(JsonFileTest, DuplicateKeysAreRefusedAtAnyDepthButNotAcrossObjects) {
  EXPECT_EQ(json_file::parse(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(json_file::parse(R"({"x":[{"a":1},{"b":{"c":1,"c":1}}]})").error(), "duplicate field `c`");
  EXPECT_TRUE(json_file::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(JsonFileTest, ParseErrorsNameLineAndColumn) {
  auto parsed = json_file::parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().rfind("parse error at line 3, column 0: syntax error", 0), 0u) << parsed.error();
}

}  // namespace
}  // namespace ravo
