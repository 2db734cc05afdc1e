/*
 * Parses RFC 3339 text, formats it again and compares the result with the expected UTC form, then
 * checks that malformed text gives an error.
 */
#include "storage/timestamp.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

struct RoundTrip {
  std::string input;
  std::string written;
};

class TimestampTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TimestampTest, ReadsAnyOffsetAndWritesUtcWithFewestFractionDigits) {
  auto parsed = parse_rfc3339(GetParam().input);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(format_rfc3339(*parsed), GetParam().written);
}

// The offset is subtracted, so 01:00 at +02:00 on 1 January becomes 23:00 on 31 December.
// Fractions come out with 0, 3, 6 or 9 digits: .5 as .500, .1234 as .123400, and a tenth digit is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampTest,
    ::testing::Values(RoundTrip{"2025-03-01T12:00:00+03:00", "2025-03-01T09:00:00Z"},
                      RoundTrip{"2025-03-01T01:30:00-02:30", "2025-03-01T04:00:00Z"},
                      RoundTrip{"2025-01-01T01:00:00+02:00", "2024-12-31T23:00:00Z"},
                      RoundTrip{"2024-02-29t23:59:59z", "2024-02-29T23:59:59Z"},
                      RoundTrip{"2025-03-01 12:00:00Z", "2025-03-01T12:00:00Z"},
                      RoundTrip{"2025-03-01T12:00:00.000Z", "2025-03-01T12:00:00Z"},
                      RoundTrip{"2025-03-01T12:00:00.5Z", "2025-03-01T12:00:00.500Z"},
                      RoundTrip{"2025-03-01T12:00:00.123456Z", "2025-03-01T12:00:00.123456Z"},
                      RoundTrip{"2025-03-01T12:00:00.1234Z", "2025-03-01T12:00:00.123400Z"},
                      RoundTrip{"2025-03-01T12:00:00.000000001Z", "2025-03-01T12:00:00.000000001Z"},
                      RoundTrip{"2025-03-01T12:00:00.1234567891Z", "2025-03-01T12:00:00.123456789Z"}));

TEST(TimestampTest, RefusesWhatIsNotRfc3339) {
  // The calendar is checked as well as the shape: month 13, 30 February and hour 24 are refused.
  // So are a missing offset, an offset without a colon and a point without digits.
  for (const char* text : {"", "2025-03-01", "2025-03-01T12:00:00", "2025-03-01T12:00Z", "2025-13-01T12:00:00Z",
                           "2025-02-30T12:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T12:00:00+0300",
                           "2025-03-01T12:00:00.Z", "2025-03-01T12:00:00Zjunk", "yesterday"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

}  // namespace
}  // namespace ravo
