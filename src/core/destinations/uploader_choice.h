// Adding and removing custom uploaders together with the settings that name them: an added
// uploader that uploads images or files may become the destination (storage_type "custom",
// custom_uploader its name), and removing the chosen one hands uploads back to the cloud
// service rather than to a destination that no longer exists.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "destinations/uploader_store.h"

namespace ravo {

// The settings key naming the chosen custom uploader.
inline constexpr const char* kCustomUploaderKey = "custom_uploader";

std::expected<CustomUploader, std::string> add_uploader_file(const UploaderStore& store,
                                                             const std::filesystem::path& file,
                                                             bool make_destination);

std::expected<void, std::string> remove_uploader(const UploaderStore& store, const std::string& name);

// The name of the custom uploader the settings choose; empty when none is.
std::string chosen_uploader_name();

}  // namespace ravo
