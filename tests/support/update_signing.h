// A publisher's Ed25519 key made for one test, the signatures it makes, and the program
// setting that trusts it (RAVO_UPDATE_PUBLIC_KEY) for one scope.
#pragma once

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/encoding.h"
#include "text/digest.h"

namespace ravo::testing {

class TestSigningKey {
 public:
  TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("cannot generate an Ed25519 key");
  }

  // Base64 of the raw 32-byte public key.
  std::string public_base64() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1) throw std::runtime_error("no public key");
    return encoding::base64(std::string_view(reinterpret_cast<const char*>(raw), size));
  }

  // Base64 of the pure Ed25519 signature over `bytes`.
  std::string sign(std::string_view bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1) {
      throw std::runtime_error("Ed25519 signing failed");
    }
    return encoding::base64(std::string_view(reinterpret_cast<const char*>(signature), size));
  }

  // The statement an update is signed with, and its signature, Base64 each as the manifest
  // carries them; `text` replaces the statement's exact form when given.
  struct Statement {
    std::string statement;
    std::string signature;
  };
  Statement sign_statement(std::string_view version, std::string_view archive,
                           std::string_view platform = "linux",
                           std::optional<std::string> text = std::nullopt) const {
    const std::string signed_text =
        text.value_or("ravo-update\nversion=" + std::string(version) + "\nplatform=" + std::string(platform) +
                      "\nsha256=" + sha256_hex(archive));
    return {encoding::base64(signed_text), sign(signed_text)};
  }

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace ravo::testing
