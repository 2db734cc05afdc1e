#include "recording/recording_session.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include "app/logger.h"
#include "app/paths.h"
#include "recording/recorded_file.h"
#include "text/uuid.h"

namespace ravo::recording {
namespace {

// FFmpeg processes left to finish their files while the program quits. They are kept where
// they stay reachable and are never destroyed: destroying one would kill its FFmpeg.
void leave_running(std::unique_ptr<FfmpegProcess> process) {
  static std::mutex mutex;
  static auto* const left = new std::vector<std::unique_ptr<FfmpegProcess>>();
  std::lock_guard lock(mutex);
  left->push_back(std::move(process));
}

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr float kFramesPerSecond = 30.0f;

auto logger() { return logging::get("ravo::commands::video"); }

std::uint32_t saturated_frames(float frames) {
  if (!(frames > 0.0f)) return 0;
  // 4294967295 is not a float; every float at or above 2^32 saturates.
  if (frames >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(frames);
}

// Asks FFmpeg to finish the file ("q", then the end of its input) and waits for it at most
// `wait_limit`. True when it has exited.
bool ask_to_finish(FfmpegProcess& ffmpeg, milliseconds wait_limit) {
  auto log = logger();
  log->info("Stopping ffmpeg...");
  if (ffmpeg.has_stdin()) {
    log->info("Sending 'q' to ffmpeg stdin...");
    if (auto sent = ffmpeg.write_stdin("q"); !sent) log->warn("Failed to write to stdin: {}", sent.error());
    ffmpeg.close_stdin();
  } else {
    log->warn("Could not get stdin handle, trying kill");
    ffmpeg.kill();
  }
  log->info("Waiting for ffmpeg to finish...");
  return ffmpeg.wait_for(wait_limit).has_value();
}

void log_exit(FfmpegProcess& ffmpeg) {
  auto log = logger();
  const ExitStatus status = ffmpeg.wait();
  if (const auto progress = ffmpeg.last_progress(); !progress.empty()) log->info("FFmpeg: {}", progress);
  if (!status.code && !status.signal) {
    log->warn("Error waiting for ffmpeg: {}", "no exit status");
  } else if (!status.success()) {
    log->warn("FFmpeg exited with non-zero status");
    for (const auto& line : ffmpeg.last_messages()) log->warn("FFmpeg: {}", line);
  } else {
    log->info("FFmpeg finished successfully");
  }
}

// "FFmpeg exited with code 1: default: No such process", "FFmpeg was ended by signal 9".
std::string describe_exit(const ExitStatus& status, const std::string& last_error) {
  std::string text = status.code     ? "FFmpeg exited with code " + std::to_string(*status.code)
                     : status.signal ? "FFmpeg was ended by signal " + std::to_string(*status.signal)
                                     : std::string("FFmpeg exited");
  if (!last_error.empty()) text += ": " + last_error;
  return text;
}

// FFmpeg's watcher reports its exit. Unless a stop, cancel or quit has already taken the
// recording, it ended on its own: the session ends here and the failure is told. FFmpeg fed
// by the desktop's screen cast finishes its file and exits well when the feed ends: that is
// the desktop having stopped the cast (or gone), or the feed ended because FFmpeg itself fell
// behind, which the failure tells apart.
void end_by_itself(RecordingState& state, FfmpegProcess& ffmpeg, bool fed_by_desktop,
                   const FeedEndState& feed, const std::function<void(const RecordingFailure&)>& on_failure) {
  std::lock_guard lock(state.lock);
  if (state.process.get() != &ffmpeg || !state.is_recording.exchange(false)) return;
  state.ended = std::move(state.process);
  const auto output = std::exchange(state.output_path, std::nullopt);
  state.start_time.reset();
  state.pieces.clear();
  state.piece.reset();
  state.resumable.reset();
  state.recorded_before = {};
  state.paused.store(false);

  auto log = logger();
  const ExitStatus status = ffmpeg.wait();
  RecordingFailure failure{fed_by_desktop && status.success()
                               ? desktop_feed_failure(feed ? feed->load() : FeedEnd::by_itself)
                               : describe_exit(status, ffmpeg.last_error()),
                           std::nullopt};
  log->error("FFmpeg exited while recording: {}", failure.error);
  if (const auto progress = ffmpeg.last_progress(); !progress.empty()) log->info("FFmpeg: {}", progress);
  for (const auto& line : ffmpeg.last_messages()) log->warn("FFmpeg: {}", line);
  if (output && has_playable_video(*output)) {
    failure.path = paths::to_text(*output);
    log->info("Video saved to: {}", paths::debug_quoted(*output));
  } else if (output) {
    log->warn("Nothing playable was recorded to {}", paths::debug_quoted(*output));
  }
  // A new start may come; it waits for this lock before it launches.
  state.claimed.store(false);
  // Told under the lock, so that a quit that takes the lock next finds the report made.
  if (on_failure) on_failure(failure);
}

}  // namespace

std::string desktop_feed_failure(FeedEnd end) {
  return end == FeedEnd::stalled ? kEncoderFellBehind : kDesktopStoppedSharing;
}

RecordingState& recording_state() {
  static RecordingState* state = new RecordingState();
  return *state;
}

fs::path default_recording_dir() { return paths::capture_dir() / "recording"; }

RecordingStatus status_for(bool is_recording, std::optional<std::chrono::nanoseconds> elapsed) {
  RecordingStatus status;
  status.is_recording = is_recording;
  if (!is_recording || !elapsed) return status;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*elapsed);
  const auto nanos = *elapsed - seconds;
  status.duration_seconds =
      static_cast<float>(seconds.count()) + static_cast<float>(nanos.count()) / 1'000'000'000.0f;
  status.frame_count = saturated_frames(status.duration_seconds * kFramesPerSecond);
  return status;
}

std::expected<std::unique_ptr<FfmpegProcess>, std::string> RecordingSession::launch(
    const CaptureSource& source, const std::vector<std::string>& args) {
  const auto* desktop_feed = std::get_if<PipeWireFrames>(&source);
  return FfmpegProcess::launch(
      env_.ffmpeg_program(), args,
      [state = &state_, fed_by_desktop = desktop_feed != nullptr,
       feed = desktop_feed != nullptr ? desktop_feed->end : FeedEndState(), on_failure = env_.on_failure](
          FfmpegProcess& ended) { end_by_itself(*state, ended, fed_by_desktop, feed, on_failure); },
      passed_descriptors(source));
}

std::expected<RecordingResult, std::string> RecordingSession::start(const StartRequest& request) {
  auto log = logger();
  log->info("Starting video recording, fullscreen: {}, with_audio: {}", request.fullscreen,
            request.with_audio);
  if (state_.claimed.exchange(true)) {
    log->warn("Recording already in progress");
    return RecordingResult::failed("Recording already in progress");
  }
  // Every way out before the recording runs gives the claim back.
  struct Release {
    std::atomic<bool>& claimed;
    bool keep = false;
    ~Release() {
      if (!keep) claimed.store(false);
    }
  } release{state_.claimed};

  if (auto ready = env_.ensure_ffmpeg(); !ready) return std::unexpected(ready.error());

  const fs::path dir = env_.recording_dir();
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    log->error("Failed to create recording directory: {}", error.message());
    return std::unexpected(error.message());
  }

