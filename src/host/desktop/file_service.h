// The services that take file paths from the pages: whole-file reads and writes, the save
// dialog whose pick becomes readable and writable, and dragging files out of a window. Every
// path goes through the FileAccess rule first. Reads and writes open the file on the GUI
// thread without blocking and move the bytes on another thread; only regular files are read
// or written, and reads stop at a size limit (64 MiB).
#pragma once

#include "shell_services.h"

namespace ravo::file_service {

// Answers the bytes as Base64 text.
void read_file(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Takes the bytes as Base64 text in `data`.
void write_file(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Answers the chosen path, or null when the user cancels. RAVO_TEST_SAVE_DIALOG_ANSWER, when
// set, is a test hook that answers its value without showing a dialog (empty: cancelled).
void save_dialog(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Starts a native drag of the files from the caller's window at the pointer; answers once the
// drag is over (dropped or cancelled).
void start_drag(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);

}  // namespace ravo::file_service
