// The publisher's signature over an update archive: pure Ed25519 over the archive's bytes,
// Base64 of the 64-byte signature in the manifest, checked against the publisher's public key
// (Base64 of the 32-byte raw key, a build setting the environment can override). The MD5 in
// the manifest only says the transfer was whole; only this says who made the archive, since
// whoever can change the manifest can change its digest too.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_texts.h"

namespace ravo::updater {

// The errors the download gives for a refused signature (also what the log shows); the user
// reads `signature_message` in the chosen language instead.
inline constexpr const char* kUnsignedMessage = "Update is not signed";
inline constexpr const char* kBadSignatureMessage = "Update signature is not valid";

enum class SignatureFailure {
  unsigned_archive,  // no public key configured, or the offer carries no signature
  bad_signature,     // a signature that is malformed or does not verify against the key
};

struct SignatureError {
  SignatureFailure failure;
  std::string detail;  // for the log, in English
};

// The status text the user sees for the failure.
std::string signature_message(SignatureFailure failure, UiLanguage language);
// The failure a download's error names, if it is one of the two above.
std::optional<SignatureFailure> signature_failure_of(std::string_view error);

// Strict Base64 (RFC 4648 alphabet, padding required, surrounding white space ignored) that
// must decode to exactly `size` bytes.
std::optional<std::string> decode_base64(std::string_view text, std::size_t size);

// Checks the file's bytes against the Base64 `signature` and `public_key`; succeeds only for a
// signature the key's owner made over exactly these bytes.
std::expected<void, SignatureError> verify_archive(const std::filesystem::path& archive,
                                                   std::string_view signature, std::string_view public_key);

}  // namespace ravo::updater
