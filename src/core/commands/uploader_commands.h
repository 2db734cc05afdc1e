// The settings window's custom uploaders: list_uploaders answers [{name, destinationType,
// requestUrl}], add_uploader {filePath} imports a .sxcu file and answers {name},
// remove_uploader {name} forgets one. Choosing one as the destination is a settings save.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_uploader_commands(Dispatcher& dispatcher, CommandContext& context);
}
