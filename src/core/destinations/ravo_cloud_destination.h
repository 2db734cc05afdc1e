// The cloud service as a destination: the signed-in account's RavoClient upload.
#pragma once

#include <optional>
#include <string>

#include "app/program_config.h"
#include "destinations/destination.h"

namespace ravo {

class RavoCloudDestination final : public Destination {
 public:
  // Without a token every upload answers "Not authenticated".
  RavoCloudDestination(const ProgramConfig& program, std::optional<std::string> auth_token)
      : program_(program), auth_token_(std::move(auth_token)) {}

  std::string name() const override { return "ravo"; }
  std::expected<UploadedFile, std::string> upload(const std::filesystem::path& file,
                                                  const http::UploadProgress& progress) const override;

 private:
  const ProgramConfig& program_;
  std::optional<std::string> auth_token_;
};

}  // namespace ravo
