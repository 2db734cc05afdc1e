// The result records of the recording and FFmpeg commands, as the pages receive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dispatch/json.h"

namespace ravo::recording {

// start_video_recording and stop_video_recording: {success, path, error}.
struct RecordingResult {
  bool success = false;
  std::optional<std::string> path;
  std::optional<std::string> error;

  static RecordingResult ok(std::string path) { return {true, std::move(path), std::nullopt}; }
  static RecordingResult failed(std::string error) { return {false, std::nullopt, std::move(error)}; }
  Json to_json() const;
};

// The payload of the event "recording-failed": a recording ended without a stop or a cancel
// because FFmpeg exited on its own. {error, path}: why, and the file recorded so far when it
// plays (null otherwise).
struct RecordingFailure {
  std::string error;
  std::optional<std::string> path;

  Json to_json() const;
};

// get_recording_status: {is_recording, frame_count, duration_seconds, paused}. The duration
// is a 32-bit float and is sent as the shortest text that reads back as that float. A paused
// recording is still recording; its clock stands still.
struct RecordingStatus {
  bool is_recording = false;
  std::uint32_t frame_count = 0;
  float duration_seconds = 0;
  bool paused = false;

  Json to_json() const;
};

// check_ffmpeg_status: {installed, version, download_size_mb}.
struct FfmpegStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::uint32_t download_size_mb = 0;

  Json to_json() const;
};

// A float as the JSON number whose shortest decimal form is the float's own (0.1f as 0.1,
// not 0.10000000149011612).
Json float_number(float value);

}  // namespace ravo::recording
