/*
 * Names the update files on disk, hashes them, and tells whether the archive already there is the
 * one being offered. is_update_downloaded ties the parts together: it hashes the archive with
 * file_md5_hex, compares that with the manifest's MD5, then requires the statement read from the
 * ".sig" file to equal the offer's. Nothing is cached between calls, so each answer reflects the
 * files at that moment. The hashing functions read in 64 KiB pieces, which keeps memory use flat
 * for large archives.
 */
#include "updater/update_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/paths.h"
#include "platform/process.h"
#include "text/digest.h"

namespace ravo::updater {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string system_error_text(int error, const fs::path& path) {
  return std::string(std::strerror(error)) + ": " + paths::to_text(path);
}

}  // namespace

fs::path update_dir() { return paths::program_dir() / "update"; }
fs::path archive_path() { return update_dir() / "update.zip"; }
fs::path payload_dir() { return update_dir() / "payload"; }
// Appended to the whole name rather than replacing the extension: "update.zip" becomes
// "update.zip.sig".
fs::path signature_path(const fs::path& archive) { return fs::path(archive.native() + ".sig"); }

std::string kept_statement_text(const KeptStatement& kept) {
  return kept.statement + "\n" + kept.signature + "\n";
}

std::optional<KeptStatement> read_kept_statement(const fs::path& archive) {
  // With O_NOFOLLOW a symbolic link under this name fails to open and so counts as no kept
  // statement.
  UniqueFd fd(::open(signature_path(archive).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  // A statement is some 200 characters and its signature 88; anything much longer is not one.
  char buffer[2048];
  std::string text;
  // Stops at the end of the file, on a read error, or once 2048 characters are gathered, so a huge
  // file is not read whole; the format test below judges what was read.
  while (text.size() < sizeof buffer) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t first = text.find('\n');
  if (first == std::string::npos) return std::nullopt;
  // For "S\nG\n" the statement is "S" and the signature "G", the final line end being trimmed
  // away. A line end still inside the signature means there were more than two lines, which is
  // refused below.
  KeptStatement kept{trim(text.substr(0, first)), trim(text.substr(first + 1))};
  if (kept.statement.empty() || kept.signature.empty() || kept.signature.find('\n') != std::string::npos) {
    return std::nullopt;
  }
  return kept;
}

// The error-code form of fs::remove reports instead of throwing, so the second file is tried even
// when the first could not be removed.
void remove_archive(const fs::path& archive) {
  std::error_code ignored;
  fs::remove(archive, ignored);
  fs::remove(signature_path(archive), ignored);
}

std::expected<std::string, std::string> file_md5_hex(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(system_error_text(errno, path));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error_text(errno, path));
  // Opening a directory read-only succeeds, so it is caught here; EISDIR is passed by hand because
  // fstat succeeded and left no error in errno.
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error_text(EISDIR, path));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    return std::unexpected(std::string("MD5 digest could not be started"));
  }
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.get(), 1 << 16);
    if (got < 0) {
      // A read interrupted by a signal has delivered nothing and is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno, path));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return to_hex(digest, length);
}

// The descriptor is borrowed and stays open. It must be seekable, since pread fails on a pipe.
std::expected<std::string, std::string> fd_sha256_hex(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("SHA-256 digest could not be started"));
  }
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  off_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(fd, buffer.get(), 1 << 16, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got));
    // Advances by what was really read, so a short read leaves no gap and repeats nothing.
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return to_hex(digest, length);
}

bool md5_matches(std::string_view expected, std::string_view computed) {
  const std::string wanted = trim(expected);
  // Equal lengths are settled first, which keeps the index into `computed` in range below.
  if (wanted.size() != computed.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (lower(wanted[i]) != lower(computed[i])) return false;
  }
  return true;
}

std::expected<std::optional<fs::path>, std::string> is_update_downloaded(const UpdateInfo& info,
                                                                         const fs::path& archive) {
  struct stat metadata {};
  // Whatever makes stat fail is treated as "not downloaded"; only a failure while hashing is
  // returned as an error.
  if (::stat(archive.c_str(), &metadata) != 0) return std::optional<fs::path>();
  auto digest = file_md5_hex(archive);
  if (!digest) return std::unexpected(digest.error());
  if (!md5_matches(info.md5, *digest)) return std::optional<fs::path>();
  const auto kept = read_kept_statement(archive);
  // A matching MD5 is not enough: the kept pair must equal the offer's, so an archive kept with
  // another statement is not reused. Both sides were trimmed when read, so stray white space
  // around them cannot cause a mismatch.
  if (info.statement.empty() || !kept || *kept != KeptStatement{info.statement, info.statement_signature}) {
    return std::optional<fs::path>();
  }
  return std::optional<fs::path>(archive);
}

}  // namespace ravo::updater
