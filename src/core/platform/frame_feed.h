// How a feed of frames from the desktop (the Wayland screen cast) ended, told by the thread
// that watches it to the recording that reads it: the recording's FFmpeg only sees its input
// end, and the two causes that end a feed early need different words for the user.
#pragma once

#include <atomic>
#include <memory>

namespace ravo {

enum class FeedEnd {
  running,
  by_itself,  // the feeder ended on its own: the encoder closed the pipe, or the stream ended
  silent,     // nothing came from the desktop for a while: it no longer shares the screen
  stalled,    // the encoder stopped taking frames (a slow disk): the feeder sat on a full pipe
};

using FeedEndState = std::shared_ptr<std::atomic<FeedEnd>>;

}  // namespace ravo
