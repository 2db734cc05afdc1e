/*
 * Feeds literal JSON texts to the response readers and checks what comes out: a filled record, or
 * an error text that names the offending field. Most tests are tables, in which one body runs over
 * a list of cases and the case name becomes the test name. Account documents are lenient about
 * missing and null members but strict about wrong types, and the two account suites hold one side
 * of that rule each. Token and file replies have required fields, so their failures are matched on
 * the missing name.
 */
#include "api/responses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace ravo {
namespace {

using ::testing::HasSubstr;

// 18446744073709551615, the largest quota a record can hold and the value larger numbers are cut
// down to.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

struct UserCase {
  std::string name;
  std::string about;  // the account document as the service sends it
  UserInfo expected;
};

class UserInfoMappingTest : public ::testing::TestWithParam<UserCase> {};

// Both sides are compared as JSON, so a mismatch prints two readable documents. A field that
// to_json left out would go unnoticed here, which is why a later test pins its full key list.
TEST_P(UserInfoMappingTest, MapsTheAccountDocument) {
  auto user = read_user_info(Json::parse(GetParam().about));
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(to_json(*user), to_json(GetParam().expected));
}

UserInfo make_user(std::string email, std::string username, std::optional<std::string> avatar,
                   std::uint64_t total, std::uint64_t used, std::string plan,
                   std::optional<std::string> paid) {
  return UserInfo{std::move(email), std::move(username), std::move(avatar), total, used,
                  std::move(plan),  std::move(paid)};
}

// Quotas lose their fraction and are held within the unsigned range: 1073741824.9 gives
// 1073741824, 0.99 gives 0, -5 and -0.5 give 0. 18446744073709551616 is one above kMax and comes
// out as kMax, as 1e30 does. An absent or null plan reads as "free", an absent name or address as
// an empty string, and a picture without a usable url as no avatar. Unknown members such as "kind"
// are ignored.
INSTANTIATE_TEST_SUITE_P(
    Documents, UserInfoMappingTest,
    ::testing::Values(
        UserCase{
            "Complete",
            R"({"user":{"displayName":"Анна","emailAddress":"anna@example.com","picture":{"url":"https://x/a.png"}},
                     "plan":"pro","quotaBytesTotal":1073741824.9,"quotaBytesUsed":5,"paidExpired":"2026-01-01",
                     "kind":"drive#about"})",
            make_user("anna@example.com", "Анна", "https://x/a.png", 1073741824, 5, "pro", "2026-01-01")},
        UserCase{"Empty", "{}", make_user("", "", std::nullopt, 0, 0, "free", std::nullopt)},
        UserCase{
            "AllNull",
            R"({"user":null,"plan":null,"quotaBytesTotal":null,"quotaBytesUsed":null,"paidExpired":null})",
            make_user("", "", std::nullopt, 0, 0, "free", std::nullopt)},
        UserCase{"UserWithoutPicture", R"({"user":{"emailAddress":"a@b"}})",
                 make_user("a@b", "", std::nullopt, 0, 0, "free", std::nullopt)},
        UserCase{"PictureWithoutUrl", R"({"user":{"picture":{}}})",
                 make_user("", "", std::nullopt, 0, 0, "free", std::nullopt)},
        UserCase{"PictureUrlNull", R"({"user":{"picture":{"url":null}}})",
                 make_user("", "", std::nullopt, 0, 0, "free", std::nullopt)},
        UserCase{"NegativeQuotas", R"({"quotaBytesTotal":-5,"quotaBytesUsed":-0.5})",
                 make_user("", "", std::nullopt, 0, 0, "free", std::nullopt)},
        UserCase{"HugeQuotasSaturate", R"({"quotaBytesTotal":1e30,"quotaBytesUsed":18446744073709551616})",
                 make_user("", "", std::nullopt, kMax, kMax, "free", std::nullopt)},
        UserCase{"LargestExactQuota", R"({"quotaBytesTotal":18446744073709551615,"quotaBytesUsed":0.99})",
                 make_user("", "", std::nullopt, kMax, 0, "free", std::nullopt)}),
    [](const auto& info) { return info.param.name; });

struct BadCase {
  std::string name;
  std::string about;
  // A fragment rather than the whole message, so rewording around the field name does not break
  // the case.
  std::string reason_part;
};

class UserInfoRejectTest : public ::testing::TestWithParam<BadCase> {};

// The texts here are well-formed JSON, so parsing succeeds and the refusal has to come from the
// reader.
TEST_P(UserInfoRejectTest, AMemberOfAnotherTypeFailsTheWholeDocument) {
  auto user = read_user_info(Json::parse(GetParam().about));
  ASSERT_FALSE(user.has_value());
  EXPECT_THAT(user.error(), HasSubstr(GetParam().reason_part));
}

