/*
 * Checks parsed service answers and copies them into typed records, and turns the account record
 * back into JSON. Each reader first requires an object, then fetches members through small helpers
 * that return either a value or a reason text naming the member. The first bad member ends the
 * reading, so no partly filled record is returned. Optional members treat null like absence,
 * required ones do not, and quota numbers are clamped rather than refused.
 */
#include "api/responses.h"

#include <limits>

#include "dispatch/args.h"

namespace ravo {
namespace {

using Reason = std::string;

// A member that is absent or null reads as nothing; one of another type is an error.
const Json* member(const Json& object, const char* key) {
  // The returned pointer refers into the caller's document and is valid only while that document
  // lives unchanged.
  auto found = object.find(key);
  return (found == object.end() || found->is_null()) ? nullptr : &*found;
}

std::string for_member(std::string reason, const char* key) { return reason + " for `" + key + "`"; }

// Three outcomes must be kept apart: an error for a wrong type, an empty optional for absent or
// null, and a string, which may itself be empty.
std::expected<std::optional<std::string>, Reason> optional_string(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(for_member(invalid_type(*value, "a string"), key));
  return value->get<std::string>();
}

// Does not go through member(), so null counts as a wrong type here: {"id": null} gives a type
// error and {} gives "missing field `id`".
std::expected<std::string, Reason> required_string(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!found->is_string()) return std::unexpected(for_member(invalid_type(*found, "a string"), key));
  return found->get<std::string>();
}

// Success can carry a null pointer, so callers test twice: first the expected for a type error,
// then the pointer for absence.
std::expected<const Json*, Reason> optional_object(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value != nullptr && !value->is_object()) {
    return std::unexpected(for_member(invalid_type(*value, "a map"), key));
  }
  return value;
}

// Absent or null counts as 0 bytes. A number in quotes, such as "1024", is an error and is not
// converted.
std::expected<std::uint64_t, Reason> optional_quota(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return 0;
  if (!value->is_number()) return std::unexpected(for_member(invalid_type(*value, "a number"), key));
  return quota_bytes(*value);
}

// The result is success when the value is an object and an error when it is not. `record` only
// serves the error text, for example "struct TokenResponse".
std::expected<void, Reason> not_an_object(const Json& value, const char* record) {
  if (value.is_object()) return {};
  return std::unexpected(invalid_type(value, std::string("struct ") + record));
}

}  // namespace

std::uint64_t quota_bytes(const Json& number) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The unsigned test must come first, because is_number_integer() is also true for unsigned
  // values. Read as signed, a number above 2^63 - 1 would turn negative and end as 0.
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  if (number.is_number_integer()) {
    const auto value = number.get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  if (number.is_number_float()) {
    const double value = number.get<double>();
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // gives 0. With the upper bound below it keeps the cast in range, since converting an
    // out-of-range double is undefined; 1536.9 passes both and becomes 1536.
    if (!(value > 0.0)) return 0;
    // 2^64 is the first double past the largest unsigned 64-bit value.
    if (value >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(value);
  }
  return 0;
}

// The two optional members are written as null when empty, so the object has the same seven keys
// for each user.
Json to_json(const UserInfo& user) {
  Json out = Json::object();
  out["email"] = user.email;
  out["username"] = user.username;
  out["avatar"] = user.avatar ? Json(*user.avatar) : Json(nullptr);
  out["quota_total"] = user.quota_total;
  out["quota_used"] = user.quota_used;
  out["plan"] = user.plan;
  out["paid_expired"] = user.paid_expired ? Json(*user.paid_expired) : Json(nullptr);
  return out;
}

std::expected<TokenResponse, std::string> read_token_response(const Json& value) {
  if (auto ok = not_an_object(value, "TokenResponse"); !ok) return std::unexpected(ok.error());
  TokenResponse token;
  auto access = required_string(value, "access_token");
  if (!access) return std::unexpected(access.error());
  auto type = required_string(value, "token_type");
  if (!type) return std::unexpected(type.error());
  token.access_token = std::move(*access);
  token.token_type = std::move(*type);
  if (const Json* expires = member(value, "expires_in")) {
    // A float is refused even when it is whole: 3600 is accepted, 3600.0 is not.
    if (!expires->is_number_integer()) {
      return std::unexpected(for_member(invalid_type(*expires, "i64"), "expires_in"));
    }
    // An unsigned value can exceed what the signed field holds: 9223372036854775808 (2^63) would
    // wrap to a negative number, so it is reported as invalid instead.
    if (expires->is_number_unsigned() &&
        expires->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(
          for_member("invalid value: " + describe_json_value(*expires) + ", expected i64", "expires_in"));
    }
    token.expires_in = expires->get<std::int64_t>();
  }
  return token;
}

std::expected<UserInfo, std::string> read_user_info(const Json& value) {
  if (auto ok = not_an_object(value, "AboutResponse"); !ok) return std::unexpected(ok.error());
  UserInfo info;

  auto user = optional_object(value, "user");
  if (!user) return std::unexpected(user.error());
  // Without a user object the name and email stay empty strings and the avatar stays unset; that
  // is not an error.
  if (const Json* account = *user) {
    auto name = optional_string(*account, "displayName");
    if (!name) return std::unexpected(name.error());
    auto email = optional_string(*account, "emailAddress");
    if (!email) return std::unexpected(email.error());
    auto picture = optional_object(*account, "picture");
    if (!picture) return std::unexpected(picture.error());
    info.username = name->value_or("");
    info.email = email->value_or("");
    // A picture without a url leaves the avatar unset, just as a missing picture does.
    if (const Json* image = *picture) {
      auto url = optional_string(*image, "url");
      if (!url) return std::unexpected(url.error());
      info.avatar = std::move(*url);
    }
  }

  auto plan = optional_string(value, "plan");
  if (!plan) return std::unexpected(plan.error());
  auto total = optional_quota(value, "quotaBytesTotal");
  if (!total) return std::unexpected(total.error());
  auto used = optional_quota(value, "quotaBytesUsed");
  if (!used) return std::unexpected(used.error());
  auto expired = optional_string(value, "paidExpired");
  if (!expired) return std::unexpected(expired.error());

  // Assigned only when present, so an absent or null plan keeps the record's default "free". An
  // empty string counts as present and replaces it.
  if (*plan) info.plan = std::move(**plan);
  info.quota_total = *total;
  info.quota_used = *used;
  info.paid_expired = std::move(*expired);
  return info;
}

std::expected<FileInitResponse, std::string> read_file_init_response(const Json& value) {
  if (auto ok = not_an_object(value, "FileInitResponse"); !ok) return std::unexpected(ok.error());
  auto id = required_string(value, "id");
  if (!id) return std::unexpected(id.error());
  auto link = optional_string(value, "alternateLink");
  if (!link) return std::unexpected(link.error());
  return FileInitResponse{std::move(*id), std::move(*link)};
}

}  // namespace ravo
