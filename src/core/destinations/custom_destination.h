// A custom uploader the user imported, as a destination: the file goes out as its .sxcu
// describes and the links come from the server's answer. Questions the uploader asks the user
// ({prompt}, {select}, {inputbox}) cannot be answered here, so such an uploader fails with its
// clear error rather than sending a guess.
#pragma once

#include "app/program_config.h"
#include "destinations/custom_uploader.h"
#include "destinations/destination.h"

namespace ravo {

class CustomDestination final : public Destination {
 public:
  CustomDestination(CustomUploader uploader, const ProgramConfig& program)
      : uploader_(std::move(uploader)), program_(program) {}

  std::string name() const override { return "custom"; }
  std::expected<UploadedFile, std::string> upload(const std::filesystem::path& file,
                                                  const http::UploadProgress& progress) const override;

 private:
  CustomUploader uploader_;
  const ProgramConfig& program_;
};

}  // namespace ravo
