#include "destinations/uploader_choice.h"

#include "app/logger.h"
#include "storage/config.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::destinations::uploaders"); }

// Changes the settings under the config lock; an unreadable config.json is left alone.
template <typename Change>
std::expected<void, std::string> change_settings(Change change) {
  auto lock = AppConfig::lock();
  auto config = AppConfig::load();
  if (!config) return std::unexpected("Cannot read the settings: " + config.error());
  if (!change(config->settings)) return {};
  return AppConfig::save(*config);
}

}  // namespace

std::expected<CustomUploader, std::string> add_uploader_file(const UploaderStore& store,
                                                             const std::filesystem::path& file,
                                                             bool make_destination) {
  auto uploader = store.add_file(file);
  if (!uploader || !make_destination || !uploader->uploads_files()) return uploader;
  auto changed = change_settings([&](AppSettings& settings) {
    settings.storage_type = "custom";
    settings.ui_keys[kCustomUploaderKey] = uploader->name;
    return true;
  });
  if (!changed) {
    return std::unexpected("The uploader " + uploader->name +
                           " was added but not chosen: " + changed.error());
  }
  logger()->info("Custom uploader {} is now the destination", uploader->name);
  return uploader;
}

std::expected<void, std::string> remove_uploader(const UploaderStore& store, const std::string& name) {
  if (auto removed = store.remove(name); !removed) return removed;
  return change_settings([&](AppSettings& settings) {
    const auto chosen = settings.ui_keys.find(kCustomUploaderKey);
    if (chosen == settings.ui_keys.end() || !chosen->is_string() || chosen->get<std::string>() != name)
      return false;
    settings.ui_keys.erase(chosen);
    if (settings.storage_type == "custom") settings.storage_type = "ravo";
    return true;
  });
}

std::string chosen_uploader_name() {
  auto config = AppConfig::load();
  if (!config) return {};
  const auto chosen = config->settings.ui_keys.find(kCustomUploaderKey);
  return chosen != config->settings.ui_keys.end() && chosen->is_string() ? chosen->get<std::string>()
                                                                         : std::string();
}

}  // namespace ravo
