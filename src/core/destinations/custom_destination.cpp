#include "destinations/custom_destination.h"

namespace ravo {

std::expected<UploadedFile, std::string> CustomDestination::upload(
    const std::filesystem::path& file, const http::UploadProgress& progress) const {
  http::ScopedUploadProgress scope(progress);
  const http::Client client(program_.service_request_timeout, program_.ca_file);
  auto sent = upload_with_custom_uploader(uploader_, file, client, PromptAnswer{});
  if (!sent) return std::unexpected(sent.error());
  UploadedFile uploaded{.link = sent->link, .deletion_link = std::nullopt};
  if (!sent->deletion_link.empty()) uploaded.deletion_link = sent->deletion_link;
  return uploaded;
}

}  // namespace ravo
