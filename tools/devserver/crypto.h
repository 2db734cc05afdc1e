// The few primitives the service side needs, from libcrypto.
#pragma once

#include <openssl/evp.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

std::string md5_hex(std::string_view bytes);     // 32 lower-case hex digits
std::string sha256_hex(std::string_view bytes);  // 64 lower-case hex digits
std::string random_hex(std::size_t bytes);
std::optional<std::string> base64_decode(std::string_view text);
// Compares without leaking through timing where the first difference is.
bool same_secret(std::string_view a, std::string_view b);
std::string base64_encode(std::string_view bytes);

// The Ed25519 key the update server signs archives with: a new one for each start, or one read
// from a PEM file ("openssl genpkey -algorithm ed25519"). The private half never leaves memory.
class SigningKey {
 public:
  static std::expected<SigningKey, std::string> generate();
  static std::expected<SigningKey, std::string> from_pem_file(const std::filesystem::path& file);
  // Base64 of the 32-byte raw public key: what the app's RAVO_UPDATE_PUBLIC_KEY takes.
  std::string public_base64() const;
  // Base64 of the 64-byte pure Ed25519 signature over `message`.
  std::string sign_base64(std::string_view message) const;

 private:
  explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace devserver
