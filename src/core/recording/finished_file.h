// What a stop turns the recording into. While it runs the recording is fragmented MP4, so
// that a kill at any moment leaves a file that plays; many players, editors and upload
// services only take an MP4 whose index comes first, so a normal stop rewrites it (the
// pieces of a paused recording joined on the way) without re-encoding.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ravo::recording {

// The types of the top-level boxes of an MP4 file, in file order, up to the first box that is
// cut off or not a box at all.
std::vector<std::string> top_level_boxes(const std::filesystem::path& file);

// A regular MP4 with its index first: a movie header before the first media data, and no
// fragments.
bool index_comes_first(const std::filesystem::path& file);

// Joins `pieces` (in order; one piece is the common case) into one regular MP4 with its index
// first at `output`, copying the streams. The result is written beside `output` and renamed
// over it only when complete, so a failure leaves every piece as it was. FFmpeg taking longer
// than `limit` is ended and counts as a failure. On success the pieces other than `output`
// are removed. The error says why, for the log.
std::expected<void, std::string> finish_recording(const std::string& ffmpeg,
                                                  const std::vector<std::filesystem::path>& pieces,
                                                  const std::filesystem::path& output,
                                                  std::chrono::milliseconds limit);

}  // namespace ravo::recording
