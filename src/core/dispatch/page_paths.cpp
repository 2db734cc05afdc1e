/*
 * Holds the table of commands whose arguments name files and runs those arguments through
 * FileAccess before the command sees them. A command missing from the table passes unchecked, so
 * the table must keep up with the commands.
 */
#include "dispatch/page_paths.h"

namespace ravo {

const std::map<std::string, std::vector<std::string>, std::less<>>& page_path_arguments() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"upload_file", {"filePath"}},
      {"crop_screenshot", {"sourcePath"}},
      {"compose_screenshot", {"sourcePath", "targetPath"}},
      {"add_uploader", {"filePath"}},
      {"recognize_text", {"path"}},
  };
  return table;
}

std::expected<void, std::string> check_page_paths(const FileAccess& access, const std::string& command,
                                                  const Json& args) {
  auto found = page_path_arguments().find(command);
  if (found == page_path_arguments().end() || !args.is_object()) return {};
  // For compose_screenshot, sourcePath is checked before targetPath, so when both break the rule
  // the refusal names sourcePath.
  for (const std::string& key : found->second) {
    auto value = args.find(key);
    if (value == args.end() || !value->is_string()) continue;
    if (auto allowed = access.check(value->get_ref<const std::string&>()); !allowed) return allowed;
  }
  return {};
}

}  // namespace ravo
