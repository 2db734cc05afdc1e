// What the running program does with a request handed over by a second `ravo` (or with its
// own command line once it is up): the same commands the pages call, through the dispatcher,
// and the same events the tray's captures send.
#pragma once

#include <memory>
#include <string>

#include "cli/command_line.h"
#include "dispatch/dispatcher.h"
#include "platform/shell.h"

namespace ravo::cli {

// Where a request's answer goes: lines for the caller's standard output and error, then its
// exit status, once. Called from any thread.
class Answer {
 public:
  virtual ~Answer() = default;
  virtual void out(const std::string& text) = 0;
  virtual void err(const std::string& text) = 0;
  virtual void finish(int status) = 0;
};

// Runs `request` and answers on `answer` when it is done (at once, or from a command's
// thread):
// - run: shows and focuses the main window;
// - capture: `capture_fullscreen` (with `monitorId`) or `capture_region_interactive`, then
//   "open-editor" with the new file, whose path is printed;
// - record: `start_video_recording` (full screen, no audio) followed by "tray-action"
//   "video_record" so the recorder window shows the running recording, `stop_video_recording`
//   (the file's path printed), or toggle by `get_recording_status`;
// - anything else is not handed over: status 2.
void run_request(Dispatcher& dispatcher, Shell& shell, const Invocation& request,
                 std::shared_ptr<Answer> answer);

}  // namespace ravo::cli