// Null in these places is accepted by the suite above; a value of another type is not, even one
// that could be converted, like the string "5" for a quota. Nested members are reported by their
// own name, "emailAddress" or "url".
INSTANTIATE_TEST_SUITE_P(
    Documents, UserInfoRejectTest,
    ::testing::Values(BadCase{"QuotaAsString", R"({"quotaBytesTotal":"5"})", "quotaBytesTotal"},
                      BadCase{"UsedAsBoolean", R"({"quotaBytesUsed":true})", "quotaBytesUsed"},
                      BadCase{"UserAsString", R"({"user":"anna"})", "user"},
                      BadCase{"PlanAsNumber", R"({"plan":3})", "plan"},
                      BadCase{"EmailAsNumber", R"({"user":{"emailAddress":1}})", "emailAddress"},
                      BadCase{"PictureUrlAsArray", R"({"user":{"picture":{"url":[]}}})", "url"},
                      BadCase{"NotAnObject", R"([1,2])", "invalid type"}),
    [](const auto& info) { return info.param.name; });

TEST(UserInfoJson, KeysComeInRecordOrderAndAbsentValuesAreNull) {
  const UserInfo user = make_user("a@b", "A", std::nullopt, 10, 2, "free", std::nullopt);
  // Compared as text because comparing parsed objects might hide a change of key order. The two
  // literals join into one string.
  EXPECT_EQ(to_json(user).dump(),
            R"({"email":"a@b","username":"A","avatar":null,"quota_total":10,"quota_used":2,"plan":"free",)"
            R"("paid_expired":null})");
}

struct TokenCase {
  std::string name;
  std::string body;
  std::string error_part;  // empty: must be accepted
};

class TokenResponseTest : public ::testing::TestWithParam<TokenCase> {};

// One body serves both outcomes, chosen by error_part. The ASSERT lines stop the test before a
// missing token or error is read.
TEST_P(TokenResponseTest, RequiresAccessTokenAndTokenType) {
  auto token = read_token_response(Json::parse(GetParam().body));
  if (GetParam().error_part.empty()) {
    ASSERT_TRUE(token.has_value()) << token.error();
    // The accepted bodies all carry this same token value, so it can be fixed here.
    EXPECT_EQ(token->access_token, "t0k");
  } else {
    ASSERT_FALSE(token.has_value());
    EXPECT_THAT(token.error(), HasSubstr(GetParam().error_part));
  }
}

// expires_in may be absent or null but not text. A null access_token is refused, unlike null
// members of the account document. The error document lacks both required fields and is reported
// by access_token, so that one is checked first.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TokenResponseTest,
    ::testing::Values(
        TokenCase{"Complete", R"({"access_token":"t0k","token_type":"Bearer","expires_in":3600,"scope":"x"})",
                  ""},
        TokenCase{"NoExpiry", R"({"access_token":"t0k","token_type":"Bearer"})", ""},
        TokenCase{"NullExpiry", R"({"access_token":"t0k","token_type":"Bearer","expires_in":null})", ""},
        TokenCase{"NoTokenType", R"({"access_token":"t0k"})", "missing field `token_type`"},
        TokenCase{"NoAccessToken", R"({"token_type":"Bearer"})", "missing field `access_token`"},
        TokenCase{"NullAccessToken", R"({"access_token":null,"token_type":"Bearer"})", "access_token"},
        TokenCase{"ExpiryAsText", R"({"access_token":"t0k","token_type":"Bearer","expires_in":"3600"})",
                  "expires_in"},
        TokenCase{"ErrorDocument", R"({"error":"invalid_grant"})", "missing field `access_token`"}),
    [](const auto& info) { return info.param.name; });

TEST(FileInitResponse, IdIsRequiredAndTheLinkOptional) {
  auto both = read_file_init_response(Json::parse(R"({"id":"f1","alternateLink":"https://s/l/f1"})"));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->id, "f1");
  EXPECT_EQ(both->alternate_link, "https://s/l/f1");

  // A null link equals an absent one, and the unknown selfLink does not disturb the reading.
  auto null_link = read_file_init_response(Json::parse(R"({"id":"f1","alternateLink":null,"selfLink":"x"})"));
  ASSERT_TRUE(null_link.has_value());
  EXPECT_EQ(null_link->alternate_link, std::nullopt);

  auto no_id = read_file_init_response(Json::parse(R"({"alternateLink":"https://s/l/f1"})"));
  ASSERT_FALSE(no_id.has_value());
  EXPECT_THAT(no_id.error(), HasSubstr("missing field `id`"));

  // A numeric id is refused, not turned into the text "17".
  EXPECT_FALSE(read_file_init_response(Json::parse(R"({"id":17})")).has_value());
}

}  // namespace
}  // namespace ravo
