#include "platform/autostart.h"

#include <string_view>
#include <system_error>

#include "app/paths.h"
#include "app/product.h"
#include "text/utf8.h"
#include "storage/json_file.h"

namespace ravo::autostart {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Inside double quotes a backslash escapes these four.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The argument as the Exec key's quoting rules want it; percent signs are doubled so that
// none reads as a field code.
std::string quoted_argument(const std::string& argument) {
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (needs_quotes && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

// The escapes of a string value, applied to the quoted argument as a whole: a literal
// backslash in a path ends up as four.
std::string string_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string entry_file_name() {
  std::string name = product::kName;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + ".desktop";
}

}  // namespace

std::optional<fs::path> entry_path() {
  auto config = paths::user_config_dir();
  if (!config) return std::nullopt;
  return *config / "autostart" / entry_file_name();
}

std::expected<std::string, std::string> exec_value(const fs::path& program) {
  const std::string& text = program.native();
  if (!utf8::is_valid(text)) return std::unexpected(std::string("the program's path is not valid UTF-8"));
  return string_value(quoted_argument(text));
}

std::expected<std::string, std::string> desktop_entry(const fs::path& program) {
  auto exec = exec_value(program);
  if (!exec) return std::unexpected(exec.error());
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + product::kName + "\n" +
         "Exec=" + *exec + "\n" + "Terminal=false\n" + "X-GNOME-Autostart-enabled=true\n";
}

namespace {

// The desktop program is started through the ravo command beside it, and so is an entry.
fs::path command_for(const fs::path& program) {
  std::error_code error;
  if (program.filename() != "ravo-desktop") return program;
  fs::path command = program.parent_path() / "ravo";
  return fs::is_regular_file(command, error) ? command : program;
}

}  // namespace

std::expected<fs::path, std::string> stable_program_path(const fs::path& running) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::error_code error;
  if (!running.is_absolute()) return std::unexpected("the program's path is not absolute: " + running.string());
  if (fs::is_regular_file(running, error)) return command_for(running);
  // The kernel's name for an executable whose file was replaced (an upgrade) or removed: the
  // entry must start whatever now stands at the original path.
  const std::string& text = running.native();
  if (text.ends_with(kDeleted)) {
    fs::path original(text.substr(0, text.size() - kDeleted.size()));
    if (fs::is_regular_file(original, error)) return command_for(original);
  }
  return std::unexpected("the program's file is gone: " + running.string());
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the running executable: " + error.message());
  return stable_program_path(path);
}

std::expected<void, std::string> set_enabled(bool enabled, const fs::path& program) {
  auto path = entry_path();
  if (!path) return std::unexpected(std::string("there is no user configuration directory"));
  std::error_code error;
  if (!enabled) {
    fs::remove(*path, error);
    if (error) return std::unexpected(error.message());
    return {};
  }
  auto entry = desktop_entry(program);
  if (!entry) return std::unexpected(entry.error());
  fs::create_directories(path->parent_path(), error);
  if (error) return std::unexpected(error.message());
  return json_file::write_atomic(*path, *entry, 0644);
}

std::expected<void, std::string> set_enabled(bool enabled) {
  if (!enabled) return set_enabled(false, fs::path());
  auto program = running_executable();
  if (!program) return std::unexpected(program.error());
  return set_enabled(true, *program);
}

}  // namespace ravo::autostart
