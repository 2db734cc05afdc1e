// Makes sure FFmpeg can be run, downloading it on first use: one ZIP archive from the
// configured address, checked against the configured SHA-256 before anything is extracted,
// unpacked into a folder of its own and its executables moved next to the program. Concurrent
// callers share one download: whoever comes second waits for the first one's outcome.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "app/program_config.h"
#include "recording/file_download.h"
#include "recording/records.h"

namespace ravo::recording {

struct ProvisioningSettings {
  // Where a download installs to and where FFmpeg is looked for first; nothing when the
  // program's own directory cannot be determined.
  std::optional<std::filesystem::path> install_dir;
  std::string url;     // the ZIP archive; its last path segment names the downloaded file
  std::string sha256;  // hex digest the archive must have
  DownloadOptions download;

  // The download folder of the running program and the program configuration's address and digest.
  static ProvisioningSettings for_program(const ProgramConfig& program);
};

// Where a download of FFmpeg goes and is looked for first: the program's folder when the user
// may write there (a build, a program unpacked among the user's files), else `<data>/bin` in
// the user's data folder (an installed program's folder, /usr/bin, is the system's).
std::optional<std::filesystem::path> ffmpeg_install_dir(
    const std::optional<std::filesystem::path>& program_dir, const std::optional<std::filesystem::path>& data_dir,
    const std::function<bool(const std::filesystem::path&)>& writable);

class FfmpegProvisioner {
 public:
  explicit FfmpegProvisioner(ProvisioningSettings settings) : settings_(std::move(settings)) {}
  FfmpegProvisioner(const FfmpegProvisioner&) = delete;
  FfmpegProvisioner& operator=(const FfmpegProvisioner&) = delete;

  // The FFmpeg every run uses (the location rule).
  std::string program() const;

  // check_ffmpeg_status: installed with its version, or not installed with the download size.
  FfmpegStatus status() const;
  // download_ffmpeg: "FFmpeg <v> already installed" / "FFmpeg <v> installed", or the error text.
  std::expected<std::string, std::string> download();
  // ensure_ffmpeg: nothing when FFmpeg runs (after a download if needed), else the error text.
  std::expected<void, std::string> ensure();

  // The blocking download-and-install step with its own failure texts ("Failed to download
  // ffmpeg", "Checksum mismatch", ...); succeeds at once when FFmpeg already runs.
  std::expected<void, std::string> download_and_install() const;

 private:
  using Outcome = std::expected<void, std::string>;
  // The download wrapper ("Download failed: ..." / "Task failed: ..."), run by one caller at
  // a time; callers that arrive meanwhile get the running one's outcome.
  Outcome download_shared();
  Outcome install_from_archive(const std::filesystem::path& archive) const;

  ProvisioningSettings settings_;
  std::mutex mutex_;
  std::optional<std::shared_future<Outcome>> running_;
};

}  // namespace ravo::recording
