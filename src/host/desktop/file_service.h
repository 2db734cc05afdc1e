// The services that take file paths from the pages: whole-file reads and writes, removing a
// recording, copying a file to where the user saved it, the save dialog whose pick becomes
// readable and writable, and dragging files out of a window. Every
// path goes through the FileAccess rule first. Reads and writes open the file (or, for writes,
// its folder) on the GUI thread without blocking and move the bytes on another thread; only
// regular files are read or replaced, and reads stop at a size limit (64 MiB). Writes and
// copies go to a temporary file beside the target that replaces it once complete, so the
// user's file is never left half written; they are file work that quitting waits for.
#pragma once

#include "shell_services.h"

namespace ravo::file_service {

// Answers the bytes as Base64 text.
void read_file(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Takes the bytes as Base64 text in `data`.
void write_file(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Removes one regular file inside <capture dir>/recording (a recording the user deleted);
// anything else, a link included, is refused with "Access denied: <path> is outside the
// allowed folders".
void remove_file(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Copies `from` (inside the capture directory) over `to` (a save dialog's pick, or inside the
// capture directory, as fs.writeFile allows), on another thread: recordings are large. A copy
// still running when the program quits gets part of the quit bound, then gives up.
void copy_file(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Answers the chosen path, or null when the user cancels. RAVO_TEST_SAVE_DIALOG_ANSWER, when
// set, is a test hook that answers its value without showing a dialog (empty: cancelled).
void save_dialog(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Answers an existing file the user picked, or null when the user cancels; the pick stays
// unreadable through these services. RAVO_TEST_OPEN_DIALOG_ANSWER is its test hook.
void open_dialog(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Starts a native drag of the files from the caller's window at the pointer; answers once the
// drag is over (dropped or cancelled).
void start_drag(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);

}  // namespace ravo::file_service
