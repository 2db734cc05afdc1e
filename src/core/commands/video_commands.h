// The recording commands (start_video_recording, stop_video_recording, cancel_video_recording,
// get_recording_status) and the FFmpeg commands (check_ffmpeg_status, download_ffmpeg). A
// recording whose FFmpeg exits on its own is announced to every page as the event
// "recording-failed" with {error, path}.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_video_commands(Dispatcher& dispatcher, CommandContext& context);
}
