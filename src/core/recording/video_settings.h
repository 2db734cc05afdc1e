// The settings' video tab, read from the UI's keys of the settings record: what a recording
// started from anywhere (the recorder, the command line, a hotkey) applies.
#pragma once

#include "dispatch/json.h"
#include "recording/ffmpeg_command_line.h"

namespace ravo::recording {

// "video_fps" (15, 24, 30 or 60), "video_quality" ("low", "medium", "high") and
// "include_cursor"; a missing or unknown value gives that setting's default (30, "high",
// drawn).
RecordingOptions recording_options_from(const Json& ui_keys);

// "include_audio": whether a recording started without the recorder window takes sound.
bool sound_from(const Json& ui_keys);

// The settings saved on disk; the defaults when they cannot be read.
Json saved_ui_keys();

}  // namespace ravo::recording
