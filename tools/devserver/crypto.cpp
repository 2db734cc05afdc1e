/*
 * Wraps libcrypto for digests, random tokens, Base64 and Ed25519 signing. Digests and random bytes
 * go through one hex helper, and the public key and signatures go through base64_encode, so binary
 * results leave as text. Bad Base64 and key generation or loading problems are returned as values,
 * while failing digest, random or signing calls throw std::runtime_error.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>

#include <memory>
#include <stdexcept>
#include <vector>

namespace devserver {
namespace {

// The high nibble goes first, so byte 0x3F becomes "3f" and the result is exactly twice as long as
// the input.
std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  // The buffer fits the largest digest libcrypto has; EVP_Digest sets size to the real length, 16
  // for MD5, and only that part is turned into hex.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  return to_hex(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return to_hex(digest, size);
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // RAND_bytes takes an int, so the requested count has to fit in one. Asking for 16 bytes gives a
  // 32-digit string.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  return to_hex(buffer.data(), buffer.size());
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padded Base64 comes in groups of four, so a length such as 5 is rejected before decoding.
  // Empty text is valid and gives an empty string, which callers can tell from nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  const int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes.
  std::size_t length = static_cast<std::size_t>(size);
  // "TQ==" decodes to three bytes, 'M' and two zeros, and is cut to one; "TWE=" is cut to two.
  if (text.ends_with("==")) {
    length -= 2;
  } else if (text.ends_with("=")) {
    length -= 1;
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides and
// would run past a shorter b.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view bytes) {
  // The group count is rounded up: 32 bytes need 4 * 11 = 44 characters. The extra byte holds the
  // terminating NUL that EVP_EncodeBlock writes but leaves out of its result.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int size = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(size));
}

std::expected<SigningKey, std::string> SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return std::unexpected(std::string("cannot generate an Ed25519 key"));
  // The shared_ptr takes ownership, so copies of a SigningKey share one EVP_PKEY and the last copy
  // frees it.
  return SigningKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

std::expected<SigningKey, std::string> SigningKey::from_pem_file(const std::filesystem::path& file) {
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "r"), std::fclose);
  if (!in) return std::unexpected("cannot read the signing key " + file.string());
  EVP_PKEY* key = PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr);
  // A readable key of another type, such as RSA, is refused here because the fixed buffers below
  // are sized for Ed25519. EVP_PKEY_free accepts null, so one branch serves both cases.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return std::unexpected("the signing key " + file.string() + " is not an Ed25519 private key in PEM form");
  }
  return SigningKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

std::string SigningKey::public_base64() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1) throw std::runtime_error("no public key");
  return base64_encode(std::string_view(reinterpret_cast<const char*>(raw), size));
}

std::string SigningKey::sign_base64(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  // Ed25519 does its own hashing, so the digest argument must stay null and the whole message goes
  // into a single EVP_DigestSign call. size carries the buffer's capacity in and the signature's
  // length out.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return base64_encode(std::string_view(reinterpret_cast<const char*>(signature), size));
}

}  // namespace devserver
