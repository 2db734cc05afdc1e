/*
 * Decides whether an update offer was signed by the holder of the configured key, and whether an
 * archive is the one that was signed. verify_statement decodes the key, the statement and the
 * signature, checks the signature over the decoded text, and only then parses that text and
 * compares its version and platform with the offer. The UpdateStatement it returns is what
 * check_archive_digest needs, so the two are called in that order. Each refusal carries a
 * SignatureFailure, which the functions above them turn into a fixed error text or a translated
 * message, and back again.
 */
#include "updater/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <utility>
#include <vector>

namespace ravo::updater {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// A statement is four short lines; a manifest that carries more is not sending one.
constexpr std::size_t kMaxStatementBytes = 1024;
// Written by statement_text and required by parse_statement; changing it makes statements signed
// with the old header unreadable.
constexpr std::string_view kStatementHeader = "ravo-update";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The returned std::unexpected converts to any std::expected with this error type, so both public
// checks can return it directly.
std::unexpected<SignatureError> fail(SignatureFailure failure, std::string detail) {
  return std::unexpected(SignatureError{failure, std::move(detail)});
}

// Strict Base64 of any length up to `limit` bytes.
std::optional<std::string> decode_base64_text(std::string_view text, std::size_t limit) {
  text = trimmed(text);
  // The size before padding is taken off can exceed the real one by two, hence `limit + 2`. With a
  // limit of 1024, a full-length text encodes to 342 groups, or 1368 characters, and 342 * 3 is
  // 1026. The bound also keeps the length within an int for the decoder.
  if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > limit + 2) return std::nullopt;
  // At most two "=" count as padding; a third one, or one in the middle, fails the alphabet test
  // below.
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_alphabet(text[i])) return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) < padding) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" gives 3, and taking off the
  // padding of 2 leaves the one real byte.
  const std::size_t size = static_cast<std::size_t>(decoded) - padding;
  // Catches what the rough bound above let through, such as 1368 characters without padding, which
  // decode to 1026 bytes.
  if (size > limit) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The value of the line "name=value" at the front of `text`, which then starts at the next
// line; none when the line is not that field or its value is empty.
std::optional<std::string_view> take_field(std::string_view& text, std::string_view name, bool last) {
  // The size test keeps the index in range when the text ends right after the name.
  if (!text.starts_with(name) || text.size() == name.size() || text[name.size()] != '=') return std::nullopt;
  text.remove_prefix(name.size() + 1);
  const std::size_t end = text.find('\n');
  // The last field must have no line end after it and every other field must have one, so
  // "sha256=…\n" is refused as the last field. This is also what rules out extra lines.
  if (last != (end == std::string_view::npos)) return std::nullopt;
  const std::string_view value = text.substr(0, end);
  text.remove_prefix(last ? text.size() : end + 1);
  // Refusing a carriage return keeps text with CRLF line ends from passing. The text has already
  // been advanced by now, so a caller must stop at the first none, as parse_statement does.
  if (value.empty() || value.find('\r') != std::string_view::npos) return std::nullopt;
  return value;
}

// True only when each OpenSSL step reports exactly 1; a key or context that could not be created,
// a mismatch and an internal error all come out as false. The smart pointers free both objects on
// every path.
bool signature_verifies(std::string_view message, const std::string& signature, const std::string& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Pure Ed25519: no separate digest, the whole message in one call.
  return pkey && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

const char* signature_error(SignatureFailure failure) {
  switch (failure) {
    case SignatureFailure::unsigned_archive:
      return kUnsignedMessage;
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumeration.
    case SignatureFailure::bad_signature:
      break;
    case SignatureFailure::version_mismatch:
      return kVersionMismatchMessage;
    case SignatureFailure::platform_mismatch:
      return kPlatformMismatchMessage;
    case SignatureFailure::archive_mismatch:
      return kArchiveMismatchMessage;
  }
  return kBadSignatureMessage;
}

// Goes back from text to failure by comparing with signature_error, so the five texts must stay
// distinct and a new enumerator must be added to this list too.
std::optional<SignatureFailure> signature_failure_of(std::string_view error) {
  for (const SignatureFailure failure :
       {SignatureFailure::unsigned_archive, SignatureFailure::bad_signature,
        SignatureFailure::version_mismatch, SignatureFailure::platform_mismatch,
        SignatureFailure::archive_mismatch}) {
    if (error == signature_error(failure)) return failure;
  }
  return std::nullopt;
}

std::string signature_message(SignatureFailure failure, UiLanguage language) {
  switch (failure) {
    case SignatureFailure::unsigned_archive:
      return ui_text(UiText::update_unsigned, language);
    case SignatureFailure::bad_signature:
      break;
    case SignatureFailure::version_mismatch:
      return ui_text(UiText::update_version_mismatch, language);
    case SignatureFailure::platform_mismatch:
      return ui_text(UiText::update_platform_mismatch, language);
    case SignatureFailure::archive_mismatch:
      return ui_text(UiText::update_archive_mismatch, language);
  }
  return ui_text(UiText::update_bad_signature, language);
}

std::optional<std::string> decode_base64(std::string_view text, std::size_t size) {
  text = trimmed(text);
  // For a 32-byte key this gives 44 characters with one "=", for a 64-byte signature 88 characters
  // with two. Fixing the length and padding up front means decode_base64_text can yield no other
  // size than the one asked for.
  const std::size_t length = 4 * ((size + 2) / 3);
  const std::size_t padding = (3 - size % 3) % 3;
  if (size == 0 || text.size() != length) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool pad_place = i >= text.size() - padding;
    if (pad_place ? text[i] != '=' : !is_alphabet(text[i])) return std::nullopt;
  }
  return decode_base64_text(text, size);
}

