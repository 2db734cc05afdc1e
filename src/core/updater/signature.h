// The publisher's signature over an update: pure Ed25519 over a short statement of what the
// program decides on, "ravo-update\nversion=…\nplatform=…\nsha256=…" (one field a line, no
// line end after the last), checked against the publisher's public key (Base64 of the 32-byte
// raw key, a build setting the environment can override).
//
// Signing the archive's bytes alone would not do: the version the "never older" rule reads
// comes from the manifest, so whoever can change the manifest could offer an old, genuinely
// signed archive with a known fault as version "99.0". The statement binds the version and the
// platform to the archive's SHA-256, and the program takes all three from it. The MD5 in the
// manifest only says the transfer was whole.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_texts.h"

namespace ravo::updater {

// The errors the download gives for a refused offer or archive (also what the log shows); the
// user reads `signature_message` in the chosen language instead.
inline constexpr const char* kUnsignedMessage = "Update is not signed";
inline constexpr const char* kBadSignatureMessage = "Update signature is not valid";
inline constexpr const char* kVersionMismatchMessage = "Signed update version does not match the offered one";
inline constexpr const char* kPlatformMismatchMessage = "Update is signed for another platform";
inline constexpr const char* kArchiveMismatchMessage = "Update archive does not match the signed one";

enum class SignatureFailure {
  unsigned_archive,   // no public key configured, or the offer carries no signed statement
  bad_signature,      // a statement or signature that is malformed or does not verify against the key
  version_mismatch,   // the signed version is not the version the manifest offers
  platform_mismatch,  // signed for another platform
  archive_mismatch,   // the archive's SHA-256 is not the signed one
};

struct SignatureError {
  SignatureFailure failure;
  std::string detail;  // for the log, in English
};

// The error a download gives for the failure: one of the texts above.
const char* signature_error(SignatureFailure failure);
// The failure a download's error names, if it is one of the texts above.
std::optional<SignatureFailure> signature_failure_of(std::string_view error);
// The status text the user sees for the failure, in `language`.
std::string signature_message(SignatureFailure failure, UiLanguage language);

// Strict Base64 (RFC 4648 alphabet, padding required, surrounding white space ignored) that
// must decode to exactly `size` bytes.
std::optional<std::string> decode_base64(std::string_view text, std::size_t size);

// What the publisher signs.
struct UpdateStatement {
  std::string version;
  std::string platform;
  std::string sha256;  // 64 lower-case hexadecimal digits

  bool operator==(const UpdateStatement&) const = default;
};

// The exact bytes that are signed.
std::string statement_text(const UpdateStatement& statement);
// The statement in exactly that form; none for anything else (another order, a missing or
// extra field, a line end after the last, an empty value, a digest that is not 64 lower-case
// hexadecimal digits).
std::optional<UpdateStatement> parse_statement(std::string_view text);

// The statement (Base64 of its text, as the manifest carries it) checked against the Base64
// `signature` and `public_key`, and against what is offered: the same version as the manifest
// (after trimming; not compared when none is given, as before installing, when only the kept
// statement is left) and this platform. The archive's digest is checked by
// `check_archive_digest`.
std::expected<UpdateStatement, SignatureError> verify_statement(
    std::string_view statement_base64, std::string_view signature, std::string_view public_key,
    std::optional<std::string_view> offered_version, std::string_view platform);

// The archive's SHA-256 (lower-case hexadecimal) against the signed one.
std::expected<void, SignatureError> check_archive_digest(const UpdateStatement& statement,
                                                         std::string_view sha256);

}  // namespace ravo::updater
