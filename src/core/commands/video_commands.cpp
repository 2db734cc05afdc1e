#include "commands/video_commands.h"

#include <memory>

#include "capture/region.h"
#include "dispatch/program_events.h"
#include "platform/shell.h"
#include "recording/ffmpeg_provisioner.h"
#include "recording/finished_file.h"
#include "recording/recording_session.h"
#include "recording/video_settings.h"

namespace ravo {
namespace {

using recording::FfmpegProvisioner;
using recording::RecordingSession;

// Rewriting a 60-second 1080p recording takes a fraction of a second; the bound is for a
// stuck FFmpeg or a very long recording on a slow disk.
constexpr std::chrono::seconds kFinishLimit{60};

CommandResult start_video_recording(RecordingSession& session, Shell& shell,
                                    const recording::StartRequest& request) {
  auto result = session.start(request);
  if (!result) return std::unexpected(result.error());
  if (result->success && result->path) shell.emit(program_events::recording_started, Json(*result->path));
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
          .capture_source =
              [&screens](const recording::CaptureChoice& choice) {
                return recording::platform_capture_source(screens, choice);
              },
          .options = [] { return recording::recording_options_from(recording::saved_ui_keys()); },
          .finish_file =
              [provisioner](const std::vector<std::filesystem::path>& pieces,
                            const std::filesystem::path& output) {
                return recording::finish_recording(provisioner->program(), pieces, output, kFinishLimit);
              },
          .recording_dir = [] { return recording::default_recording_dir(); },
          .on_failure =
              [&shell](const recording::RecordingFailure& failure) {
                shell.emit(program_events::recording_failed, failure.to_json());
              },
      });

  dispatcher.add("start_video_recording", Runs::task, [session, &shell](const Args& args) -> CommandBody {
    recording::StartRequest request{args.required<bool>("fullscreen"), args.required<bool>("withAudio"), {}};
    // An area of the screen in screen pixels, or a monitor by its index in get_monitors;
    // neither: the monitor under the pointer.
    if (auto region = args.optional<Region>("region")) {
      request.choice.region = recording::ScreenArea{region->x, region->y, region->width, region->height};
    }
    request.choice.monitor = args.optional<std::uint32_t>("monitor");
    return [session, &shell, request] { return start_video_recording(*session, shell, request); };
  });
  dispatcher.add("pause_video_recording", Runs::task, [session](const Args&) -> CommandBody {
    return [session]() -> CommandResult { return session->pause().to_json(); };
  });
  dispatcher.add("resume_video_recording", Runs::task, [session](const Args&) -> CommandBody {
    return [session]() -> CommandResult { return session->resume().to_json(); };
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
