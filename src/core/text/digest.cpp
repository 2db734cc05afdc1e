#include "text/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace ravo {
namespace {

std::string digest_hex(std::string_view data, const EVP_MD* kind, const char* name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, kind, nullptr) != 1) {
    throw std::runtime_error(std::string(name) + " digest failed");
  }
  return to_hex(digest, length);
}

}  // namespace

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::string md5_hex(std::string_view data) { return digest_hex(data, EVP_md5(), "MD5"); }

std::string sha256_hex(std::string_view data) { return digest_hex(data, EVP_sha256(), "SHA-256"); }

}  // namespace ravo
