#include "api/http_status.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

struct Case {
  long code;
  std::string text;
};

class StatusTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(StatusTextTest, ReadsAsCodeAndStandardReason) {
  EXPECT_EQ(http::status_text(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, StatusTextTest,
                         ::testing::Values(Case{200, "200 OK"}, Case{400, "400 Bad Request"},
                                           Case{401, "401 Unauthorized"}, Case{403, "403 Forbidden"},
                                           Case{404, "404 Not Found"}, Case{413, "413 Payload Too Large"},
                                           Case{429, "429 Too Many Requests"},
                                           Case{500, "500 Internal Server Error"},
                                           Case{502, "502 Bad Gateway"}, Case{503, "503 Service Unavailable"},
                                           Case{511, "511 Network Authentication Required"},
                                           // Codes without a standard phrase keep just the number.
                                           Case{299, "299"}, Case{599, "599"}, Case{0, "0"}));

TEST(HttpStatus, SuccessIsExactly200To299) {
  EXPECT_FALSE(http::is_success(199));
  EXPECT_TRUE(http::is_success(200));
  EXPECT_TRUE(http::is_success(299));
  EXPECT_FALSE(http::is_success(300));
}

}  // namespace
}  // namespace ravo
