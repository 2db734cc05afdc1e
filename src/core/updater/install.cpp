#include "updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "app/logger.h"
#include "app/paths.h"
#include "platform/opener.h"
#include "platform/process.h"

namespace ravo::updater {
namespace {

auto logger() { return logging::get("ravo::updater"); }

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string errno_text(int error, const fs::path& path) {
  return std::string(std::strerror(error)) + ": " + paths::to_text(path);
}

// Unix mode bits of an entry, when the archive recorded them.
std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  const auto mode = static_cast<mode_t>(attributes >> 16);
  if (mode == 0) return std::nullopt;
  return mode;
}

std::expected<void, std::string> write_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                                             std::optional<mode_t> mode) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(error.message() + ": " + paths::to_text(target.parent_path()));

  // O_NOFOLLOW: a link planted at the name must not redirect the write.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(errno_text(errno, target));

  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(std::string(zip_strerror(archive)));
  std::vector<char> buffer(1 << 16);
  while (true) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(entry.get())));
    if (got == 0) break;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    while (!piece.empty()) {
      const ssize_t wrote = ::write(fd.get(), piece.data(), piece.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text(errno, target));
      }
      piece.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  // Links keep the default mode: their recorded bits (usually 0777) belong to the link.
  if (mode && !S_ISLNK(*mode)) (void)::fchmod(fd.get(), *mode & 0777);
  return {};
}

bool has_extension(const fs::path& path, std::string_view extension) {
  return path.extension().native() == "." + std::string(extension);
}

}  // namespace

fs::path confined_entry_path(const std::string& name) {
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") out /= part;
    start = end + 1;
  }
  return out;
}

std::expected<void, std::string> extract_zip(const fs::path& archive_file, const fs::path& destination) {
  int open_error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_file.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) return std::unexpected(zip_open_error(open_error));

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, 0);
    if (raw_name == nullptr) return std::unexpected(std::string(zip_strerror(archive.get())));
    const std::string name = raw_name;
    const fs::path relative = confined_entry_path(name);
    if (relative.empty()) continue;
    const fs::path target = destination / relative;

    if (name.ends_with('/') || name.ends_with('\\')) {
      std::error_code error;
      fs::create_directories(target, error);
      if (error) return std::unexpected(error.message() + ": " + paths::to_text(target));
      continue;
    }
    if (auto written = write_entry(archive.get(), index, target, unix_mode(archive.get(), index)); !written) {
      return written;
    }
  }
  return {};
}

std::optional<fs::path> find_install_target(const fs::path& folder) {
  std::vector<fs::path> candidates;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path current = stack.back();
    stack.pop_back();
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
      std::error_code kind_error;
      const auto status = entry.symlink_status(kind_error);
      if (kind_error) continue;
      if (fs::is_directory(status)) {
        stack.push_back(entry.path());
        if (has_extension(entry.path(), "app")) candidates.push_back(entry.path());
      } else {
        candidates.push_back(entry.path());
      }
    }
  }

  auto first = [&candidates](auto&& matches) -> std::optional<fs::path> {
    auto found = std::find_if(candidates.begin(), candidates.end(), matches);
    if (found == candidates.end()) return std::nullopt;
    return *found;
  };
  if (auto named = first([](const fs::path& p) { return p.filename() == "ravoUpdater.app"; })) return named;
  for (std::string_view extension : {"dmg", "pkg", "app"}) {
    if (auto found = first([extension](const fs::path& p) { return has_extension(p, extension); })) return found;
  }
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

std::expected<void, std::string> launch_installer(const fs::path& target) {
  logger()->info("Launching installer/updater: {}", paths::debug_quoted(target));
  if (auto opened = open_with_default_app(target.string()); !opened) {
    return std::unexpected("Не удалось запустить open: " + opened.error());
  }
  return {};
}

}  // namespace ravo::updater
