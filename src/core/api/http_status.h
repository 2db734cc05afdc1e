// HTTP status codes as people read them: the code followed by its standard reason phrase
// ("401 Unauthorized"). The phrase the server sent is ignored; servers word it freely.
#pragma once

#include <string>
#include <string_view>

namespace ravo::http {

// The standard reason phrase, or an empty view for a code without one.
std::string_view reason_phrase(long code);
// "<code> <reason>", or the bare code when no phrase is known.
std::string status_text(long code);
constexpr bool is_success(long code) { return code >= 200 && code <= 299; }

}  // namespace ravo::http
