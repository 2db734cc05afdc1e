#include "commands/video_commands.h"

#include <memory>

#include "recording/ffmpeg_provisioner.h"
#include "recording/recording_session.h"
#include "platform/shell.h"
#include "dispatch/program_events.h"

namespace ravo {
namespace {

using recording::FfmpegProvisioner;
using recording::RecordingSession;

CommandResult start_video_recording(RecordingSession& session, bool fullscreen, bool with_audio) {
  auto result = session.start(fullscreen, with_audio);
  if (!result) return std::unexpected(result.error());
  return result->to_json();
}

CommandResult download_ffmpeg(FfmpegProvisioner& provisioner) {
  auto done = provisioner.download();
  if (!done) return std::unexpected(done.error());
  return Json(*done);
}

}  // namespace

void register_video_commands(Dispatcher& dispatcher, CommandContext& context) {
  // One provisioner for both commands that may download, so that they share one download.
  auto provisioner =
      std::make_shared<FfmpegProvisioner>(recording::ProvisioningSettings::for_program(context.program));
  ScreenSource& screens = context.screens;
  Shell& shell = context.shell;
  auto session = std::make_shared<RecordingSession>(
      recording::recording_state(),
      recording::RecordingEnvironment{
          .ensure_ffmpeg = [provisioner] { return provisioner->ensure(); },
          .ffmpeg_program = [provisioner] { return provisioner->program(); },
          .capture_source = [&screens] { return recording::platform_capture_source(screens); },
          .recording_dir = [] { return recording::default_recording_dir(); },
          .on_failure =
              [&shell](const recording::RecordingFailure& failure) {
                shell.emit(program_events::recording_failed, failure.to_json());
              },
      });

  dispatcher.add("start_video_recording", Runs::task, [session](const Args& args) -> CommandBody {
    const bool fullscreen = args.required<bool>("fullscreen");
    const bool with_audio = args.required<bool>("withAudio");
    return
        [session, fullscreen, with_audio] { return start_video_recording(*session, fullscreen, with_audio); };
  });
  dispatcher.add("stop_video_recording", Runs::task, [session](const Args&) -> CommandBody {
    return [session]() -> CommandResult { return session->stop().to_json(); };
  });
  dispatcher.add("cancel_video_recording", Runs::task, [session](const Args&) -> CommandBody {
    return [session]() -> CommandResult {
      session->cancel();
      return Json(nullptr);
    };
  });
  dispatcher.add("get_recording_status", Runs::task, [session](const Args&) -> CommandBody {
    return [session]() -> CommandResult { return session->status().to_json(); };
  });
  dispatcher.add("check_ffmpeg_status", Runs::inline_, [provisioner](const Args&) -> CommandBody {
    return [provisioner]() -> CommandResult { return provisioner->status().to_json(); };
  });
  dispatcher.add("download_ffmpeg", Runs::task, [provisioner](const Args&) -> CommandBody {
    return [provisioner] { return download_ffmpeg(*provisioner); };
  });
}

}  // namespace ravo
