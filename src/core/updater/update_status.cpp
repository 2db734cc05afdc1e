#include "updater/update_status.h"

#include "app/paths.h"
#include "updater/update_files.h"
#include "updater/version.h"

namespace ravo::updater {

std::string to_json_text(UpdateState state) {
  switch (state) {
    case UpdateState::up_to_date:
      return "upToDate";
    case UpdateState::available:
      return "available";
    case UpdateState::downloaded:
      return "downloaded";
    case UpdateState::error:
      return "error";
  }
  return "error";
}

Json to_json(const UpdateStatus& status) {
  Json out = Json::object();
  out["currentVersion"] = status.current_version;
  out["state"] = to_json_text(status.state);
  out["update"] = status.update ? to_json(*status.update) : Json(nullptr);
  out["downloadedPath"] = status.downloaded_path ? Json(*status.downloaded_path) : Json(nullptr);
  out["checkUrl"] = status.check_url;
  out["message"] = status.message;
  return out;
}

bool is_wanted(const std::string& current_version, const UpdateInfo& info) {
  return is_newer_version(current_version, info.version);
}

std::expected<UpdateStatus, std::string> build_status(const std::string& current_version,
                                                      const std::string& check_url,
                                                      const std::optional<UpdateInfo>& info,
                                                      const std::filesystem::path& archive,
                                                      UiLanguage language) {
  UpdateStatus status;
  status.current_version = current_version;
  status.check_url = check_url;
  if (!info) {
    status.message = ui_text(UiText::update_none, language);
    return status;
  }
  if (!is_wanted(current_version, *info)) {
    status.message = ui_text(UiText::update_latest_installed, language);
    return status;
  }
  auto downloaded = is_update_downloaded(*info, archive);
  if (!downloaded) return std::unexpected(downloaded.error());
  status.update = *info;
  if (*downloaded) {
    status.state = UpdateState::downloaded;
    status.downloaded_path = paths::to_text(**downloaded);
    status.message = ui_text(UiText::update_already_downloaded, language);
  } else {
    status.state = UpdateState::available;
    status.message = ui_text(UiText::update_available, language);
  }
  return status;
}

}  // namespace ravo::updater
