#include "commands/history_commands.h"

#include "storage/history.h"

namespace ravo {

void register_history_commands(Dispatcher& dispatcher, CommandContext&) {
  dispatcher.add("get_upload_history", Runs::task, [](const Args&) -> CommandBody {
    return []() -> CommandResult {
      auto history = UploadHistory::load();
      return history ? history->to_json()["records"] : Json::array();
    };
  });
}

}  // namespace ravo
