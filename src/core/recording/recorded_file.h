// What a recording left on disk, judged without a decoder: whether an MP4 file holds enough
// for a player to show what was recorded.
#pragma once

#include <filesystem>

namespace ravo::recording {

// A complete movie header box ("moov") and at least one complete, non-empty media data box
// ("mdat"). A fragmented recording whose FFmpeg was killed ends in a cut-off fragment, which
// is not counted; a plain MP4 whose FFmpeg was killed has no movie header at all.
bool has_playable_video(const std::filesystem::path& file);

}  // namespace ravo::recording