  const fs::path output = dir / (new_uuid_v4() + ".mp4");
  log->info("Output path: {}", paths::debug_quoted(output));
  const auto source = env_.capture_source(request.choice);
  if (!source) {
    log->error("Cannot record the screen: {}", source.error());
    return std::unexpected(source.error());
  }
  const RecordingOptions options = env_.options ? env_.options() : RecordingOptions{};
  const auto args = recording_arguments(*source, request.with_audio, output, options);
  std::unique_ptr<FfmpegProcess> leftover;  // destroyed after the lock is released
  {
    // Held from the launch until the recording is in the state: an FFmpeg that exits at once
    // is reported only once its recording is there to be ended.
    std::lock_guard lock(state_.lock);
    leftover = std::move(state_.ended);
    log->info("Starting ffmpeg...");
    auto ffmpeg = launch(*source, args);
    if (!ffmpeg) {
      log->error("Failed to start ffmpeg: {}", ffmpeg.error());
      return std::unexpected("Failed to start ffmpeg: " + ffmpeg.error());
    }
    log->info("FFmpeg started successfully");
    state_.output_path = output;
    state_.process = std::move(*ffmpeg);
    state_.start_time = std::chrono::steady_clock::now();
    state_.pieces.clear();
    state_.piece = output;
    state_.recorded_before = {};
    state_.paused.store(false);
    state_.resumable.reset();
    // The desktop's screen cast is one stream that ends with its FFmpeg; another piece would
    // need a new cast (and maybe the user's consent again).
    if (passed_descriptors(*source).empty()) state_.resumable = *source;
    state_.with_audio = request.with_audio;
    state_.options = options;
    state_.is_recording.store(true);
  }
  release.keep = true;
  log->info("Video recording started");
  return RecordingResult::ok(paths::to_text(output));
}

