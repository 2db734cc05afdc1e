#include "destinations/uploader_syntax.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <random>

#include "api/encoding.h"

namespace ravo::uploader_syntax {
namespace {

using Result = std::expected<std::string, std::string>;

bool is_escapable(char c) { return c == '{' || c == '}' || c == '|' || c == '\\'; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The index of the "}" closing the "{" at `open`, past escapes and nested pairs.
std::optional<std::size_t> matching_brace(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_escapable(text[i + 1])) {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

// Splits arguments on the "|" that are neither escaped nor inside a nested placeholder; the
// parts keep their escapes for expand() to resolve.
std::vector<std::string_view> split_arguments(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_escapable(text[i + 1])) {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      depth = std::max(0, depth - 1);
    } else if (c == '|' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string pick_random(const std::vector<std::string>& options) {
  if (options.empty()) return {};
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, options.size() - 1);
  return options[pick(generator)];
}

std::string header_value(const http::Response& response, std::string_view name) {
  const std::string wanted = lower(name);
  for (const auto& [header, value] : response.headers) {
    if (lower(header) == wanted) return value;
  }
  return {};
}

const char* kNoPage = "The uploader asks the user for a value ({%s}), which cannot be answered here";

Result ask(const Context& context, PromptQuestion question, const std::string& name) {
  if (context.answer == nullptr || !*context.answer) {
    std::string message = kNoPage;
    message.replace(message.find("%s"), 2, name);
    return std::unexpected(message);
  }
  auto reply = (*context.answer)(question);
  if (!reply) return std::unexpected("Upload cancelled: the uploader's question was not answered");
  return *reply;
}

// The older numbered form: "$regex:2|1$" is group 1 of the file's second expression.
std::string numbered_regex(const Context& context, std::string_view index_text, std::string_view group) {
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
  if (error != std::errc() || end != index_text.data() + index_text.size() || index == 0 ||
      context.regex_list == nullptr || index > context.regex_list->size()) {
    return {};
  }
  return regex_value(context.response->body, (*context.regex_list)[index - 1], group);
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// One placeholder. `arguments` are already expanded. None: the name is not a placeholder (or
// names the answer while there is none yet), so the caller keeps the text as written.
std::optional<Result> apply(const Context& context, const std::string& name, bool has_arguments,
                            const std::vector<std::string>& arguments, bool older) {
  const std::string& first = arguments.empty() ? std::string() : arguments.front();
  if (name == "filename" && !has_arguments) return context.file_name;
  if (name == "input" && !has_arguments) return std::string();  // text and links only: none for a file
  if (name == "random" && has_arguments) return pick_random(arguments);
  if (name == "base64" && has_arguments) {
    std::string joined = first;
    for (std::size_t i = 1; i < arguments.size(); ++i) joined += "|" + arguments[i];
    return encoding::base64(joined);
  }
  if (name == "prompt" || name == "inputbox") {
    PromptQuestion question{name == "prompt" ? PromptQuestion::Kind::prompt : PromptQuestion::Kind::inputbox,
                            first,
                            arguments.size() > 1 ? arguments[1] : std::string(),
                            {}};
    return ask(context, std::move(question), name);
  }
  if (name == "select") {
    return ask(context, PromptQuestion{PromptQuestion::Kind::select, {}, {}, arguments}, name);
  }
  if (context.response == nullptr) return std::nullopt;
  const http::Response& response = *context.response;
  if (name == "response" && !has_arguments) return response.body;
  if (name == "responseurl" && !has_arguments) return response.url;
  if (name == "header" && has_arguments) return header_value(response, first);
  if (name == "json" && has_arguments) return json_path_value(response.body, first);
  if (name == "xml" && has_arguments) return xpath_value(response.body, first);
  if (name == "regex" && has_arguments) {
    std::string_view group = arguments.size() > 1 ? std::string_view(arguments[1]) : std::string_view();
    std::string index = first;
    // The older form also separates the group with a comma: "$regex:1,name$".
    if (older && arguments.size() == 1) {
      if (const auto comma = first.find(','); comma != std::string::npos) {
        index = first.substr(0, comma);
        group = std::string_view(first).substr(comma + 1);
      }
    }
    if (is_digits(index) && context.regex_list != nullptr && !context.regex_list->empty()) {
      return numbered_regex(context, index, group);
    }
    return regex_value(response.body, first, group);
  }
  return std::nullopt;
}

// Names are lower-case letters and digits ("base64"), starting with a letter.
bool is_name_char(char c, std::size_t at) {
  const auto byte = static_cast<unsigned char>(c);
  return std::islower(byte) != 0 || (at > 0 && std::isdigit(byte) != 0);
}

Result expand_text(std::string_view text, const Context& context, bool top_level);

// A placeholder's inside, "name" or "name:args"; nothing when it is not one (a regex's "{3}").
struct Placeholder {
  std::string name;
  std::optional<std::string_view> arguments;
};

std::optional<Placeholder> read_placeholder(std::string_view inner) {
  std::size_t name_end = 0;
  while (name_end < inner.size() && is_name_char(inner[name_end], name_end)) ++name_end;
  if (name_end == 0 || (name_end < inner.size() && inner[name_end] != ':')) return std::nullopt;
  Placeholder out{.name = std::string(inner.substr(0, name_end)), .arguments = std::nullopt};
  if (name_end < inner.size()) out.arguments = inner.substr(name_end + 1);
  return out;
}

// "{name}" or "{name:args}" between `open` and its closing brace.
std::optional<Result> expand_newer(std::string_view inner, const Context& context) {
  auto placeholder = read_placeholder(inner);
  if (!placeholder) return std::nullopt;
  const std::string& name = placeholder->name;
  const bool has_arguments = placeholder->arguments.has_value();
  std::vector<std::string> arguments;
  if (has_arguments) {
    for (std::string_view part : split_arguments(*placeholder->arguments)) {
      auto expanded = expand_text(part, context, false);
      if (!expanded) return expanded;
      arguments.push_back(std::move(*expanded));
    }
  }
  return apply(context, name, has_arguments, arguments, false);
}

// "$name$" or "$name:args$": no nesting, arguments split on "|".
std::optional<Result> expand_older(std::string_view inner, const Context& context) {
  auto placeholder = read_placeholder(inner);
  if (!placeholder) return std::nullopt;
  const std::string& name = placeholder->name;
  const bool has_arguments = placeholder->arguments.has_value();
  std::vector<std::string> arguments;
  if (has_arguments) {
    std::string_view rest = *placeholder->arguments;
    // A JSON path is one argument even when its keys hold a "|".
    if (name == "json" || name == "xml" || name == "header") {
      arguments.emplace_back(rest);
    } else {
      for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
        arguments.emplace_back(rest.substr(0, bar));
      }
      arguments.emplace_back(rest);
    }
  }
  return apply(context, name, has_arguments, arguments, true);
}

Result expand_text(std::string_view text, const Context& context, bool top_level) {
  std::string out;
  const auto put = [&](const std::string& value) {
    out += top_level && context.escape ? context.escape(value) : value;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_escapable(text[i + 1])) {
      out += text[i + 1];
      i += 2;
      continue;
    }
    if (c == '{') {
      if (const auto close = matching_brace(text, i)) {
        auto value = expand_newer(text.substr(i + 1, *close - i - 1), context);
        if (value) {
          if (!*value) return *value;
          put(**value);
          i = *close + 1;
          continue;
        }
      }
    }
    if (c == '$' && top_level) {
      if (const auto close = text.find('$', i + 1); close != std::string_view::npos) {
        auto value = expand_older(text.substr(i + 1, close - i - 1), context);
        if (value) {
          if (!*value) return *value;
          put(**value);
          i = close + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

std::expected<std::string, std::string> expand(std::string_view text, const Context& context) {
  return expand_text(text, context, true);
}

std::string json_path_value(const std::string& document, std::string_view path) {
  const auto root = nlohmann::json::parse(document, nullptr, false);
  if (root.is_discarded()) return {};
  const nlohmann::json* node = &root;
  std::size_t i = 0;
  if (path.starts_with("$")) i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;
      continue;
    }
    if (path[i] == '[') {
      const auto close = path.find(']', i);
      if (close == std::string_view::npos) return {};
      std::string_view key = path.substr(i + 1, close - i - 1);
      if (key.size() >= 2 && (key.front() == '\'' || key.front() == '"') && key.back() == key.front()) {
        const std::string name(key.substr(1, key.size() - 2));
        if (!node->is_object() || !node->contains(name)) return {};
        node = &(*node)[name];
      } else {
        std::size_t index = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
        if (error != std::errc() || end != key.data() + key.size() || !node->is_array() ||
            index >= node->size()) {
          return {};
        }
        node = &(*node)[index];
      }
      i = close + 1;
      continue;
    }
    const auto end = path.find_first_of(".[", i);
    const std::string name(path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (!node->is_object() || !node->contains(name)) return {};
    node = &(*node)[name];
    i = end == std::string_view::npos ? path.size() : end;
  }
  if (node->is_string()) return node->get<std::string>();
  if (node->is_null()) return {};
  return node->dump();
}

std::string regex_value(const std::string& subject, const std::string& pattern, std::string_view group) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
  if (!code) return {};
  std::unique_ptr<pcre2_match_data, MatchDeleter> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!match) return {};
  if (pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match.get(),
                  nullptr) < 0) {
    return {};
  }
  PCRE2_UCHAR* text = nullptr;
  PCRE2_SIZE length = 0;
  int found;
  if (group.empty() || is_digits(group)) {
    unsigned number = 0;
    std::from_chars(group.data(), group.data() + group.size(), number);
    found = pcre2_substring_get_bynumber(match.get(), number, &text, &length);
  } else {
    const std::string name(group);
    found =
        pcre2_substring_get_byname(match.get(), reinterpret_cast<PCRE2_SPTR>(name.c_str()), &text, &length);
  }
  if (found != 0) return {};
  std::string value(reinterpret_cast<const char*>(text), length);
  pcre2_substring_free(text);
  return value;
}

std::string xpath_value(const std::string& document, const std::string& xpath) {
  pugi::xml_document xml;
  if (!xml.load_buffer(document.data(), document.size())) return {};
  try {
    const pugi::xpath_query query(xpath.c_str());
    return query.evaluate_string(xml);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace ravo::uploader_syntax