// Must stay in step with parse_statement, field order and missing final line end included: the
// signature covers these exact bytes, so one changed character breaks it.
std::string statement_text(const UpdateStatement& statement) {
  return std::string(kStatementHeader) + "\nversion=" + statement.version +
         "\nplatform=" + statement.platform + "\nsha256=" + statement.sha256;
}

std::optional<UpdateStatement> parse_statement(std::string_view text) {
  // The line end must follow the header at once, so a longer word that merely starts with it is
  // refused.
  if (!text.starts_with(kStatementHeader) || text.size() == kStatementHeader.size() ||
      text[kStatementHeader.size()] != '\n') {
    return std::nullopt;
  }
  text.remove_prefix(kStatementHeader.size() + 1);
  // Each take_field call eats its line from the front of `text`, so these calls must keep the
  // order of the lines in statement_text.
  const auto version = take_field(text, "version", false);
  if (!version) return std::nullopt;
  const auto platform = take_field(text, "platform", false);
  if (!platform) return std::nullopt;
  const auto sha256 = take_field(text, "sha256", true);
  if (!sha256 || sha256->size() != 64 || !is_lower_hex(*sha256)) return std::nullopt;
  return UpdateStatement{std::string(*version), std::string(*platform), std::string(*sha256)};
}

std::expected<UpdateStatement, SignatureError> verify_statement(
    std::string_view statement_base64, std::string_view signature, std::string_view public_key,
    std::optional<std::string_view> offered_version, std::string_view platform) {
  const auto key = decode_base64(public_key, kKeyBytes);
  // An unusable key is reported like a missing signature, since nothing can be checked without it;
  // only the detail tells an empty key from a malformed one.
  if (!key) {
    return fail(SignatureFailure::unsigned_archive,
                public_key.empty() ? "no update public key is configured"
                                   : "the configured update public key is not Base64 of 32 bytes");
  }
  // Absent parts count as unsigned, while parts that are present but malformed count as a bad
  // signature below.
  if (trimmed(statement_base64).empty() || trimmed(signature).empty()) {
    return fail(SignatureFailure::unsigned_archive, "the manifest carries no signed statement");
  }
  const auto text = decode_base64_text(statement_base64, kMaxStatementBytes);
  if (!text) return fail(SignatureFailure::bad_signature, "the statement is not Base64 of a short text");
  const auto bytes = decode_base64(signature, kSignatureBytes);
  if (!bytes)
    return fail(SignatureFailure::bad_signature, "the statement's signature is not Base64 of 64 bytes");
  // Checked over the decoded text and before parsing, so no field is acted on unless the key's
  // holder signed it.
  if (!signature_verifies(*text, *bytes, *key)) {
    return fail(SignatureFailure::bad_signature, "the signature does not match the statement");
  }
  auto statement = parse_statement(*text);
  if (!statement)
    return fail(SignatureFailure::bad_signature, "the signed statement is not in the expected form");
  // Only the offered version is trimmed; the signed one must match it character for character.
  if (offered_version && statement->version != trimmed(*offered_version)) {
    return fail(SignatureFailure::version_mismatch,
                "the manifest offers version " + std::string(*offered_version) +
                    ", the statement is signed for " + statement->version);
  }
  if (statement->platform != platform) {
    return fail(
        SignatureFailure::platform_mismatch,
        "the statement is signed for the platform " + statement->platform + ", not " + std::string(platform));
  }
  return *statement;
}

std::expected<void, SignatureError> check_archive_digest(const UpdateStatement& statement,
                                                         std::string_view sha256) {
  // A plain comparison, so the caller must pass lower-case digits, the one form parse_statement
  // accepts.
  if (sha256 != statement.sha256) {
    return fail(SignatureFailure::archive_mismatch,
                "the archive's SHA-256 " + std::string(sha256) + " is not the signed " + statement.sha256);
  }
  return {};
}

}  // namespace ravo::updater
