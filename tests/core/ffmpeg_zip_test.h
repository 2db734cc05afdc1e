// Builds ZIP archives for the extraction and FFmpeg download tests: well-formed ones with
// libzip, and hostile ones by hand (names, modes, sizes and layouts libzip would never write).
#pragma once

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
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

// ---- hand-made archives: stored entries, every field as the test says -------------------------

struct RawEntry {
  std::string name;
  std::string data;
  std::uint32_t mode = S_IFREG | 0644;       // recorded as Unix attributes
  std::optional<std::uint32_t> declared_size;  // the uncompressed size written in both headers
  std::optional<std::uint32_t> crc;            // the CRC written in both headers
};

namespace raw_zip {

inline void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t crc_of(const RawEntry& entry) {
  return entry.crc.value_or(
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), entry.data.size())));
}

// The fields local and central headers share, from "version needed" to the extra length.
inline void common_fields(std::string& out, const RawEntry& entry) {
  put(out, 20, 2);          // version needed
  put(out, 0x0800, 2);      // flags: UTF-8 names
  put(out, 0, 2);           // stored
  put(out, 0, 2);           // time
  put(out, 0x21, 2);        // date: 1980-01-01
  put(out, crc_of(entry), 4);
  put(out, entry.data.size(), 4);
  put(out, entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size())), 4);
  put(out, entry.name.size(), 2);
  put(out, 0, 2);           // extra field length
}

inline std::string local_header(const RawEntry& entry) {
  std::string out;
  put(out, 0x04034b50, 4);
  common_fields(out, entry);
  return out + entry.name;
}

inline std::string central_header(const RawEntry& entry, std::uint64_t offset) {
  std::string out;
  put(out, 0x02014b50, 4);
  put(out, (3 << 8) | 20, 2);  // made by: Unix
  common_fields(out, entry);
  put(out, 0, 2);  // comment length
  put(out, 0, 2);  // disk
  put(out, 0, 2);  // internal attributes
  put(out, static_cast<std::uint64_t>(entry.mode) << 16, 4);
  put(out, offset, 4);
  return out + entry.name;
}

inline std::string end_record(std::size_t entries, std::size_t directory_size, std::size_t directory_offset) {
  std::string out;
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, entries, 2);
  put(out, entries, 2);
  put(out, directory_size, 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

// The entries one after another, then the central directory.
inline std::string build(const std::vector<RawEntry>& entries) {
  std::string body;
  std::string directory;
  for (const auto& entry : entries) {
    directory += central_header(entry, body.size());
    body += local_header(entry) + entry.data;
  }
  return body + directory + end_record(entries.size(), directory.size(), body.size());
}

// Two entries that share bytes: the second entry's header and data lie inside the first
// entry's data, so extracting both reads the same bytes twice. Both headers are sound.
inline std::string overlapping(const RawEntry& inner) {
  RawEntry outer{"outer.bin", local_header(inner) + inner.data};
  const std::string body = local_header(outer) + outer.data;
  const std::uint64_t inner_offset = local_header(outer).size();
  const std::string directory = central_header(outer, 0) + central_header(inner, inner_offset);
  return body + directory + end_record(2, directory.size(), body.size());
}

}  // namespace raw_zip

}  // namespace ravo::testing
