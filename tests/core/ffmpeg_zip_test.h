// Builds ZIP archives for the FFmpeg download tests with libzip.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ravo::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  std::optional<unsigned> unix_mode;  // full st_mode, e.g. S_IFREG | 0755; none: DOS attributes
  bool directory = false;
};

// Writes `entries` into a new archive at `path`; false when libzip refuses.
inline bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const auto& entry : entries) {
    zip_int64_t index;
    if (entry.directory) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      if (source == nullptr) break;
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) {
      zip_discard(archive);
      return false;
    }
    // libzip gives new entries a Unix mode of its own; "no mode" needs another system.
    const bool set =
        entry.unix_mode
            ? zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               static_cast<zip_uint32_t>(*entry.unix_mode) << 16) == 0
            : zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS,
                                               0) == 0;
    if (!set) {
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

}  // namespace ravo::testing
