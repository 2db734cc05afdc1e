/*
 * Installs FFmpeg from a configured address when none answers. download() and ensure() first query
 * the current program, then go through download_shared(), which lets simultaneous callers share
 * one attempt, and finally query again. The attempt itself runs in a fixed order: fetch the
 * archive into the install folder, compare its SHA-256 with the configured one, unpack into a
 * temporary folder, move the programs into place, and run the result. The shared state is
 * running_, guarded by mutex_ and set only while an attempt is under way.
 */
#include "recording/ffmpeg_provisioner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/logger.h"
#include "app/paths.h"
#include "text/uuid.h"
#include "archive/zip_extract.h"
#include "dispatch/cancellation.h"
#include "platform/process.h"
#include "recording/ffmpeg_program.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;

// Reported by status() when no FFmpeg answers; with a working one the size is given as 0.
constexpr std::uint32_t kDownloadSizeMb = 90;

auto logger() { return logging::get("ravo::commands::video"); }

// The last segment of the address's path, without query or fragment.
std::optional<std::string> file_name_of(const std::string& url) {
  // Query and fragment go first, because either may contain a '/' that would be mistaken for the
  // last one of the path: "/a/b.zip?v=c/d" gives "b.zip".
  std::string path = url.substr(0, url.find_first_of("?#"));
  if (const auto scheme = path.find("://"); scheme != std::string::npos) {
    const auto slash = path.find('/', scheme + 3);
    // An address with a host but no path must give no name, or the host would be taken for the
    // file name.
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  const auto last = path.rfind('/');
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  // The name is joined to the install folder and the result is later removed recursively, so it
  // must not stand for that folder or its parent.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The digests are compared as exact text, so a configured value may differ in case and white
// space: " AB 12\n" becomes "ab12". A value of white space alone becomes empty and counts as not
// set.
std::string normalised_digest(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
             text.end());
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  // The link itself is looked at, not its target, so a symbolic link is not a plain file. A
  // missing path or a failed lookup gives false as well.
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// Renames `name` from `from` into `to`, replacing a file of that name, and makes it runnable.
// A folder of that name in `to` (left by an earlier, faulty installation) is removed first, so
// that it never blocks the program's place.
std::expected<void, std::string> move_executable(const fs::path& from, const fs::path& to,
                                                 const std::string& name) {
  std::error_code error;
  if (fs::symlink_status(to / name, error).type() == fs::file_type::directory) {
    logger()->warn("Removing the folder {} that stands where {} belongs", (to / name).string(), name);
    fs::remove_all(to / name, error);
    if (error) return std::unexpected(error.message());
  }
  error.clear();
  fs::rename(from / name, to / name, error);
  if (error) return std::unexpected(error.message());
  // Added to the permissions the file already has, so its read and write bits stay as they were.
  fs::permissions(to / name, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, error);
  if (error) return std::unexpected(error.message());
  return {};
}

// A removal that may fail quietly: what is left is overwritten by the next attempt.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string unpack_message(archive::ExtractFailure failure) {
  using archive::ExtractFailure;
  switch (failure) {
    case ExtractFailure::open_file: return "Failed to open archive file";
    case ExtractFailure::read_archive: return "Failed to read ZIP archive";
    case ExtractFailure::overlapping:
    case ExtractFailure::duplicate_name:
    case ExtractFailure::unsafe_name:
    case ExtractFailure::unsupported_entry: return "Failed to unpack ffmpeg: the archive holds entries that are not allowed";
    case ExtractFailure::too_many_entries: return "Failed to unpack ffmpeg: the archive holds too many entries";
    case ExtractFailure::too_large: return "Failed to unpack ffmpeg: the archive unpacks to more than 2 GiB";
    case ExtractFailure::unpack: break;
  }
  return "Failed to unpack ffmpeg";
}

}  // namespace

std::optional<fs::path> ffmpeg_install_dir(const std::optional<fs::path>& program_dir,
                                           const std::optional<fs::path>& data_dir,
                                           const std::function<bool(const fs::path&)>& writable) {
  // A program folder that cannot be written to gives way to the data folder's "bin". Without a
  // data folder it is returned all the same, so the result is empty only when both are.
  if (program_dir && writable(*program_dir)) return program_dir;
  if (data_dir) return *data_dir / "bin";
  return program_dir;
}

ProvisioningSettings ProvisioningSettings::for_program(const ProgramConfig& program) {
  ProvisioningSettings settings;
  settings.install_dir = ffmpeg_install_dir(executable_dir(), paths::app_data_dir(),
                                            [](const fs::path& dir) { return ::access(dir.c_str(), W_OK) == 0; });
  settings.url = program.ffmpeg_url;
  settings.sha256 = program.ffmpeg_sha256;
  settings.download.ca_file = program.ca_file;
  return settings;
}

// Resolved on each call, not stored: before an installation this may be the bare "ffmpeg", and
// afterwards the file in the install folder.
std::string FfmpegProvisioner::program() const { return ffmpeg_program(settings_.install_dir); }

FfmpegStatus FfmpegProvisioner::status() const {
  // Any failed query counts as not installed, including one that timed out or printed no version.
  if (auto version = query_ffmpeg_version(program())) return {true, *version, 0};
  return {false, std::nullopt, kDownloadSizeMb};
}

std::expected<std::string, std::string> FfmpegProvisioner::download() {
  if (auto version = query_ffmpeg_version(program())) return "FFmpeg " + *version + " already installed";
  logger()->info("Starting FFmpeg download...");
  if (auto done = download_shared(); !done) return std::unexpected(done.error());
  auto version = query_ffmpeg_version(program());
  if (!version) return std::unexpected("Verification failed: " + version.error());
  return "FFmpeg " + *version + " installed";
}

