#include "storage/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "app/utf8.h"
#include "app/uuid.h"

namespace ravo::json_file {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Turns nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
// into the plain reason, which already names line and column.
std::string parse_reason(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos) {
    return what.substr(close + 2);
  }
  return what;
}

struct DuplicateKey {
  std::string key;
};

}  // namespace

std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno_text(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::unexpected(errno_text(errno));
  std::string text = std::move(content).str();
  if (!utf8::is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<Json, std::string> parse(const std::string& text) {
  // One set of seen keys per open object; arrays push nothing.
  std::vector<std::set<std::string>> seen;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        if (!seen.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text, callback);
  } catch (const DuplicateKey& duplicate) {
    return std::unexpected("duplicate field `" + duplicate.key + "`");
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(parse_reason(e));
  }
}

std::string pretty(const Json& value) { return value.dump(2); }

std::expected<void, std::string> write_atomic(const fs::path& path, const std::string& bytes, mode_t mode) {
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + "." + new_uuid_v4() + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  };
  // The umask may have narrowed the mode at creation; set it exactly.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  }
  return {};
}

}  // namespace ravo::json_file
