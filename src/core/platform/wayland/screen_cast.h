// The first monitor of a Wayland desktop as a stream of raw frames, for the recording's
// encoder: a ScreenCast portal session (monitors only, the cursor drawn in where the portal
// can) read from its PipeWire node by GStreamer's pipewiresrc in a child gst-launch-1.0 that
// writes I420 frames at 30 a second into a pipe. The encoder reads the other end.
//
// The feed keeps itself alive: a thread of its own holds the portal session and the child
// until the child ends, which it does when the encoder closes the pipe (stop, cancel, a
// failed start), when the stream ends (the desktop stopped the cast, the compositor went
// away), or when the encoder has stopped taking frames for long (see feed_watcher.h); it then
// says which in `end` and closes the portal session. Were the program killed, its bus connection would
// go and the portal would end the stream, which ends the child.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/frame_feed.h"
#include "platform/process.h"

namespace ravo::wayland {

struct ScreenCastFeed {
  UniqueFd frames;  // the pipe's read end: I420 frames, width x height x 3 / 2 bytes each
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FeedEndState end;  // set when the feed has ended, before the pipe closes
};

// Starts the cast, or says why it cannot: no portal or no ScreenCast interface, the user or
// the desktop refusing, no stream, no GStreamer.
std::expected<ScreenCastFeed, std::string> start_screen_cast();

// The gst-launch-1.0 arguments that read node `node_id` of the PipeWire connection at
// descriptor 4 and write width x height I420 frames at 30 a second to descriptor 3.
std::vector<std::string> feed_pipeline(std::uint32_t node_id, std::uint32_t width, std::uint32_t height);

}  // namespace ravo::wayland
