// System notifications for the pages, shown through the desktop's notification service by
// the notify-send program (libnotify). Where that program or the service is missing the call
// fails with the reason, and the notification is written to the log instead, so that nothing
// the user should have seen is lost without trace.
#pragma once

#include "shell_services.h"

namespace ravo::notifier {

// Answers once notify-send has ended: null when it succeeded, else the failure.
void send(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);

}  // namespace ravo::notifier
