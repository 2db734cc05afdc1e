// The placeholders of custom uploaders' texts: the older "$name:args$" and the newer
// "{name:args}" forms, expanded against the file being sent and, once it came, the server's
// answer (JSON paths, regular expressions, XPath, headers). Unknown names stay as written, so
// a regular expression's "{3}" or a literal "$" pass through untouched.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.h"

namespace ravo {

// A question an uploader asks the user while its request is built ({prompt}, {inputbox},
// {select}). Only a page can ask it.
struct PromptQuestion {
  enum class Kind { prompt, inputbox, select };
  Kind kind;
  std::string title;                 // prompt and inputbox
  std::string default_value;         // prompt and inputbox
  std::vector<std::string> options;  // select
};
// The user's answer; none when the user declined, which cancels the upload.
using PromptAnswer = std::function<std::optional<std::string>(const PromptQuestion&)>;

namespace uploader_syntax {

struct Context {
  std::string file_name;
  const http::Response* response = nullptr;  // none while the request is being built
  const std::vector<std::string>* regex_list = nullptr;
  const PromptAnswer* answer = nullptr;
  // Applied to each value a placeholder puts into the text (JSON or XML bodies need their
  // values escaped), never to the text around it.
  std::function<std::string(const std::string&)> escape;
};

// Fails only on a question nobody can answer, or one the user declined.
std::expected<std::string, std::string> expand(std::string_view text, const Context& context);

// The value at `path` ("a.b", "a[0].b", "['a'][0]['b']", "[0].url", an optional leading "$"):
// strings as they are, other values as JSON; empty when the document is no JSON or has nothing
// there.
std::string json_path_value(const std::string& document, std::string_view path);

// The group (a number, or a name) of the first match of `pattern` in `subject`; empty group
// means the whole match. Empty when nothing matches or the pattern is broken.
std::string regex_value(const std::string& subject, const std::string& pattern, std::string_view group);

// The string value of an XPath expression over an XML document; empty when either is broken.
std::string xpath_value(const std::string& document, const std::string& xpath);

}  // namespace uploader_syntax
}  // namespace ravo
