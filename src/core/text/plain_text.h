// Texts that come from pages, made safe for where they end up: a log line that cannot be
// split or rewritten by what it carries, and a notification body that the notification
// service shows as typed rather than reading it as markup.
#pragma once

#include <string>
#include <string_view>

namespace ravo::plain_text {

// One log line's worth of `text`: line breaks, other control characters (C0, DEL, C1) and the
// Unicode line and paragraph separators become escapes ("\n", "\r", "\t", "\x1b", "\u2028"),
// and a backslash is doubled, so an escape in the log always means the character was there.
// Everything else, invalid UTF-8 included, is kept byte for byte.
std::string log_line(std::string_view text);

// `text` as XML or markup character data: "&", "<" and ">" become entities, and so do quotes,
// which attributes would read.
std::string markup_escaped(std::string_view text);

// `text` for a notification body, whose markup the notification service interprets.
inline std::string notification_body(std::string_view text) { return markup_escaped(text); }

}  // namespace ravo::plain_text
