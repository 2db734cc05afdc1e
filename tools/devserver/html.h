// The dev server's web pages: one plain template and escaping for anything that came in.
#pragma once

#include <string>
#include <string_view>

namespace devserver {

std::string escape_html(std::string_view text);
// A whole page; `body` is HTML already.
std::string page(std::string_view title, std::string_view body);

}  // namespace devserver
