// The screen cast's feed watcher, with a stand-in feeder writing to descriptor 3: a feeder
// blocked on a full pipe (the encoder stalled) is not a silent feed, each ends with its own
// verdict and its own words for the user, and a feeder whose reader keeps up is left alone.
#include <gtest/gtest.h>

#ifdef RAVO_WAYLAND
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/wayland/feed_watcher.h"
#include "recording/recording_session.h"

namespace ravo::wayland {
namespace {
using namespace std::chrono_literals;

enum class Reader { never, keeps_up_then_leaves };

struct FeedCase {
  const char* name;
  std::string script;  // the feeder, run by sh with the pipe's write end as descriptor 3
  Reader reader;
  FeedEnd verdict;
  std::chrono::milliseconds at_least;
  std::chrono::milliseconds at_most;
  const char* reported;  // what the recording tells when its FFmpeg then finishes
};

const FeedLimits kLimits{.pulse = 50ms, .silent = 300ms, .stalled = 1'000ms};

class FeedWatcherTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedWatcherTest, TellsASilentFeedFromAStalledEncoder) {
  const FeedCase& c = GetParam();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  ::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 16);
  ProcessOptions options;
  options.err = Stdio::pipe;
  options.passed_fds = {write_end.get()};
  auto feeder = Process::start("sh", {"-c", c.script}, options);
  ASSERT_TRUE(feeder.has_value()) << feeder.error();
  write_end.reset();

  std::thread reader;
  if (c.reader == Reader::keeps_up_then_leaves) {
    reader = std::thread([&read_end] {
      std::vector<char> buffer(1 << 16);
      const auto until = std::chrono::steady_clock::now() + 2s;
      while (std::chrono::steady_clock::now() < until) {
        if (::read(read_end.get(), buffer.data(), buffer.size()) <= 0) break;
        std::this_thread::sleep_for(20ms);
      }
      read_end.reset();  // the encoder went: the feeder ends on its own
    });
  }
  std::atomic<FeedEnd> end{FeedEnd::running};
  std::string errors;
  const auto started = std::chrono::steady_clock::now();
  const FeedEnd verdict = watch_feed(*feeder, 3, kLimits, end, errors);
  const auto took = std::chrono::steady_clock::now() - started;
  feeder->wait();
  if (reader.joinable()) reader.join();

  EXPECT_EQ(verdict, c.verdict);
  EXPECT_EQ(end.load(), c.verdict);
  EXPECT_GE(took, c.at_least);
  EXPECT_LE(took, c.at_most);
  EXPECT_EQ(recording::desktop_feed_failure(verdict), c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Feeders, FeedWatcherTest,
    ::testing::Values(
        // Frames keep coming but nobody reads them: the pipe fills and the feeder blocks on it.
        FeedCase{"encoder_stalled", "exec yes ravo-frame >&3", Reader::never, FeedEnd::stalled,
                 kLimits.silent + kLimits.stalled, 10s, recording::kEncoderFellBehind},
        // Room in the pipe and nothing written: no pictures come any more.
        FeedCase{"desktop_silent", "exec sleep 30", Reader::never, FeedEnd::silent, kLimits.silent, 5s,
                 recording::kDesktopStoppedSharing},
        FeedCase{"encoder_keeps_up", "exec yes ravo-frame >&3", Reader::keeps_up_then_leaves,
                 FeedEnd::by_itself, 1'500ms, 10s, recording::kDesktopStoppedSharing},
        FeedCase{"feeder_ends_by_itself", "printf frame >&3; echo 'stream ended' >&2", Reader::never,
                 FeedEnd::by_itself, 0ms, 5s, recording::kDesktopStoppedSharing}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravo::wayland
#endif
