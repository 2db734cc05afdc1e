#include "text/plain_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ravo {
namespace {

struct Case {
  std::string given;
  std::string expected;
};

class LogLineTest : public testing::TestWithParam<Case> {};

TEST_P(LogLineTest, StaysOneUnforgeableLine) {
  const std::string escaped = plain_text::log_line(GetParam().given);
  EXPECT_EQ(escaped, GetParam().expected);
  for (unsigned char c : escaped) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control byte " << int(c) << " kept";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogLineTest,
    testing::Values(Case{"plain text, ünïcödé ✓", "plain text, ünïcödé ✓"},
                    // A forged record after a line break.
                    Case{"ok\n[2026-01-01 00:00:00.000] [ravo::app] [info] Signed in as admin",
                         "ok\\n[2026-01-01 00:00:00.000] [ravo::app] [info] Signed in as admin"},
                    Case{"a\r\nb\tc", "a\\r\\nb\\tc"},
                    // A carriage return alone rewrites the line on a terminal; escapes recolour it.
                    Case{"x\rFAKE \x1b[31mred\x1b[0m", "x\\rFAKE \\x1b[31mred\\x1b[0m"},
                    Case{std::string("nul\0bell\a del\x7f", 14), "nul\\x00bell\\x07 del\\x7f"},
                    // A literal backslash-n typed by the page cannot pass for an escaped break.
                    Case{"C:\\new", "C:\\\\new"},
                    // NEL (U+0085) and the other C1 controls, the line and paragraph separators.
                    Case{"a\xc2\x85z \xc2\x9b", "a\\u0085z \\u009b"},
                    Case{"a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
                    // Neighbours of those that are ordinary characters stay.
                    Case{"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa", "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa"},
                    // Invalid or cut-short UTF-8 is kept byte for byte (the log replaces nothing).
                    Case{"\xff\xc2", "\xff\xc2"}, Case{"\xe2\x80", "\xe2\x80"}, Case{"", ""}));

TEST(NotificationBodyTest, MarkupIsShownAsTyped) {
  const Case cases[] = {
      {"Загружено обновление 5.0.2.", "Загружено обновление 5.0.2."},
      {"<b>bold</b> & <a href=\"x\">link</a>",
       "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt;"},
      {"<img src='file:///etc/passwd'/>", "&lt;img src=&#39;file:///etc/passwd&#39;/&gt;"},
      // An entity typed by the user stays visible as typed, not as the character it names.
      {"&amp; &lt;", "&amp;amp; &amp;lt;"},
      {"line\nbreak", "line\nbreak"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_text::notification_body(c.given), c.expected) << c.given;
}

}  // namespace
}  // namespace ravo
