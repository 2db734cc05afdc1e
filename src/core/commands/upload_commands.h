// upload_file: puts a local file at the destination the settings choose (or the one named in
// its "destination" argument), answers its public link and records the upload in
// history.json. While the bytes go out it emits "upload-progress" with
// {"filePath", "sent", "total", "percent"}. sftp_host_key and trust_sftp_host_key let the SFTP
// form show the server's key and trust it.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_upload_commands(Dispatcher& dispatcher, CommandContext& context);
}
