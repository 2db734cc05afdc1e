/*
 * Turns the failure of a command-line request that nobody can read into a desktop notification.
 * notify_unattended_failure is the way in: it drops successes and runs with a terminal, lets
 * failure_notice choose a title and body, and passes them through notify_send_args to a
 * notify-send process. A notification that cannot be shown ends in a log warning and is not
 * reported to the caller.
 */
#include "cli/failure_notice.h"

#include <unistd.h>

#include <chrono>

#include "app/logger.h"
#include "app/product.h"
#include "platform/process.h"
#include "text/plain_text.h"

namespace ravo::cli {
namespace {

// The selector's one answer for both a cancel and a failure.
constexpr const char* kSelectionEnded = "Region selection cancelled or failed";
constexpr std::chrono::seconds kNotifyPatience{5};

}  // namespace

// Standard output is not asked; with a terminal on standard input, `ravo capture 2>file` still
// counts as attended.
bool terminal_attached() { return ::isatty(STDERR_FILENO) == 1 || ::isatty(STDIN_FILENO) == 1; }

std::optional<Notice> failure_notice(const Invocation& request, const std::string& reason,
                                     UiLanguage language) {
  if (request.action == Action::capture) {
    // The reason is compared as a whole: a prefix or other wording would make a cancelled
    // selection show a notification.
    if (request.capture == CaptureKind::region && reason == kSelectionEnded) return std::nullopt;
    return Notice{ui_text(UiText::cli_capture_failed, language), reason};
  }
  if (request.action == Action::record) return Notice{ui_text(UiText::cli_record_failed, language), reason};
  return std::nullopt;
}

std::vector<std::string> notify_send_args(const Notice& notice) {
  // "--" keeps a title or reason that starts with "-" from being read as an option.
  return {std::string("--app-name=") + product::kName, "--urgency=normal", "--", notice.title,
          plain_text::notification_body(notice.body)};
}

void notify_unattended_failure(const Invocation& request, int status, const std::string& reason,
                               bool terminal) {
  if (status == 0 || terminal) return;
  auto notice = failure_notice(request, reason, saved_ui_language());
  if (!notice) return;
  auto log = logging::get("ravo::cli");
  log->info("No terminal to read the failure: showing it as a notification");
  auto shown = Process::start("notify-send", notify_send_args(*notice));
  if (!shown) {
    log->warn("Notification not shown (notify-send could not be started: {}): {}", shown.error(), reason);
    return;
  }
  auto ended = shown->wait_for(kNotifyPatience);
  if (!ended) {
    log->warn("Notification not shown (the notification service did not answer): {}", reason);
    // The child is stopped rather than waited for longer, so a silent service cannot hold up the
    // end of the command.
    shown->terminate();
  } else if (!ended->success()) {
    log->warn("Notification not shown (notify-send failed): {}", reason);
  }
}

}  // namespace ravo::cli
