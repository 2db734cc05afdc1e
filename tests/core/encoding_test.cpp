/*
 * Checks the Base64 and percent encoders against tables of input and exact output. Both tables use
 * the same case type, and each encoder has its own parameterized suite.
 */
#include "api/encoding.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

// Holds std::string rather than C strings so that an input can contain zero bytes.
struct Case {
  std::string input;
  std::string expected;
};

class Base64Test : public ::testing::TestWithParam<Case> {};

TEST_P(Base64Test, EncodesWithStandardAlphabetAndPadding) {
  EXPECT_EQ(encoding::base64(GetParam().input), GetParam().expected);
}

// RFC 4648 section 10 vectors, plus bytes that use "+" and "/" and the real credentials' shape.
INSTANTIATE_TEST_SUITE_P(Vectors, Base64Test,
                         ::testing::Values(Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="},
                                           Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="},
                                           Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                                           Case{"\xfb\xff\xbf", "+/+/"},
                                           Case{"ravo-desktop:ravo-desktop-secret",
                                                "cmF2by1kZXNrdG9wOnJhdm8tZGVza3RvcC1zZWNyZXQ="}));

// A fixture type of its own keeps the two tables apart, since googletest attaches parameters to a
// suite by its fixture.
class PercentEncodeTest : public ::testing::TestWithParam<Case> {};

TEST_P(PercentEncodeTest, KeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(encoding::percent_encode(GetParam().input), GetParam().expected);
}

// Encoding works on bytes, so one Cyrillic letter becomes two escapes, and the hex digits are
// upper case. A space becomes %20, not a plus sign. The explicit length 3 keeps the leading zero
// byte, which would otherwise end the literal.
INSTANTIATE_TEST_SUITE_P(Names, PercentEncodeTest,
                         ::testing::Values(Case{"shot.png", "shot.png"}, Case{"AZaz09-._~", "AZaz09-._~"},
                                           Case{"my shot.png", "my%20shot.png"},
                                           Case{"Снимок.png", "%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png"},
                                           Case{"a+b/c?d%e&f=g'h\"i", "a%2Bb%2Fc%3Fd%25e%26f%3Dg%27h%22i"},
                                           Case{std::string("\x00\x7f\xff", 3), "%00%7F%FF"}, Case{"", ""}));

}  // namespace
}  // namespace ravo
