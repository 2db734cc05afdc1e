#pragma once
// How much of the machine other programs leave free right now, for work that can spread over
// several threads (the PNG writer's bands) but gains nothing from threads that only queue for
// busy cores.
#include <optional>
#include <string_view>

namespace ravo::cpu_load {

// The machine's cores (at least one).
unsigned core_count();

// The kernel's count of threads that are running or ready to run, from the text of /proc/stat
// ("procs_running N"); nothing when the line is missing or not a number.
std::optional<unsigned> running_threads(std::string_view proc_stat);

// Cores not taken by other threads, when `running` threads (the caller's own one included) are
// runnable on `cores` cores: at least one, at most `cores`.
unsigned free_cores(unsigned cores, unsigned running);

// free_cores for this moment; all cores when the kernel's count cannot be read.
unsigned free_cores_now();

}  // namespace ravo::cpu_load