std::expected<void, std::string> FfmpegProvisioner::ensure() {
  if (query_ffmpeg_version(program())) return {};
  logger()->info("FFmpeg not found, downloading...");
  if (auto done = download_shared(); !done) return done;
  if (!query_ffmpeg_version(program())) return std::unexpected(std::string("FFmpeg installation failed"));
  return {};
}

// The caller that finds running_ empty does the work on its own thread, without holding the lock;
// callers arriving meanwhile copy the future and block in get(). All of them receive the same
// outcome, failures included.
FfmpegProvisioner::Outcome FfmpegProvisioner::download_shared() {
  std::promise<Outcome> promise;
  std::shared_future<Outcome> outcome;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!running_) {
      running_ = promise.get_future().share();
      first = true;
    }
    outcome = *running_;
  }
  if (first) {
    Outcome result;
    try {
      auto installed = download_and_install();
      result = installed ? Outcome{} : std::unexpected("Download failed: " + installed.error());
    } catch (const std::exception& failure) {
      result = std::unexpected(std::string("Task failed: ") + failure.what());
    }
    {
      // Cleared before the waiters wake, so that a call after this outcome starts afresh.
      std::lock_guard lock(mutex_);
      running_.reset();
    }
    promise.set_value(std::move(result));
  }
  return outcome.get();
}

std::expected<void, std::string> FfmpegProvisioner::download_and_install() const {
  // Another attempt may have finished between the caller's query and this one's start. FFmpeg is
  // then already in place and nothing is fetched.
  if (ffmpeg_runs(program())) return {};
  if (!settings_.install_dir) return std::unexpected(std::string("Failed to get executable directory"));
  const fs::path& target = *settings_.install_dir;

  const auto name = file_name_of(settings_.url);
  if (!name) return std::unexpected(std::string("Failed to get filename"));
  // Nothing downloaded can be run without a digest to check it against.
  const std::string expected_digest = normalised_digest(settings_.sha256);
  if (expected_digest.empty()) {
    logger()->warn("RAVO_FFMPEG_SHA256 is not set: the FFmpeg download cannot be verified");
    return std::unexpected(std::string("Checksum mismatch"));
  }

  std::error_code made;
  fs::create_directories(target, made);
  if (made) return std::unexpected(std::string("Failed to create file for ffmpeg download"));
  const fs::path archive = target / *name;
  DownloadOptions download = settings_.download;
  // A stop set in the settings takes precedence; otherwise the current one is picked up here, in
  // the call that does the download.
  if (!download.stop.stop_possible()) download.stop = cancel::current();
  auto digest = download_to_file(settings_.url, archive, download);
  if (!digest) {
    remove_quietly(archive);
    switch (digest.error()) {
      case DownloadFailure::create_file:
        return std::unexpected(std::string("Failed to create file for ffmpeg download"));
      case DownloadFailure::write_file:
        return std::unexpected(std::string("Failed to write ffmpeg download to file"));
      case DownloadFailure::transfer:
        return std::unexpected(std::string("Failed to download ffmpeg"));
    }
  }
  // Checked before unpacking, so an archive with a different digest is deleted without being
  // opened.
  if (*digest != expected_digest) {
    logger()->warn("FFmpeg download rejected: its SHA-256 {} differs from the configured one", *digest);
    remove_quietly(archive);
    return std::unexpected(std::string("Checksum mismatch"));
  }

  auto installed = install_from_archive(archive);
  remove_quietly(archive);
  if (!installed) return installed;
  // program() now finds the file just moved into the install folder, so this tries the new FFmpeg
  // and not one on the search path.
  if (!ffmpeg_runs(program())) {
    return std::unexpected(std::string("FFmpeg failed to install, please install manually."));
  }
  return {};
}

// Needs install_dir to be set, which download_and_install() has checked. Unpacking happens inside
// the install folder, so the renames stay within one directory tree and a program already there is
// untouched until its replacement has been unpacked. The fresh UUID keeps attempts from sharing a
// folder.
FfmpegProvisioner::Outcome FfmpegProvisioner::install_from_archive(const fs::path& archive) const {
  const fs::path& target = *settings_.install_dir;
  const fs::path unpacked = target / (".ffmpeg-" + new_uuid_v4());
  std::error_code error;
  auto extracted = archive::extract_zip(archive, unpacked);
  if (!extracted) {
    logger()->warn("FFmpeg archive not unpacked: {}", extracted.error().detail);
    return std::unexpected(unpack_message(extracted.error().failure));
  }
  Outcome result;
  if (!is_plain_file(unpacked / "ffmpeg")) {
    result = std::unexpected(std::string(fs::exists(unpacked / "ffmpeg", error)
                                             ? "Failed to unpack ffmpeg: the archive's ffmpeg is not a program file"
                                             : "Failed to unpack ffmpeg: the archive holds no ffmpeg program"));
  } else {
    result = move_executable(unpacked, target, "ffmpeg");
    // These two may be missing from the archive and are then skipped. One that is present but
    // cannot be moved makes the whole result a failure, although ffmpeg is already in place, and
    // the tool after it is not tried.
    for (const char* optional_tool : {"ffprobe", "ffplay"}) {
      if (!result || !is_plain_file(unpacked / optional_tool)) continue;
      result = move_executable(unpacked, target, optional_tool);
    }
  }
  // Reached on success and failure alike; it also clears whatever else the archive held.
  remove_quietly(unpacked);
  return result;
}

}  // namespace ravo::recording
