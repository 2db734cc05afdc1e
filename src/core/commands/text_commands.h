// Text recognition as a command: recognize_text {path, rect?} answers {text}, and puts the text
// on the clipboard with a notification of its first line, as a tray or command-line request
// has no page to show it.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {

void register_text_commands(Dispatcher& dispatcher, CommandContext& context);

// What every road to recognition does with its outcome: text goes to the clipboard with a
// notification of its first line (when the settings allow notifications); no text is said so.
void announce_recognized_text(Shell& shell, const std::string& text);
// For roads without a page or a terminal to show the error (the tray): a notification of it.
void announce_recognition_error(const std::string& error);

}  // namespace ravo
