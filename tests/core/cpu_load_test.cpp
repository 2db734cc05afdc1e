#include "platform/cpu_load.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ravo {
namespace {

constexpr const char* kStat =
    "cpu  2255 34 2290 22625563 6290 127 456 0 0 0\n"
    "cpu0 1132 34 1441 11311718 3675 127 438 0 0 0\n"
    "intr 114930548 113199788 3 0 5 263 0 4 [... 200 more]\n"
    "ctxt 1990473\n"
    "btime 1062191376\n"
    "processes 2915\n"
    "procs_running 3\n"
    "procs_blocked 0\n"
    "softirq 183433 0 21755 12 39 1137 231 21459 2263\n";

struct RunningCase {
  const char* name;
  std::string text;
  std::optional<unsigned> running;
};

TEST(CpuLoad, ReadsTheKernelsCountOfRunnableThreads) {
  const RunningCase cases[] = {
      {"a whole /proc/stat", kStat, 3u},
      {"the line first", "procs_running 12\nprocs_blocked 1\n", 12u},
      {"the line last, no newline", "processes 9\nprocs_running 1", 1u},
      {"a longer key is not it", "xprocs_running 7\nprocs_running 2\n", 2u},
      {"missing", "processes 9\nprocs_blocked 0\n", std::nullopt},
      {"not a number", "procs_running many\n", std::nullopt},
      {"trailing junk", "procs_running 4x\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_load::running_threads(c.text), c.running) << c.name;
}

TEST(CpuLoad, FreeCoresLeaveOutOtherProgramsThreadsButNeverFallBelowOne) {
  struct Case {
    unsigned cores, running, free;
  } const cases[] = {
      {2, 1, 2},                        // only the caller runs
      {2, 2, 1},                        // one other thread: one core left
      {2, 3, 1},                        // a parallel build on both cores
      {2, 9, 1}, {8, 3, 6}, {4, 0, 4},  // a count read between updates
      {0, 5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_load::free_cores(c.cores, c.running), c.free)
        << c.cores << " cores, " << c.running << " running";
  }
}

TEST(CpuLoad, ThisMachinesCountIsReadable) {
  std::ifstream file("/proc/stat");
  std::stringstream text;
  text << file.rdbuf();
  const auto running = cpu_load::running_threads(text.str());
  ASSERT_TRUE(running.has_value());
  EXPECT_GE(*running, 1u);  // this test's own thread
  const unsigned now = cpu_load::free_cores_now();
  EXPECT_GE(now, 1u);
  EXPECT_LE(now, cpu_load::core_count());
}

}  // namespace
}  // namespace ravo
