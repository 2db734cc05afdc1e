#include "cli_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

#include "app/core.h"
#include "app/logger.h"
#include "app/paths.h"
#include "platform/shell.h"
#include "storage/config.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

class NoWindowShell final : public Shell {
 public:
  bool has_window(const std::string&) override { return false; }
  void set_activation_policy(ActivationPolicy) override {}
  void emit(const std::string&, const Json&) override {}
  void exit(int) override {}
};

// A regular file this user can read, checked before any request goes out.
std::expected<void, std::string> readable_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return std::unexpected(std::string("not a regular file"));
  return {};
}

}  // namespace

int run_upload(const std::vector<std::string>& files, const std::optional<std::string>& destination,
               std::ostream& out, std::ostream& err) {
  // The log file only: standard output carries the links.
  if (auto ok = logging::init(paths::app_log_dir(), logging::Console::none); !ok) {
    err << "ravo: " << ok.error() << '\n';
    return 1;
  }
  auto config = AppConfig::load();
  if (!config) {
    err << "ravo: " << config.error() << '\n';
    return 1;
  }
  if (destination.value_or(config->settings.storage_type) == "ravo" && !config->auth_token) {
    err << "Not authenticated" << '\n';
    return 1;
  }

  NoWindowShell shell;
  Core core(shell);
  int status = 0;
  for (const std::string& name : files) {
    std::error_code error;
    const fs::path file = fs::absolute(name, error);
    if (auto readable = readable_file(file); error || !readable) {
      err << "ravo: " << name << ": " << (error ? error.message() : readable.error()) << '\n';
      status = 1;
      continue;
    }
    std::promise<CommandResult> answered;
    Json args = {{"filePath", file.string()}};
    if (destination) args["destination"] = *destination;
    core.dispatcher().dispatch("upload_file", args,
                               [&answered](CommandResult result) { answered.set_value(std::move(result)); });
    CommandResult result = answered.get_future().get();
    if (result && result->is_object() && result->value("success", false) && (*result)["link"].is_string()) {
      out << (*result)["link"].get<std::string>() << '\n' << std::flush;
      continue;
    }
    std::string why = !result ? result.error()
                      : (result->is_object() && (*result)["error"].is_string())
                          ? (*result)["error"].get<std::string>()
                          : std::string("no link came back");
    err << "ravo: " << name << ": " << why << '\n';
    status = 1;
  }
  core.drain();
  return status;
}

}  // namespace ravo
