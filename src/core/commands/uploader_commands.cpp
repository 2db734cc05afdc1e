#include "commands/uploader_commands.h"

#include "app/logger.h"
#include "destinations/uploader_choice.h"
#include "destinations/uploader_store.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::uploaders"); }

CommandResult list_uploaders() {
  Json list = Json::array();
  for (const CustomUploader& uploader : UploaderStore::in_program_dir().list()) {
    list.push_back({{"name", uploader.name},
                    {"destinationType", uploader.destination_type},
                    {"requestUrl", uploader.request_url}});
  }
  return list;
}

CommandResult add_uploader(const std::string& file_path) {
  auto added = add_uploader_file(UploaderStore::in_program_dir(), file_path, false);
  if (!added) {
    logger()->error("Custom uploader not added: {}", added.error());
    return std::unexpected(added.error());
  }
  return Json{{"name", added->name}};
}

CommandResult remove_one(const std::string& name) {
  if (auto removed = remove_uploader(UploaderStore::in_program_dir(), name); !removed) {
    logger()->error("Custom uploader not removed: {}", removed.error());
    return std::unexpected(removed.error());
  }
  return nullptr;
}

}  // namespace

void register_uploader_commands(Dispatcher& dispatcher, CommandContext&) {
  dispatcher.add("list_uploaders", Runs::task, [](const Args&) -> CommandBody { return list_uploaders; });
  dispatcher.add("add_uploader", Runs::task, [](const Args& args) -> CommandBody {
    auto file_path = args.required<std::string>("filePath");
    return [file_path] { return add_uploader(file_path); };
  });
  dispatcher.add("remove_uploader", Runs::task, [](const Args& args) -> CommandBody {
    auto name = args.required<std::string>("name");
    return [name] { return remove_one(name); };
  });
}

}  // namespace ravo
