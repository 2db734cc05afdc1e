#include "destinations/destination_choice.h"

#include "destinations/ftp_destination.h"
#include "destinations/ravo_cloud_destination.h"
#include "destinations/sftp_destination.h"

namespace ravo {
namespace {

// Custom uploaders plug in here: a name that is neither a built-in destination nor "custom"
// will be looked up among the imported uploaders.
std::expected<std::unique_ptr<Destination>, std::string> custom_uploader(const AppConfig&,
                                                                         const std::string&) {
  return std::unexpected(std::string("Custom uploaders are not available"));
}

}  // namespace

std::expected<std::unique_ptr<Destination>, std::string> destination_for(
    const AppConfig& config, const ProgramConfig& program, const std::optional<std::string>& override_name) {
  const std::string& kind = override_name ? *override_name : config.settings.storage_type;
  if (kind == "ravo") return std::make_unique<RavoCloudDestination>(program, config.auth_token);
  if (kind == "ftp" || kind == "sftp") {
    const RemoteProtocol protocol = kind == "ftp" ? RemoteProtocol::ftp : RemoteProtocol::sftp;
    auto site = RemoteSite::from_settings(config.settings, protocol);
    if (!site) return std::unexpected(site.error());
    if (protocol == RemoteProtocol::ftp)
      return std::make_unique<FtpDestination>(std::move(*site), program.ca_file);
    return std::make_unique<SftpDestination>(std::move(*site), ui_language(config.settings.language));
  }
  if (kind == "dropbox") return std::unexpected(std::string("Dropbox uploads are not available yet"));
  if (kind == "custom") {
    auto chosen = config.settings.ui_keys.find("custom_uploader");
    const std::string name =
        chosen != config.settings.ui_keys.end() && chosen->is_string() ? chosen->get<std::string>() : "";
    return custom_uploader(config, name);
  }
  // Only a name given for one run can be an uploader's own name.
  if (override_name && !kind.empty()) return custom_uploader(config, kind);
  return std::unexpected("Unknown destination: " + kind);
}

}  // namespace ravo