RecordingResult RecordingSession::pause() {
  std::lock_guard step(state_.steps);
  auto log = logger();
  log->info("Pausing video recording");
  std::unique_ptr<FfmpegProcess> ffmpeg;
  std::optional<fs::path> output;
  {
    std::lock_guard lock(state_.lock);
    if (!state_.is_recording.load() || !state_.process) {
      if (state_.paused.load()) return RecordingResult::failed("The recording is already paused");
      log->warn("No recording in progress");
      return RecordingResult::failed("No recording in progress");
    }
    if (!state_.resumable) return RecordingResult::failed("This recording cannot be paused");
    ffmpeg = std::move(state_.process);
    output = state_.output_path;
    if (state_.start_time) state_.recorded_before += std::chrono::steady_clock::now() - *state_.start_time;
    state_.start_time.reset();
    if (state_.piece) state_.pieces.push_back(*std::exchange(state_.piece, std::nullopt));
    state_.paused.store(true);
  }
  if (!ask_to_finish(*ffmpeg, env_.stop_timeout)) {
    log->warn("FFmpeg did not finish within {} ms, killing it", env_.stop_timeout.count());
    ffmpeg->kill();
  }
  log_exit(*ffmpeg);
  log->info("Video recording paused");
  return RecordingResult::ok(output ? paths::to_text(*output) : std::string());
}

RecordingResult RecordingSession::resume() {
  std::lock_guard step(state_.steps);
  auto log = logger();
  log->info("Resuming video recording");
  std::unique_ptr<FfmpegProcess> leftover;
  std::lock_guard lock(state_.lock);
  leftover = std::move(state_.ended);
  if (!state_.is_recording.load() || !state_.output_path) {
    log->warn("No recording in progress");
    return RecordingResult::failed("No recording in progress");
  }
  if (!state_.paused.load() || !state_.resumable)
    return RecordingResult::failed("The recording is not paused");
  const fs::path& output = *state_.output_path;
  const fs::path piece =
      output.parent_path() / (output.stem().string() + "-" + std::to_string(state_.pieces.size()) + ".mp4");
  auto ffmpeg = launch(*state_.resumable,
                       recording_arguments(*state_.resumable, state_.with_audio, piece, state_.options));
  if (!ffmpeg) {
    log->error("Failed to start ffmpeg: {}", ffmpeg.error());
    return RecordingResult::failed("Failed to start ffmpeg: " + ffmpeg.error());
  }
  state_.process = std::move(*ffmpeg);
  state_.piece = piece;
  state_.start_time = std::chrono::steady_clock::now();
  state_.paused.store(false);
  log->info("Video recording resumed");
  return RecordingResult::ok(paths::to_text(output));
}

