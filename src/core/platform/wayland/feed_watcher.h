// The pulse of the screen cast's feeder (gst-launch-1.0 writing frames into the encoder's
// pipe). A feeder that writes nothing for a while is in one of two states that look alike from
// its byte count: waiting for pictures that no longer come (the compositor or the portal's
// backend has gone, and PipeWire does not tell it), or blocked on a full pipe because the
// encoder stopped reading (FFmpeg held up by a slow disk). The first ends the feed at once; the
// second is given time to recover, since the encoder may catch up, and ends the feed only when
// it lasts, so that FFmpeg reaches the end of its input and finishes the file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/frame_feed.h"
#include "platform/process.h"

namespace ravo::wayland {

struct FeedLimits {
  std::chrono::milliseconds pulse{500};
  // The feeder repeats the last picture of a still screen every 100 ms, so a feed this long
  // silent, with room in the pipe, has no stream behind it any more.
  std::chrono::milliseconds silent{5'000};
  // A feeder blocked on a full pipe this long: the encoder is not coming back in time.
  std::chrono::milliseconds stalled{30'000};
};

// The pipe at descriptor `fd` of process `pid` has no room for another page: a writer on it is
// blocked. False when it cannot be told (the process or the descriptor gone, no /proc).
bool pipe_is_full(pid_t pid, int fd);

// Watches `feeder`, which writes its frames to its descriptor `frames_fd`, until it ends,
// reading its standard error (a pipe) to the end so that it never blocks on it (the first
// 4 KiB kept in `errors`). Ends it (SIGTERM) when it is silent or stalled past the limits, and
// says how it ended, in `end` too (there before the feeder is ended, so that whoever reads the
// frames finds it when their input ends); the feeder is not reaped.
FeedEnd watch_feed(Process& feeder, int frames_fd, const FeedLimits& limits, std::atomic<FeedEnd>& end,
                   std::string& errors);

}  // namespace ravo::wayland
