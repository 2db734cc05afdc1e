// The one place that turns the settings into the destination an upload goes to: `storage_type`
// ("ravo", "ftp", "sftp", "dropbox", "custom"), or a name given for one run (`ravo upload
// --to`), which may also be a custom uploader's name.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/program_config.h"
#include "destinations/destination.h"
#include "storage/config.h"

namespace ravo {

// `override_name`, when given, wins over storage_type. The error is the pages' text, e.g.
// "Dropbox uploads are not available yet" or "Unknown destination: foo".
std::expected<std::unique_ptr<Destination>, std::string> destination_for(
    const AppConfig& config, const ProgramConfig& program,
    const std::optional<std::string>& override_name = {});

}  // namespace ravo