RecordingResult RecordingSession::stop() {
  std::lock_guard step(state_.steps);
  logger()->info("Stopping video recording");
  if (!state_.is_recording.exchange(false)) {
    logger()->warn("No recording in progress");
    return RecordingResult::failed("No recording in progress");
  }
  auto [output, ffmpeg, ended, pieces] = take_recording();
  if (ffmpeg) {
    if (!ask_to_finish(*ffmpeg, env_.stop_timeout)) {
      logger()->warn("FFmpeg did not finish within {} ms, killing it", env_.stop_timeout.count());
      ffmpeg->kill();
    }
    log_exit(*ffmpeg);
    ffmpeg.reset();
  }
  // Only whoever took the recording gives the claim back: a cancel may have taken it first,
  // and a new start may already hold a claim of its own.
  if (output) release();

  if (!output) {
    logger()->error("Invalid recording state");
    return RecordingResult::failed("Invalid recording state");
  }
  if (env_.finish_file) {
    // A piece FFmpeg never got to write (it failed at once) has nothing to join.
    std::erase_if(pieces, [](const fs::path& piece) { return !has_playable_video(piece); });
    if (!pieces.empty()) {
      if (auto finished = env_.finish_file(pieces, *output); !finished) {
        logger()->warn("The recording {} keeps its fragmented form: {}", paths::debug_quoted(*output),
                       finished.error());
      }
    }
  }
  // FFmpeg has exited (or was killed): the file is as complete as it will get.
  std::error_code error;
  const auto size = fs::file_size(*output, error);
  if (!error) {
    logger()->info("Video saved to: {}, size: {} bytes", paths::debug_quoted(*output), size);
    if (size > 0) return RecordingResult::ok(paths::to_text(*output));
  }
  logger()->error("Video file not found or empty after recording");
  return RecordingResult::failed("Video file not created or empty");
}

void RecordingSession::stop_for_exit(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard step(state_.steps);
  if (!state_.is_recording.exchange(false)) return;
  logger()->info("Stopping video recording before exit");
  // The pieces of a paused recording stay as they are: joining them could outlast the quit.
  auto [output, ffmpeg, ended, pieces] = take_recording();
  if (ffmpeg) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (ask_to_finish(*ffmpeg, std::clamp(left, milliseconds(0), env_.stop_timeout))) {
      log_exit(*ffmpeg);
    } else {
      // It has its stop request and no more input; killing it now would leave the file
      // without its index. It finishes the file on its own after this program has gone.
      logger()->warn("FFmpeg is still finishing {}; it completes on its own",
                     output ? paths::debug_quoted(*output) : std::string("the recording"));
      ffmpeg->drop_exit_handler();
      leave_running(std::move(ffmpeg));
    }
  }
  if (output) release();
}

RecordingSession::Taken RecordingSession::take_recording() {
  std::lock_guard lock(state_.lock);
  state_.start_time.reset();
  Taken taken{std::exchange(state_.output_path, std::nullopt), std::move(state_.process),
              std::move(state_.ended), std::exchange(state_.pieces, {})};
  if (state_.piece) taken.pieces.push_back(*std::exchange(state_.piece, std::nullopt));
  state_.recorded_before = {};
  state_.resumable.reset();
  state_.paused.store(false);
  return taken;
}

void RecordingSession::release() { state_.claimed.store(false); }

void RecordingSession::cancel() {
  std::lock_guard step(state_.steps);
  logger()->info("Cancelling video recording");
  state_.is_recording.store(false);
  auto [output, ffmpeg, ended, pieces] = take_recording();
  if (ffmpeg) {
    logger()->info("Killing ffmpeg process");
    ffmpeg->kill();
    ffmpeg.reset();
  }
  if (output) release();
  std::error_code ignored;
  if (output) fs::remove(*output, ignored);
  for (const auto& piece : pieces) fs::remove(piece, ignored);
}

RecordingStatus RecordingSession::status() const {
  if (!state_.is_recording.load()) return status_for(false, std::nullopt);
  std::optional<std::chrono::nanoseconds> elapsed;
  bool paused = false;
  {
    std::lock_guard lock(state_.lock);
    // FFmpeg may have exited a moment ago, with its watcher still reading its last lines.
    if (!state_.is_recording.load() || (state_.process && !state_.process->running())) {
      return status_for(false, std::nullopt);
    }
    paused = state_.paused.load();
    if (state_.start_time) {
      elapsed = state_.recorded_before + (std::chrono::steady_clock::now() - *state_.start_time);
    } else if (paused) {
      elapsed = state_.recorded_before;
    }
  }
  RecordingStatus status = status_for(true, elapsed);
  status.paused = paused;
  return status;
}

void stop_recording_at_exit(std::chrono::steady_clock::time_point deadline) {
  RecordingSession(recording_state(), RecordingEnvironment{}).stop_for_exit(deadline);
}

}  // namespace ravo::recording
