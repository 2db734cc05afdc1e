/*
 * Estimates how many threads are worth starting by taking the kernel's runnable count away from
 * the core count. free_cores_now reads the file and chains the two pure functions, which work on
 * plain text and numbers.
 */
#include "platform/cpu_load.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <thread>

namespace ravo::cpu_load {

unsigned core_count() {
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

std::optional<unsigned> running_threads(std::string_view proc_stat) {
  constexpr std::string_view key = "procs_running ";
  // Matches only at the start of a line; a match after a newline lands on that newline, skipped
  // below.
  std::size_t at = proc_stat.starts_with(key) ? 0 : proc_stat.find("\n" + std::string(key));
  if (at == std::string_view::npos) return std::nullopt;
  if (proc_stat[at] == '\n') ++at;
  const char* first = proc_stat.data() + at + key.size();
  const char* last = proc_stat.data() + proc_stat.size();
  unsigned value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Digits must run to a newline or the end of the text: "3x" or an overflowing number gives
  // nothing.
  if (error != std::errc{} || end == first || (end != last && *end != '\n')) return std::nullopt;
  return value;
}

unsigned free_cores(unsigned cores, unsigned running) {
  cores = std::max(1u, cores);
  // The caller counts itself among the running: 8 cores with 3 running leave 6, with 12 running 1.
  const unsigned others = running > 0 ? running - 1 : 0;
  return others >= cores ? 1u : cores - others;
}

unsigned free_cores_now() {
  const unsigned cores = core_count();
  if (cores == 1) return 1;
  // The file is a few kilobytes, rebuilt by the kernel on every read.
  std::FILE* file = std::fopen("/proc/stat", "re");
  if (file == nullptr) return cores;
  std::string text(16384, '\0');
  const std::size_t length = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  text.resize(length);
  const auto running = running_threads(text);
  return running ? free_cores(cores, *running) : cores;
}

}  // namespace ravo::cpu_load
