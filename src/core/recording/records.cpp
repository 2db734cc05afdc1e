/*
 * Turns the recording and FFmpeg records into the JSON objects the pages receive. Each object
 * carries all its keys: a missing text becomes null rather than being left out, so a page can read
 * the key without testing for it.
 */
#include "recording/records.h"

#include <charconv>
#include <cstdlib>

namespace ravo::recording {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json RecordingResult::to_json() const {
  Json out = Json::object();
  out["success"] = success;
  out["path"] = optional_text(path);
  out["error"] = optional_text(error);
  return out;
}

Json RecordingFailure::to_json() const {
  Json out = Json::object();
  out["error"] = error;
  out["path"] = optional_text(path);
  return out;
}

Json RecordingStatus::to_json() const {
  Json out = Json::object();
  out["is_recording"] = is_recording;
  out["frame_count"] = frame_count;
  out["duration_seconds"] = float_number(duration_seconds);
  out["paused"] = paused;
  return out;
}

Json FfmpegStatus::to_json() const {
  Json out = Json::object();
  out["installed"] = installed;
  out["version"] = optional_text(version);
  out["download_size_mb"] = download_size_mb;
  return out;
}

Json float_number(float value) {
  char text[64];
  // to_chars gives the shortest digits but no terminator, which strtod needs: 2.3f becomes "2.3"
  // and then the double 2.3, where a plain cast gives 2.299999952316284.
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace ravo::recording
