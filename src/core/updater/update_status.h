// The update state reported to the settings window, and how it follows from the running
// version and the manifest's offer.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/ui_texts.h"
#include "dispatch/json.h"
#include "updater/manifest.h"

namespace ravo::updater {

// "error" is the UI's own failure state; the core never produces it.
enum class UpdateState { up_to_date, available, downloaded, error };

std::string to_json_text(UpdateState state);

struct UpdateStatus {
  std::string current_version;
  UpdateState state = UpdateState::up_to_date;
  std::optional<UpdateInfo> update;
  std::optional<std::string> downloaded_path;
  std::string check_url;
  std::string message;
};

Json to_json(const UpdateStatus& status);

// The offer is wanted only when it is newer than the running version: "critical" changes the
// notification's words, never the order, so a manifest cannot make the program go back or
// reinstall what runs.
bool is_wanted(const std::string& current_version, const UpdateInfo& info);

// Fails only when the archive exists but cannot be read. The message is in `language`.
std::expected<UpdateStatus, std::string> build_status(const std::string& current_version,
                                                      const std::string& check_url,
                                                      const std::optional<UpdateInfo>& info,
                                                      const std::filesystem::path& archive,
                                                      UiLanguage language);

}  // namespace ravo::updater
