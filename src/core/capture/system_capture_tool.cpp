/*
 * Builds the command lines of the system capture tool, finds the tool, runs it and turns its exit
 * status into an answer. The selection and window captures go through `outcome`, which also looks
 * for the file, while the others judge by the status alone. All of them end in `run`, which enters
 * a stop source in a process-wide list for as long as the tool runs, so that end_all_runs can
 * reach it from another thread.
 */
#include "capture/system_capture_tool.h"

#include <list>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "dispatch/cancellation.h"

namespace ravo::capture_tool {

std::vector<std::string> interactive_selection_args(const std::filesystem::path& output) {
  return {"-i", "-s", output.string()};
}

std::vector<std::string> main_display_args(const std::filesystem::path& output) {
  return {"-m", "-x", output.string()};
}

std::vector<std::string> capture_test_args() { return {"-c", "-x"}; }

std::vector<std::string> window_pick_args(const std::filesystem::path& output) {
  return {"-i", "-w", output.string()};
}

std::vector<std::string> active_window_args(const std::filesystem::path& output) {
  return {"-w", "-x", output.string()};
}

std::vector<std::string> delayed(std::vector<std::string> args, std::uint32_t seconds) {
  if (seconds == 0) return args;
  // The countdown goes in front, so an output path stays last: {"-c", "-x"} with 5 seconds becomes
  // -T 5 -c -x.
  args.insert(args.begin(), {"-T", std::to_string(seconds)});
  return args;
}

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

namespace {

// The runs under way, each with its own stop source. Process-wide because the tray's capture
// threads run outside any command, yet quitting must reach them too.
struct Runs {
  // Guards the list; it is not held while a tool runs.
  std::mutex mutex;
  std::list<std::stop_source> running;
};

Runs& runs() {
  // Created at the first call, which the language makes safe between threads.
  static Runs instance;
  return instance;
}

}  // namespace

std::expected<ExitStatus, std::string> run(const std::vector<std::string>& args) {
  Runs& all = runs();
  std::list<std::stop_source>::iterator mine;
  {
    std::lock_guard lock(all.mutex);
    // A std::list keeps this iterator valid while other runs are added and erased, so `mine` still
    // names this run's entry at the end.
    mine = all.running.emplace(all.running.end());
  }
  // The copy shares its stop state with the list entry, so a request through either one ends this
  // run.
  std::stop_source stop = *mine;
  // A cancelled command ends its run as well.
  std::stop_callback follow(cancel::current(), [stop]() mutable { stop.request_stop(); });
  ProcessOptions options;
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  auto output = run_process(locate_program().string(), args, options, stop.get_token());
  {
    std::lock_guard lock(all.mutex);
    all.running.erase(mine);
  }
  if (!output) return std::unexpected(output.error());
  return output->status;
}

void end_all_runs() {
  Runs& all = runs();
  std::lock_guard lock(all.mutex);
  // This asks for the stop and does not wait for the tools to end. Stop callbacks run on this
  // thread with the mutex held, so none of them may call back into `run` or this function.
  for (std::stop_source& stop : all.running) stop.request_stop();
}

namespace {

// Status 0 with a file is a capture; 0 without one, or 1, is a cancellation; another status, or a
// tool that did not start, is a failure. An error while looking for the file counts as no file.
Selection outcome(const std::vector<std::string>& args, const std::filesystem::path& output) {
  auto status = run(args);
  if (!status) return Selection::failed;
  std::error_code error;
  if (status->success() && std::filesystem::exists(output, error)) return Selection::captured;
  // Status 0 without a file is how the macOS tool reports a cancelled selection.
  if (status->code == kExitCancelled || status->success()) return Selection::cancelled;
  return Selection::failed;
}

}  // namespace

Selection select_region(const std::filesystem::path& output, std::uint32_t delay_seconds) {
  return outcome(delayed(interactive_selection_args(output), delay_seconds), output);
}

Selection capture_window(const std::filesystem::path& output, bool active, std::uint32_t delay_seconds) {
  return outcome(delayed(active ? active_window_args(output) : window_pick_args(output), delay_seconds),
                 output);
}

bool count_down(std::uint32_t seconds) {
  // The tool's capture test after the countdown costs one grab that is thrown away.
  auto status = run(delayed(capture_test_args(), seconds));
  return status && status->success();
}

bool capture_main_display(const std::filesystem::path& output) {
  auto status = run(main_display_args(output));
  // A tool that could not be started gives false as well.
  return status && status->success();
}

bool screen_capture_permitted() {
  auto status = run(capture_test_args());
  return status && status->success();
}

}  // namespace ravo::capture_tool
