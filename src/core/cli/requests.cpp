/*
 * Carries out a command-line request inside the running program. run_request picks the work by
 * action; the handlers send named commands to the dispatcher through call, and the reply callbacks
 * write text or a file path to the shared Answer and end it with a status. Some replies go
 * further: a capture may lead to text recognition, and a toggle first asks for the status, then
 * starts or stops. Callbacks share ownership of the Answer but hold the dispatcher and shell by
 * reference, so these two must outlive any pending reply.
 */
#include "cli/requests.h"

#include "app/logger.h"
#include "dispatch/program_events.h"
#include "recording/video_settings.h"

namespace ravo::cli {
namespace {

auto logger() { return logging::get("ravo::cli"); }

// A command's answer as {success, path, error}: the path when it succeeded, else the error.
std::expected<std::string, std::string> path_of(const CommandResult& result) {
  if (!result) return std::unexpected(result.error());
  const Json& value = *result;
  // Success without a path is still a failure here: {"success": true} alone falls through to the
  // last line and gives "no file came out".
  if (value.is_object() && value.value("success", false) && value.contains("path") &&
      value["path"].is_string()) {
    return value["path"].get<std::string>();
  }
  if (value.is_object() && value.contains("error") && value["error"].is_string()) {
    return std::unexpected(value["error"].get<std::string>());
  }
  return std::unexpected(std::string("no file came out"));
}

void call(Dispatcher& dispatcher, const std::string& command, Json args, Reply reply,
          const std::shared_ptr<Answer>& answer) {
  // A false from dispatch is answered here, so a client waiting for a status still gets one.
  if (!dispatcher.dispatch(command, args, std::move(reply))) {
    answer->err(command_not_found(command));
    answer->finish(kExitFailure);
  }
}

// Prints the text recognize_text found (it is on the clipboard by then); a picture without
// text is no failure, and says so on standard error.
void recognize(Dispatcher& dispatcher, const std::string& path, const std::shared_ptr<Answer>& answer) {
  call(
      dispatcher, "recognize_text", Json{{"path", path}},
      [answer](CommandResult result) {
        if (!result) {
          answer->err(result.error());
          answer->finish(kExitFailure);
          return;
        }
        std::string text = result->value("text", std::string());
        if (text.empty()) {
          answer->err("no text recognized");
          answer->finish(0);
          return;
        }
        // Each answer line gets its own line end.
        if (text.ends_with('\n')) text.pop_back();
        // Only one line end was taken off: "a\n" prints as one line, "a\n\n" keeps its blank line.
        answer->out(text);
        answer->finish(0);
      },
      answer);
}

void capture(Dispatcher& dispatcher, Shell& shell, const Invocation& request,
             const std::shared_ptr<Answer>& answer) {
  // The region command stands unless another kind is asked for. Optional keys are left out when
  // unset, so the command sees only what was asked for.
  Json args = Json::object();
  std::string command = "capture_region_interactive";
  if (request.capture == CaptureKind::fullscreen) {
    command = "capture_fullscreen";
    if (request.monitor) args["monitorId"] = *request.monitor;
  } else if (request.capture == CaptureKind::window) {
    command = "capture_window";
    if (request.active) args["active"] = true;
  }
  if (request.delay) args["delay"] = *request.delay;
  // Copied out because the reply may run after `request` is gone.
  const bool text = request.recognize_text;
  call(
      dispatcher, command, std::move(args),
      [&dispatcher, &shell, answer, text](CommandResult result) {
        auto path = path_of(result);
        if (!path) {
          logger()->info("Command-line capture ended without a file: {}", path.error());
          answer->err(path.error());
          answer->finish(kExitFailure);
          return;
        }
        logger()->info("Command-line capture saved to: {}", *path);
        // recognize ends the answer itself, so nothing is finished here; the editor stays closed
        // and the path is not printed.
        if (text) {
          recognize(dispatcher, *path, answer);
          return;
        }
        shell.emit(program_events::open_editor, Json(*path));
        answer->out(*path);
        answer->finish(0);
      },
      answer);
}

void start_recording(Dispatcher& dispatcher, Shell& shell, const Invocation& request,
                     const std::shared_ptr<Answer>& answer) {
  // Sound as the settings' video tab says: there is no recorder window to ask.
  Json args = {{"fullscreen", !request.record_region},
               {"withAudio", recording::sound_from(recording::saved_ui_keys())}};
  // An area turns fullscreen off: x 10, y 20, 300 by 200 sends fullscreen false and a region with
  // these four numbers; without one, fullscreen is true and no region is sent.
  if (request.record_region) {
    const auto& area = *request.record_region;
    args["region"] = {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}};
  }
  if (request.monitor) args["monitor"] = *request.monitor;
  call(
      dispatcher, "start_video_recording", std::move(args),
      [&shell, answer](CommandResult result) {
        // The success flag is enough: unlike a stop, a start is not asked for a file path.
        if (result && result->is_object() && result->value("success", false)) {
          // The recorder window picks up a recording that is already running.
          shell.emit(program_events::tray_action, Json("video_record"));
          answer->finish(0);
          return;
        }
        // Called for its error text alone: a result with success and a path has already been taken
        // above.
        auto failed = path_of(result);
        answer->err(failed ? std::string("the recording did not start") : failed.error());
        answer->finish(kExitFailure);
      },
      answer);
}

// The finished file opens in the video window, as after a stop in the recorder.
void stop_recording(Dispatcher& dispatcher, Shell& shell, const std::shared_ptr<Answer>& answer) {
  call(
      dispatcher, "stop_video_recording", Json::object(),
      [&shell, answer](CommandResult result) {
        auto path = path_of(result);
        if (!path) {
          answer->err(path.error());
          answer->finish(kExitFailure);
          return;
        }
        shell.emit(program_events::open_video, Json(*path));
        answer->out(*path);
        answer->finish(0);
      },
      answer);
}

void pause_or_resume(Dispatcher& dispatcher, const std::string& command,
                     const std::shared_ptr<Answer>& answer) {
  call(
      dispatcher, command, Json::object(),
      [answer](CommandResult result) {
        // path_of also judges this step, so the reply must carry success and a path to end with
        // status 0, though the path is not printed.
        auto done = path_of(result);
        if (!done) {
          answer->err(done.error());
          answer->finish(kExitFailure);
          return;
        }
        answer->finish(0);
      },
      answer);
}

void record(Dispatcher& dispatcher, Shell& shell, const Invocation& request,
            const std::shared_ptr<Answer>& answer) {
  switch (request.record) {
    case RecordStep::start:
      start_recording(dispatcher, shell, request, answer);
      return;
    case RecordStep::stop:
      stop_recording(dispatcher, shell, answer);
      return;
    case RecordStep::pause:
      pause_or_resume(dispatcher, "pause_video_recording", answer);
      return;
    case RecordStep::resume:
      pause_or_resume(dispatcher, "resume_video_recording", answer);
      return;
    case RecordStep::toggle:
      // Whether to start or stop is known only in the reply, so `request` is captured by value:
      // start_recording needs its area and monitor by then.
      call(
          dispatcher, "get_recording_status", Json::object(),
          [&dispatcher, &shell, request, answer](CommandResult result) {
            // A failed status answer, or one that is not an object, counts as not recording, so
            // toggle then tries to start.
            const bool recording = result && result->is_object() && result->value("is_recording", false);
            if (recording) {
              stop_recording(dispatcher, shell, answer);
            } else {
              start_recording(dispatcher, shell, request, answer);
            }
          },
          answer);
      return;
  }
}

}  // namespace

