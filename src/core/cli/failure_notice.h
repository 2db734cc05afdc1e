// A `ravo capture …` or `ravo record …` bound to a desktop key has no terminal: what it prints
// on standard error nobody reads. Its failure is also shown as a notification, with the reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ui_texts.h"
#include "cli/command_line.h"

namespace ravo::cli {

struct Notice {
  std::string title;
  std::string body;
};

// Whether a person can read standard error: a terminal on standard error or standard input.
bool terminal_attached();

// The notification a failed `request` deserves, or none: only captures and recordings, and not
// a region selection the user ended (the selector cannot tell that from its failure, and the
// user who pressed Escape needs no message).
std::optional<Notice> failure_notice(const Invocation& request, const std::string& reason,
                                     UiLanguage language);

// notify-send's arguments for `notice`; the body is markup to the notification service, so the
// reason is escaped and shown as written.
std::vector<std::string> notify_send_args(const Notice& notice);

// After `request` ended with `status`: without a terminal, shows its failure (notify-send,
// waited for a few seconds at most) and says so in the log. Failures to show are logged.
void notify_unattended_failure(const Invocation& request, int status, const std::string& reason,
                               bool terminal);

}  // namespace ravo::cli
