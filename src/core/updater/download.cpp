#include "updater/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "app/logger.h"
#include "app/paths.h"
#include "platform/process.h"
#include "text/digest.h"
#include "updater/signature.h"
#include "updater/update_files.h"
#include "updater/update_http.h"

namespace ravo::updater {
namespace {

namespace fs = std::filesystem;

auto logger() { return logging::get("ravo::updater"); }

constexpr std::string_view kPartPrefix = "update.zip.part-";

// The process's one download slot. A waiter gives up when its stop token fires, so quitting
// never hangs behind someone else's download.
class DownloadSlot {
 public:
  bool acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool busy_ = false;
};

DownloadSlot& download_slot() {
  static DownloadSlot slot;
  return slot;
}

struct SlotHold {
  ~SlotHold() { download_slot().release(); }
};

std::string errno_text(int error, const fs::path& path) {
  return std::string(std::strerror(error)) + ": " + paths::to_text(path);
}

// "update.zip.part-<pid>-XXXXXX": the pid of the writer, so that another running instance
// never takes a download in progress for a leftover.
bool writer_is_gone(std::string_view name) {
  std::string_view rest = name.substr(kPartPrefix.size());
  const std::size_t dash = rest.find('-');
  // Names without a pid come from builds before this rule, which cannot be running beside us.
  if (dash == std::string_view::npos || dash == 0 || dash > 9) return true;
  pid_t pid = 0;
  for (const char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return true;
    pid = pid * 10 + (c - '0');
  }
  if (pid == ::getpid()) return false;  // this process's own, under the download slot
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Leftovers of downloads that a crash or a kill interrupted.
void remove_stale_parts(const fs::path& dir) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kPartPrefix) && writer_is_gone(name)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Writes "update.zip.sig" through a temporary file of its own, so that a reader never finds
// half a statement.
std::expected<void, std::string> keep_statement(const fs::path& archive, const KeptStatement& kept) {
  const fs::path target = signature_path(archive);
  // Named like a part file, so that a crash leaves nothing that the next download keeps.
  std::string pattern =
      (archive.parent_path() / (std::string(kPartPrefix) + std::to_string(::getpid()) + "-sigXXXXXX"))
          .native();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text(errno, pattern));
  const std::string text = kept_statement_text(kept);
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd.get()) == 0;
  const int error = errno;
  fd.reset();
  if (!written || ::rename(pattern.c_str(), target.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(pattern.c_str());
    return std::unexpected(errno_text(failure, target));
  }
  return {};
}

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The body on its way to disk, hashed as it passes: MD5 for the manifest, SHA-256 for the
// signed statement.
class PartFile {
 public:
  static std::expected<PartFile, std::string> create(const fs::path& dir) {
    std::string pattern =
        (dir / (std::string(kPartPrefix) + std::to_string(::getpid()) + "-XXXXXX")).native();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno, pattern));
    Digest md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Digest sha256(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 || !sha256 ||
        EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1) {
      ::close(fd);
      ::unlink(pattern.c_str());
      return std::unexpected(std::string("The download's digests could not be started"));
    }
    return PartFile(UniqueFd(fd), fs::path(pattern), std::move(md5), std::move(sha256));
  }
  PartFile(PartFile&& other) noexcept
      : fd_(std::move(other.fd_)),
        path_(std::exchange(other.path_, fs::path())),
        md5_(std::move(other.md5_)),
        sha256_(std::move(other.sha256_)),
        error_(std::move(other.error_)) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  bool write(std::string_view piece) {
    EVP_DigestUpdate(md5_.get(), piece.data(), piece.size());
    EVP_DigestUpdate(sha256_.get(), piece.data(), piece.size());
    while (!piece.empty()) {
      const ssize_t wrote = ::write(fd_.get(), piece.data(), piece.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        error_ = errno_text(errno, path_);
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }
  const std::string& error() const { return error_; }

  // Each once, when the body is complete.
  std::string md5() { return finish(md5_); }
  std::string sha256() { return finish(sha256_); }

  const fs::path& path() const { return path_; }

  // Flushes the file and renames it to `target`, with the statement kept beside it first;
  // afterwards nothing is left to remove.
  std::expected<void, std::string> commit(const fs::path& target, const KeptStatement& statement) {
    if (::fsync(fd_.get()) != 0) return std::unexpected(errno_text(errno, path_));
    fd_.reset();
    if (auto kept = keep_statement(target, statement); !kept) return kept;
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno, target));
    path_.clear();
    return {};
  }

 private:
  PartFile(UniqueFd fd, fs::path path, Digest md5, Digest sha256)
      : fd_(std::move(fd)), path_(std::move(path)), md5_(std::move(md5)), sha256_(std::move(sha256)) {}

  static std::string finish(Digest& digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), bytes, &length);
    return to_hex(bytes, length);
  }

  UniqueFd fd_;
  fs::path path_;
  Digest md5_;
  Digest sha256_;
  std::string error_;
};

}  // namespace

std::expected<DownloadOutcome, std::string> download_update_zip(const DownloadSettings& settings,
                                                                const UpdateInfo& info,
                                                                const fs::path& archive,
                                                                std::stop_token stop) {
  if (!download_slot().acquire(stop))
    return std::unexpected(std::string("Update download cancelled: shutting down"));
  SlotHold hold;

  // Another download may have put exactly this archive in place while we waited.
  if (auto present = is_update_downloaded(info, archive); present && *present) {
    return DownloadOutcome::already_present;
  }

  const fs::path dir = archive.parent_path();
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  // A kept archive of another update must not outlive a failed download of this one: the
  // installer takes whatever "update.zip" holds.
  remove_archive(archive);
  remove_stale_parts(dir);

  // An offer the publisher did not sign, or signed as something else, is not fetched: nothing
  // fetched could be installed.
  auto statement = verify_statement(info.statement, info.statement_signature, settings.public_key,
                                    info.version, platform_word());
  if (!statement) {
    logger()->warn("Update {} refused: {}", info.version, statement.error().detail);
    return std::unexpected(std::string(signature_error(statement.error().failure)));
  }

  logger()->info("Downloading update from {}", info.link);
  auto part = PartFile::create(dir);
  if (!part) return std::unexpected(part.error());
  auto fetched = fetch_streamed(
      info.link, settings.stall_limit, settings.ca_file,
      [&part](std::string_view piece) { return part->write(piece); }, [&part] { return part->error(); },
      std::move(stop));
  if (!fetched) return std::unexpected(fetched.error());

  const std::string digest = part->md5();
  if (!md5_matches(info.md5, digest)) {
    return std::unexpected("MD5 mismatch: expected " + info.md5 + ", got " + digest);
  }
  if (auto verified = check_archive_digest(*statement, part->sha256()); !verified) {
    // The part file goes with `part`: nothing of the refused archive stays.
    logger()->warn("Update {} refused: {}", info.version, verified.error().detail);
    return std::unexpected(std::string(signature_error(verified.error().failure)));
  }
  if (auto placed = part->commit(archive, {info.statement, info.statement_signature}); !placed) {
    remove_archive(archive);
    return std::unexpected(placed.error());
  }
  return DownloadOutcome::downloaded;
}

}  // namespace ravo::updater
