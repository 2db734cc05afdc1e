// The custom uploaders the user imported, one ".sxcu" file each in <program dir>/uploaders.
// Their headers often hold API keys, so the folder is the user's alone (0700) and every file
// 0600. A file is checked before anything is written: a refused one leaves nothing behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "destinations/custom_uploader.h"

namespace ravo {

class UploaderStore {
 public:
  explicit UploaderStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // <program dir>/uploaders.
  static UploaderStore in_program_dir();

  const std::filesystem::path& folder() const { return folder_; }

  // The uploaders kept, by name; files that no longer read as uploaders are left out.
  std::vector<CustomUploader> list() const;
  // Validates and keeps the text under its uploader's name, replacing one of the same name.
  std::expected<CustomUploader, std::string> add(const std::string& text) const;
  std::expected<CustomUploader, std::string> add_file(const std::filesystem::path& path) const;
  std::expected<void, std::string> remove(const std::string& name) const;
  std::expected<CustomUploader, std::string> find(const std::string& name) const;

  // The file name a name is kept under: one component, never "." or "..", without path
  // separators or control characters.
  static std::string file_name_for(const std::string& name);

 private:
  std::filesystem::path folder_;
};

}  // namespace ravo
