// The service's answers as the client reads them, and the account record given to pages.
// Readers check JSON types member by member; other members are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "dispatch/json.h"

namespace ravo {

// A successful token request. Only the access token is used; there is no refresh.
struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::int64_t> expires_in;
};

// The signed-in account as pages see it.
struct UserInfo {
  std::string email;
  std::string username;
  std::optional<std::string> avatar;
  std::uint64_t quota_total = 0;
  std::uint64_t quota_used = 0;
  std::string plan = "free";
  std::optional<std::string> paid_expired;

  bool operator==(const UserInfo&) const = default;
};

// The entry a metadata request created; the content follows in a second request.
struct FileInitResponse {
  std::string id;
  std::optional<std::string> alternate_link;
};

Json to_json(const UserInfo& user);

std::expected<TokenResponse, std::string> read_token_response(const Json& value);
// Maps the account document ({user, plan, quotaBytesTotal, quotaBytesUsed, paidExpired},
// every member optional or null) to a UserInfo.
std::expected<UserInfo, std::string> read_user_info(const Json& value);
std::expected<FileInitResponse, std::string> read_file_init_response(const Json& value);

// A byte count as the service may send it: fraction dropped, negatives 0, too large the maximum.
std::uint64_t quota_bytes(const Json& number);

}  // namespace ravo