void run_request(Dispatcher& dispatcher, Shell& shell, const Invocation& request,
                 std::shared_ptr<Answer> answer) {
  switch (request.action) {
    case Action::run:
      logger()->info("Showing the main window for another start");
      // Without a main window the request still ends with status 0.
      if (shell.has_window("main")) {
        shell.show_window("main");
        shell.focus_window("main");
      }
      answer->finish(0);
      return;
    case Action::capture:
      capture(dispatcher, shell, request, answer);
      return;
    case Action::record:
      record(dispatcher, shell, request, answer);
      return;
    case Action::text:
      // Another number of files leaves the switch and ends in the refusal below with kExitUsage;
      // files[0] on an empty list would be undefined.
      if (request.files.size() != 1) break;
      recognize(dispatcher, request.files[0], answer);
      return;
    case Action::pin:
      if (request.files.size() != 1) break;
      call(
          dispatcher, "pin_image", Json{{"path", request.files.front()}},
          [answer](CommandResult result) {
            if (!result) {
              answer->err(result.error());
              answer->finish(kExitFailure);
              return;
            }
            answer->finish(0);
          },
          answer);
      return;
    // headless, help, version, upload and uploader end up here.
    default:
      break;
  }
  answer->err("this request is not handed to the running program");
  answer->finish(kExitUsage);
}

}  // namespace ravo::cli
