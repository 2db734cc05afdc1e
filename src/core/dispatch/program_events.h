// The events only the program sends to pages: the core's (tray choices, the editor to open,
// saved settings, upload progress, a recording that failed) and the desktop host's global
// shortcuts. Pages act on them as on the user's own choices, so a page may not send one to
// another page (window.send). Every emitter names its event from here, so that an event the
// program sends cannot be left out of what pages are refused.
#pragma once

#include <array>
#include <string_view>

namespace ravo {

namespace program_events {
inline constexpr const char* tray_action = "tray-action";
inline constexpr const char* shortcut = "shortcut";
inline constexpr const char* open_editor = "open-editor";
inline constexpr const char* settings_saved = "settings-saved";
inline constexpr const char* upload_progress = "upload-progress";
inline constexpr const char* recording_failed = "recording-failed";
// A finished recording to show in the video window (its path), as the recorder's own stop does.
inline constexpr const char* open_video = "open-video";
// A recording has started, from wherever (the recorder, the command line, a hotkey): an open
// recorder shows it and offers its stop. The payload is the file being recorded.
inline constexpr const char* recording_started = "recording-started";
}  // namespace program_events

inline constexpr std::array<std::string_view, 8> kProgramEvents = {
    program_events::tray_action,    program_events::shortcut,          program_events::open_editor,
    program_events::settings_saved, program_events::upload_progress,   program_events::recording_failed,
    program_events::open_video,     program_events::recording_started,
};

bool is_program_event(std::string_view name);

}  // namespace ravo
