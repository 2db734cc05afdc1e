/*
 * Finds the programs on this machine, packs them into a ZIP held in memory and serves those bytes.
 * build_ffmpeg_mirror picks the files, zip_programs writes them through a libzip buffer and reads
 * the result back, and the digest is taken over the same bytes that are served. The finished
 * mirror is const and shared with the route handler, so requests read it without a lock.
 */
#include "ffmpeg_mirror.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "crypto.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace devserver {
namespace {

namespace fs = std::filesystem;

// The regular-file test matters because directories usually carry the execute bit too and would
// pass access() alone.
bool executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Searches PATH from left to right and returns the first match. An empty element stands for the
// current directory, as it does in a shell.
std::optional<fs::path> on_path(const std::string& name) {
  const char* variable = std::getenv("PATH");
  std::string dirs = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a trailing colon count as an empty last element: for "/bin:" the second round
  // starts at 5, the string's size, and tries ".".
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (executable(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}


// Every entry stored uncompressed (a static build of 90 MB would otherwise slow the start).
std::expected<std::string, std::string> zip_programs(
    const std::vector<std::pair<std::string, fs::path>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return std::unexpected(std::string("cannot create the archive buffer"));
  // The opened archive takes over one reference to the buffer and drops it on close or discard.
  // This extra one keeps the buffer alive for reading back, and has to be released on every way
  // out.
  zip_source_keep(buffer);
  auto fail = [&](const std::string& what) {
    zip_source_free(buffer);
    return std::unexpected(what);
  };
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) return fail("cannot open the archive buffer");
  for (const auto& [name, file] : entries) {
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (source == nullptr) {
      zip_discard(archive);
      return fail("cannot read " + file.string());
    }
    // On success the archive owns source, so it is freed by hand only when adding fails. The
    // file's content is not read until zip_close.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return fail("cannot add " + name);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    // ZIP keeps the Unix mode in the upper 16 bits of the external attributes: 0100755 is 0x81ED,
    // stored as 0x81ED0000. Without it an unpacker has no execute bit to restore.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(S_IFREG | 0755) << 16);
  }
  // A failed zip_close leaves the archive open, so it still has to be discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return fail("cannot write the archive");
  }

  std::string bytes;
  if (zip_source_open(buffer) != 0) return fail("cannot read the archive back");
  char chunk[1 << 16];
  zip_int64_t got;
  // A read gives 0 at the end and a negative number on failure. That is checked only after the
  // buffer is closed and freed, so both outcomes release it.
  while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<std::size_t>(got));
  zip_source_close(buffer);
  zip_source_free(buffer);
  if (got < 0) return std::unexpected(std::string("cannot read the archive back"));
  return bytes;
}

}  // namespace

std::expected<FfmpegMirror, std::string> build_ffmpeg_mirror(const FfmpegMirrorOptions& options) {
  std::optional<fs::path> ffmpeg;
  if (options.ffmpeg.empty()) {
    ffmpeg = on_path("ffmpeg");
  } else if (executable(options.ffmpeg)) {
    // A path that was given but is not executable leaves ffmpeg unset and fails below; PATH is not
    // searched in its place.
    ffmpeg = fs::path(options.ffmpeg);
  }
  if (!ffmpeg) return std::unexpected(std::string("no ffmpeg to mirror"));

  std::vector<std::pair<std::string, fs::path>> entries{{"ffmpeg", *ffmpeg}};
  // The neighbour comes first, so /opt/x/ffmpeg is paired with /opt/x/ffprobe even if PATH has
  // another. Finding no ffprobe at all is not an error.
  const fs::path beside = ffmpeg->parent_path() / "ffprobe";
  if (executable(beside)) {
    entries.emplace_back("ffprobe", beside);
  } else if (auto found = on_path("ffprobe")) {
    entries.emplace_back("ffprobe", *found);
  }

  auto archive = zip_programs(entries);
  if (!archive) return std::unexpected(archive.error());
  FfmpegMirror mirror;
  mirror.archive = std::move(*archive);
  // Hashed from mirror.archive, since the bytes have just been moved out of the local result.
  mirror.sha256 = sha256_hex(mirror.archive);
  for (const auto& entry : entries) mirror.programs.push_back(entry.second);
  return mirror;
}

void add_ffmpeg_mirror_routes(httplib::Server& server, std::shared_ptr<const FfmpegMirror> mirror) {
  server.Get(kFfmpegMirrorPath, [mirror](const httplib::Request&, httplib::Response& response) {
    response.set_content(mirror->archive, "application/zip");
  });
}

}  // namespace devserver
