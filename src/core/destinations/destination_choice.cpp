#include "destinations/destination_choice.h"

#include "destinations/custom_destination.h"
#include "destinations/ftp_destination.h"
#include "destinations/ravo_cloud_destination.h"
#include "destinations/sftp_destination.h"
#include "destinations/uploader_store.h"

namespace ravo {
namespace {

// An imported uploader, by the name the settings or the command line give.
std::expected<std::unique_ptr<Destination>, std::string> custom_uploader(const ProgramConfig& program,
                                                                         const std::string& name) {
  if (name.empty()) return std::unexpected(std::string("No custom uploader is chosen"));
  auto uploader = UploaderStore::in_program_dir().find(name);
  if (!uploader) return std::unexpected(uploader.error());
  if (!uploader->uploads_files()) return std::unexpected("The uploader " + name + " does not upload files");
  return std::make_unique<CustomDestination>(std::move(*uploader), program);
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
    return custom_uploader(program, name);
  }
  // Only a name given for one run can be an uploader's own name.
  if (override_name && !kind.empty()) return custom_uploader(program, kind);
  return std::unexpected("Unknown destination: " + kind);
}

}  // namespace ravo
