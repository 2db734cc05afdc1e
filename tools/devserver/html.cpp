/*
 * Builds pages from a fixed template. page() escapes the title itself, in both places it appears,
 * but inserts the body as it is, so outside text must go through escape_html before it becomes
 * part of a body.
 */
#include "html.h"

namespace devserver {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Each input character is looked at once, so the ampersands added here are not escaped again:
    // a&<b gives a&amp;&lt;b. Bytes of multi-byte UTF-8 characters pass through unchanged.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string page(std::string_view title, std::string_view body) {
  std::string html = "<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>";
  html += escape_html(title);
  html +=
      " · Ravo</title><style>body{font-family:sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem;"
      "color:#222}table{border-collapse:collapse;width:100%}td,th{padding:.3rem .5rem;border-bottom:1px "
      "solid #ddd;"
      "text-align:left}code{background:#f3f3f3;padding:0 .2rem}</style></head><body><h1>";
  html += escape_html(title);
  html += "</h1>\n";
  html += body;
  html += "\n<p><small>Ravo development server</small></p></body></html>\n";
  return html;
}

}  // namespace devserver
