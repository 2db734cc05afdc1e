/*
 * Hashes the input in one OpenSSL call and writes each digest byte as two hexadecimal digits.
 */
#include "app/md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace ravo {

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    // Failure is thrown, so an empty string never stands for a digest.
    throw std::runtime_error("MD5 digest failed");
  }
  std::string hex;
  hex.reserve(length * 2);
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // The padding keeps leading zeros: byte 10 becomes "0a", so 16 bytes give exactly 32 digits.
    // The third char holds the terminator.
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace ravo
