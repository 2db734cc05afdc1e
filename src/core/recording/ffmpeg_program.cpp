/*
 * Picks the FFmpeg to run and finds out by running it whether it works and what version it
 * reports. The path or bare name from ffmpeg_program() is what query_ffmpeg_version() and
 * ffmpeg_runs() take as their program. The first reads the output and parses a version from it,
 * the second looks at the exit status alone. Both put a time limit on the child and kill and reap
 * it when the limit passes, and no state is kept between calls.
 */
#include "recording/ffmpeg_program.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/process.h"

namespace ravo::recording {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// Reads a piped stream to its end, or until the deadline passes (then false).
bool read_until_end(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  while (true) {
    // The wait is worked out anew on each round, so neither a signal nor output that trickles in
    // extends the limit. With 15 s allowed and a chunk arriving after 14 s, the next poll waits at
    // most 1 s. Less than a whole millisecond left rounds down to 0 and counts as passed.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the stream just as a normal end does; the caller still has the exit status
    // to judge the run by.
    if (got <= 0) return true;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string ffmpeg_program(const std::optional<std::filesystem::path>& install_dir) {
  if (install_dir) {
    const std::filesystem::path candidate = *install_dir / "ffmpeg";
    struct stat info {};
    // Only a file: a folder of that name (an interrupted installation's) never hides the
    // FFmpeg on the search path.
    if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return candidate.string();
  }
  return "ffmpeg";
}

std::optional<std::string> parse_ffmpeg_version(std::string_view output) {
  constexpr std::string_view kPrefix = "ffmpeg version ";
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = trim(output.substr(0, end));
    // The rest is advanced before any `continue` below, or a line that does not match would be
    // read forever. A last line without '\n' leaves it empty, which ends the loop.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.starts_with("[info] ")) line = trim(line.substr(7));
    if (!line.starts_with(kPrefix)) continue;
    std::string_view rest = trim(line.substr(kPrefix.size()));
    const auto word_end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, word_end);
    if (!word.empty()) return std::string(word);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> query_ffmpeg_version(const std::string& program,
                                                             std::chrono::milliseconds limit) {
  ProcessOptions options;
  options.out = Stdio::pipe;
  auto process = Process::start(program, {"-version"}, options);
  if (!process) return std::unexpected(process.error());
  if (process->stdout_fd() < 0) return std::unexpected(std::string("No standard output channel"));

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string output;
  // The output is drained before the exit is waited for, since a child blocked on a full pipe
  // would not exit.
  const bool ended = read_until_end(process->stdout_fd(), output, deadline);
  std::optional<ExitStatus> status;
  if (ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Reading may have used up the whole limit; the remainder is then raised to 0 instead of going
    // negative.
    status = process->wait_for(std::max(left, std::chrono::milliseconds(0)));
  }
  // Empty both when the output did not end in time and when the exit did not follow in time.
  if (!status) {
    process->kill(SIGKILL);
    process->wait();
    return std::unexpected(std::string("ffmpeg -version exited with non-zero status"));
  }
  if (!status->success()) return std::unexpected(std::string("ffmpeg -version exited with non-zero status"));
  if (auto version = parse_ffmpeg_version(output)) return *version;
  return std::unexpected(std::string("Failed to parse ffmpeg version"));
}

bool ffmpeg_runs(const std::string& program, std::chrono::milliseconds limit) {
  auto process = Process::start(program, {"-version"}, ProcessOptions{});
  if (!process) return false;
  // Nothing is read here, so a program that exits with success passes even if it prints no version
  // line.
  auto status = process->wait_for(limit);
  if (!status) {
    process->kill(SIGKILL);
    process->wait();
    return false;
  }
  return status->success();
}

}  // namespace ravo::recording
