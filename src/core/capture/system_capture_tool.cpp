#include "capture/system_capture_tool.h"

#include <system_error>

namespace ravo::capture_tool {

std::vector<std::string> interactive_selection_args(const std::filesystem::path& output) {
  return {"-i", "-s", output.string()};
}

std::vector<std::string> main_display_args(const std::filesystem::path& output) {
  return {"-m", "-x", output.string()};
}

std::vector<std::string> capture_test_args() { return {"-c", "-x"}; }

const char* program_name() {
#ifdef __APPLE__
  return "screencapture";
#else
  return "ravo-screencapture";
#endif
}

std::filesystem::path locate_program() {
#ifdef __APPLE__
  return "/usr/sbin/screencapture";
#else
  if (auto dir = executable_dir()) {
    const auto beside = *dir / program_name();
    if (find_executable(beside.string())) return beside;
  }
  if (auto found = find_executable(program_name())) return *found;
  return program_name();
#endif
}

std::expected<ExitStatus, std::string> run(const std::vector<std::string>& args) {
  auto output = run_process(locate_program().string(), args);
  if (!output) return std::unexpected(output.error());
  return output->status;
}

Selection select_region(const std::filesystem::path& output) {
  auto status = run(interactive_selection_args(output));
  if (!status) return Selection::failed;
  std::error_code error;
  if (status->success() && std::filesystem::exists(output, error)) return Selection::captured;
  // Status 0 without a file is how the macOS tool reports a cancelled selection.
  if (status->code == kExitCancelled || status->success()) return Selection::cancelled;
  return Selection::failed;
}

bool capture_main_display(const std::filesystem::path& output) {
  auto status = run(main_display_args(output));
  return status && status->success();
}

bool screen_capture_permitted() {
  auto status = run(capture_test_args());
  return status && status->success();
}

}  // namespace ravo::capture_tool
