// upload_file: puts a local file into the signed-in account, answers its public link and
// records the upload in history.json. While the bytes go out it emits "upload-progress" with
// {"filePath", "sent", "total", "percent"}.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_upload_commands(Dispatcher& dispatcher, CommandContext& context);
}
