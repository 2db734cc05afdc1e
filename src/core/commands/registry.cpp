#include "commands/registry.h"

#include "commands/auth_commands.h"
#include "commands/editor_commands.h"
#include "commands/history_commands.h"
#include "commands/menu_commands.h"
#include "commands/permissions_commands.h"
#include "commands/screenshot_commands.h"
#include "commands/settings_commands.h"
#include "commands/text_commands.h"
#include "commands/updater_commands.h"
#include "commands/upload_commands.h"
#include "commands/uploader_commands.h"
#include "commands/video_commands.h"

namespace ravo {

void register_commands(Dispatcher& dispatcher, CommandContext& context) {
  register_settings_commands(dispatcher, context);
  register_history_commands(dispatcher, context);
  register_auth_commands(dispatcher, context);
  register_upload_commands(dispatcher, context);
  register_menu_commands(dispatcher, context);
  register_screenshot_commands(dispatcher, context);
  register_permissions_commands(dispatcher, context);
  register_editor_commands(dispatcher, context);
  register_video_commands(dispatcher, context);
  register_updater_commands(dispatcher, context);
  register_uploader_commands(dispatcher, context);
  register_text_commands(dispatcher, context);
}

}  // namespace ravo
