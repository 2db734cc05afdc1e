#include "updater/signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace ravo::updater {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::unexpected<SignatureError> fail(SignatureFailure failure, std::string detail) {
  return std::unexpected(SignatureError{failure, std::move(detail)});
}

// The file's bytes, mapped read-only: Ed25519 needs the whole message at once and an update
// can be large, so it is not copied into memory.
class MappedFile {
 public:
  static std::expected<MappedFile, std::string> open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::string(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    MappedFile file;
    file.size_ = static_cast<std::size_t>(info.st_size);
    if (file.size_ == 0) return file;
    void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return std::unexpected(std::string(std::strerror(errno)));
    file.data_ = static_cast<const unsigned char*>(data);
    return file;
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  const unsigned char* data() const {
    static const unsigned char kNothing = 0;
    return data_ != nullptr ? data_ : &kNothing;
  }
  std::size_t size() const { return size_; }

 private:
  MappedFile() = default;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::string signature_message(SignatureFailure failure, UiLanguage language) {
  return ui_text(
      failure == SignatureFailure::unsigned_archive ? UiText::update_unsigned : UiText::update_bad_signature,
      language);
}

std::optional<SignatureFailure> signature_failure_of(std::string_view error) {
  if (error == kUnsignedMessage) return SignatureFailure::unsigned_archive;
  if (error == kBadSignatureMessage) return SignatureFailure::bad_signature;
  return std::nullopt;
}

std::optional<std::string> decode_base64(std::string_view text, std::size_t size) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  const std::size_t length = 4 * ((size + 2) / 3);
  const std::size_t padding = (3 - size % 3) % 3;
  if (size == 0 || text.size() != length) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool pad_place = i >= text.size() - padding;
    if (pad_place ? text[i] != '=' : !is_alphabet(text[i])) return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != size + padding) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::expected<void, SignatureError> verify_archive(const std::filesystem::path& archive,
                                                   std::string_view signature, std::string_view public_key) {
  const auto key = decode_base64(public_key, kKeyBytes);
  if (!key) {
    return fail(SignatureFailure::unsigned_archive,
                public_key.empty() ? "no update public key is configured"
                                   : "the configured update public key is not Base64 of 32 bytes");
  }
  std::string_view trimmed = signature;
  while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
  if (trimmed.empty()) return fail(SignatureFailure::unsigned_archive, "the offer carries no signature");
  const auto bytes = decode_base64(signature, kSignatureBytes);
  if (!bytes) return fail(SignatureFailure::bad_signature, "the signature is not Base64 of 64 bytes");

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key->data()), key->size()),
      EVP_PKEY_free);
  if (!pkey)
    return fail(SignatureFailure::unsigned_archive, "the configured update public key is not usable");
  auto file = MappedFile::open(archive);
  if (!file) return fail(SignatureFailure::bad_signature, "the archive cannot be read: " + file.error());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Pure Ed25519: no separate digest, the whole message in one call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail(SignatureFailure::bad_signature, "Ed25519 verification could not be started");
  }
  if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                       file->data(), file->size()) != 1) {
    return fail(SignatureFailure::bad_signature, "the signature does not match the archive");
  }
  return {};
}

}  // namespace ravo::updater
