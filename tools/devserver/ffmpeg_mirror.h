// The FFmpeg mirror: a ZIP archive built at start from this machine's own ffmpeg (and
// ffprobe when there is one), served where the app downloads FFmpeg from when it finds none.
// Its SHA-256 is printed at start: the app refuses an archive whose digest it was not given.
#pragma once

#include <httplib.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace devserver {

inline constexpr const char* kFfmpegMirrorPath = "/ffmpeg/ffmpeg.zip";

struct FfmpegMirrorOptions {
  // The ffmpeg to mirror; empty: the one on PATH. "none" turns the mirror off.
  std::string ffmpeg;
};

struct FfmpegMirror {
  std::string archive;                          // the ZIP file's bytes
  std::string sha256;                           // lower-case hex digest of `archive`
  std::vector<std::filesystem::path> programs;  // what went in, as top-level entries
};

// Builds the archive: "ffmpeg" and, when found beside it or on PATH, "ffprobe", both with
// mode 0755 at the top level. Fails when there is no ffmpeg to mirror.
std::expected<FfmpegMirror, std::string> build_ffmpeg_mirror(const FfmpegMirrorOptions& options);

// GET kFfmpegMirrorPath answers the archive.
void add_ffmpeg_mirror_routes(httplib::Server& server, std::shared_ptr<const FfmpegMirror> mirror);

}  // namespace devserver
