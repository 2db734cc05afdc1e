// The screen recording: at most one FFmpeg recording per process, started, stopped, cancelled
// and polled by the four recording commands, and stopped gracefully when the program quits.
//
// The process-wide state is one RecordingState (recording_state()); a RecordingSession is the
// set of operations on a state with what they need from outside (FFmpeg provisioning, the
// program to run, the capture source, the recording directory), so that tests can give a
// session a state of its own and stand-ins for each of these.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording/ffmpeg_command_line.h"
#include "recording/ffmpeg_process.h"
#include "recording/records.h"

namespace ravo::recording {

struct RecordingState {
  // Set while a recording runs; the status reads it without taking the lock. Whoever turns it
  // from true to false (a stop, a cancel, the quit, or FFmpeg's own exit) ends the recording.
  std::atomic<bool> is_recording{false};
  // Held from the moment a start passes its check until that start fails or its recording
  // has ended, so that two starts issued together launch one FFmpeg.
  std::atomic<bool> claimed{false};

  // Set while a recording is paused: no FFmpeg runs and the clock stands still.
  std::atomic<bool> paused{false};
  // Held by a stop, cancel, pause or resume from start to end, so that none of them finds the
  // recording half-way through another (a stop never joins a piece FFmpeg is still finishing).
  std::mutex steps;

  std::mutex lock;  // guards the fields below; the first three are set and cleared together
  std::optional<std::filesystem::path> output_path;
  std::unique_ptr<FfmpegProcess> process;                           // none while paused
  std::optional<std::chrono::steady_clock::time_point> start_time;  // of the running piece
  // A paused recording is a row of pieces, each a fragmented MP4 of its own, joined at the
  // stop. The first piece is written at output_path; `piece` is the one FFmpeg writes now.
  std::vector<std::filesystem::path> pieces;  // finished ones, in order
  std::optional<std::filesystem::path> piece;
  std::chrono::nanoseconds recorded_before{0};  // the length of the finished pieces
  // What a resume records with; none when the recording cannot be paused (a desktop's
  // screen cast is one stream that ends with its FFmpeg).
  std::optional<CaptureSource> resumable;
  bool with_audio = false;
  RecordingOptions options;
  // The FFmpeg of a recording that ended on its own. Its watcher thread reported the end and
  // cannot destroy the object it runs in, so the next command that takes the fields does,
  // outside the lock.
  std::unique_ptr<FfmpegProcess> ended;
};

// The process's one recording state, created on first use and never freed.
RecordingState& recording_state();

struct RecordingEnvironment {
  // Makes sure FFmpeg can run (downloading it when needed); the error text is the command's.
  std::function<std::expected<void, std::string>()> ensure_ffmpeg;
  // The FFmpeg program to launch (the location rule).
  std::function<std::string()> ffmpeg_program;
  // What to record for the caller's choice; an error when it cannot be recorded.
  std::function<std::expected<CaptureSource, std::string>(const CaptureChoice&)> capture_source;
  // The settings' video tab, read at every start; the defaults when not given.
  std::function<RecordingOptions()> options;
  // Rewrites the recorded pieces into the finished file at the given path after a stop (see
  // finished_file.h); when not given the fragmented file is the result.
  std::function<std::expected<void, std::string>(const std::vector<std::filesystem::path>&,
                                                 const std::filesystem::path&)>
      finish_file;
  // Where recordings go; created at every start.
  std::function<std::filesystem::path()> recording_dir;
  // How long a stop waits for FFmpeg to finish the file after "q" before killing it.
  std::chrono::milliseconds stop_timeout{10'000};
  // Told when a recording ended without a stop or cancel: FFmpeg exited on its own (at start,
  // or later: no audio source, disk full, display gone). Called on FFmpeg's watcher thread with
  // the state's lock held, after the session has ended; it must return quickly and not call
  // into the session.
  std::function<void(const RecordingFailure&)> on_failure;
};

// The failure told when the desktop's screen cast ends before the recording was stopped.
inline constexpr const char* kDesktopStoppedSharing = "The desktop stopped sharing the screen";
// The failure told when the recording was ended because FFmpeg stopped taking the desktop's
// frames for long (a slow disk); what was recorded is kept.
inline constexpr const char* kEncoderFellBehind =
    "The recording was ended because the disk or the encoder could not keep up; what was recorded is kept";

// The failure text for a recording fed by the desktop whose FFmpeg finished well on its own:
// its feed ended, as `end` says.
std::string desktop_feed_failure(FeedEnd end);

// <capture directory>/recording.
std::filesystem::path default_recording_dir();

// The status figures for a recording `elapsed` long (nothing: not recording): the duration
// in 32-bit float, whole seconds plus nanoseconds / 1e9, and 30 frames a second truncated
// and saturated to the unsigned 32-bit range.
RecordingStatus status_for(bool is_recording, std::optional<std::chrono::nanoseconds> elapsed);

// What a start asks for.
struct StartRequest {
  bool fullscreen = true;
  bool with_audio = false;
  CaptureChoice choice;
};

class RecordingSession {
 public:
  RecordingSession(RecordingState& state, RecordingEnvironment environment)
      : state_(state), env_(std::move(environment)) {}

  // start_video_recording: a result record, or the error text of a failure before launch.
  std::expected<RecordingResult, std::string> start(const StartRequest& request);
  std::expected<RecordingResult, std::string> start(bool fullscreen, bool with_audio) {
    return start(StartRequest{fullscreen, with_audio, {}});
  }
  // pause_video_recording: FFmpeg finishes the piece recorded so far and the clock stops.
  RecordingResult pause();
  // resume_video_recording: a new piece starts with the same screen, sound and settings.
  RecordingResult resume();
  // stop_video_recording: "q" to FFmpeg, a bounded wait for it to finish, then the file check.
  RecordingResult stop();
  // cancel_video_recording: kills FFmpeg and deletes the file it was writing.
  void cancel();
  // get_recording_status. An FFmpeg that has exited is never reported as recording, also in
  // the moment before its exit has been handled.
  RecordingStatus status() const;
  // Ends a running recording as stop does, keeping its file, waiting for FFmpeg no longer
  // than `deadline` (nor than the stop timeout). Used when the program quits: an FFmpeg still
  // finishing the file then is left to complete it on its own rather than killed.
  void stop_for_exit(std::chrono::steady_clock::time_point deadline);

 private:
  struct Taken {
    std::optional<std::filesystem::path> output;
    std::unique_ptr<FfmpegProcess> process;
    std::unique_ptr<FfmpegProcess> ended;       // only to be destroyed, outside the lock
    std::vector<std::filesystem::path> pieces;  // every piece, the running one last
  };
  // Takes the file, the pieces and the processes out of the state and clears the clock.
  Taken take_recording();
  // Launches FFmpeg for `source` writing `piece`; call with the state's lock held.
  std::expected<std::unique_ptr<FfmpegProcess>, std::string> launch(const CaptureSource& source,
                                                                    const std::vector<std::string>& args);
  // A new start may come.
  void release();

  RecordingState& state_;
  RecordingEnvironment env_;
};

// What quitting does to the process's recording: stop_for_exit with the default stop timeout.
void stop_recording_at_exit(std::chrono::steady_clock::time_point deadline);

}  // namespace ravo::recording
