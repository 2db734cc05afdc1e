#include "destinations/ravo_cloud_destination.h"

#include "api/ravo_client.h"

namespace ravo {

std::expected<UploadedFile, std::string> RavoCloudDestination::upload(
    const std::filesystem::path& file, const http::UploadProgress& progress) const {
  if (!auth_token_) return std::unexpected(std::string("Not authenticated"));
  // The client streams its file body under the thread's progress scope.
  http::ScopedUploadProgress scope(progress);
  auto link = RavoClient(program_).upload_file(*auth_token_, file);
  if (!link) return std::unexpected(link.error().message);
  return UploadedFile{.link = *link, .deletion_link = std::nullopt};
}

}  // namespace ravo
