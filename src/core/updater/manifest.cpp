/*
 * Turns a manifest's text into an UpdateInfo and builds the manifest's address for the platform
 * this is compiled for. parse_update_xml drives the rest: find_tag cuts out one element by plain
 * substring search, get_attr_value picks a quoted value from that element's attribute text, and
 * trim cleans what is kept. Each lookup starts again at the front of the whole text, so the
 * elements may come in any order. The functions share no state, and a missing version, link or md5
 * ends the parse with none.
 */
#include "updater/manifest.h"

#include <algorithm>

namespace ravo::updater {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only `value` is folded to lower case, so kTrue itself must stay lower-case; the size test comes
// first because std::equal walks kTrue by the length of `value`.
bool is_true_word(std::string_view value) {
  constexpr std::string_view kTrue = "true";
  return value.size() == kTrue.size() &&
         std::equal(value.begin(), value.end(), kTrue.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

#ifdef __APPLE__
constexpr const char* kPlatformWord = "mac";
#else
constexpr const char* kPlatformWord = "linux";
#endif

}  // namespace

Json to_json(const UpdateInfo& info) {
  Json out = Json::object();
  out["version"] = info.version;
  out["critical"] = info.critical;
  out["link"] = info.link;
  out["md5"] = info.md5;
  return out;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// For "<link>u</link>" the name ends at 5, where ">" is also found, the closing tag starts at 7,
// and the content is the one character at 6.
std::optional<FoundTag> find_tag(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t after_name = start + open.size();
  const std::size_t close = text.find('>', after_name);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string closing = "</" + std::string(name) + ">";
  const std::size_t end = text.find(closing, close + 1);
  if (end == std::string_view::npos) return std::nullopt;

  FoundTag tag;
  std::string attributes = trim(text.substr(after_name, close - after_name));
  if (!attributes.empty()) tag.attributes = std::move(attributes);
  tag.content = std::string(text.substr(close + 1, end - close - 1));
  return tag;
}

std::optional<std::string> get_attr_value(std::string_view attributes, std::string_view name) {
  const std::string key = std::string(name) + "=";
  const std::size_t at = attributes.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  // With critical="1" the key takes 9 characters, so the quote is at 9, its partner at 11, and the
  // value is the one character at 10. The value must end with the same quote character that opened
  // it.
  const std::size_t quote_at = at + key.size();
  if (quote_at >= attributes.size()) return std::nullopt;
  const char quote = attributes[quote_at];
  if (quote != '"' && quote != '\'') return std::nullopt;
  const std::size_t end = attributes.find(quote, quote_at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(attributes.substr(quote_at + 1, end - quote_at - 1));
}

std::optional<UpdateInfo> parse_update_xml(std::string_view text) {
  std::string statement;
  std::string statement_signature;
  // An update element that is absent or has no attributes does not end the parse; the statement
  // just stays empty, and verify_statement later reports such an offer as unsigned.
  if (auto update = find_tag(text, "update"); update && update->attributes) {
    // A missing error attribute or "0" lets the parse go on; any other value, even an empty one,
    // means no offer.
    if (auto error = get_attr_value(*update->attributes, "error"); error && trim(*error) != "0") {
      return std::nullopt;
    }
    // Neither name ends another attribute's name ("signature=" would be found inside
    // "statement-signature="), so each lookup finds its own attribute.
    if (auto text = get_attr_value(*update->attributes, "statement")) statement = trim(*text);
    if (auto signed_by = get_attr_value(*update->attributes, "statement-sig"))
      statement_signature = trim(*signed_by);
  }

  auto version = find_tag(text, "version");
  if (!version) return std::nullopt;
  UpdateInfo info;
  info.version = trim(version->content);
  if (info.version.empty()) return std::nullopt;
  if (version->attributes) {
    if (auto critical = get_attr_value(*version->attributes, "critical")) {
      // Compared untrimmed: "1" or "true" in any letter case sets the flag, everything else leaves
      // it false.
      info.critical = *critical == "1" || is_true_word(*critical);
    }
  }

  auto link = find_tag(text, "link");
  if (!link) return std::nullopt;
  info.link = trim(link->content);
  auto md5 = find_tag(text, "md5");
  if (!md5) return std::nullopt;
  info.md5 = trim(md5->content);
  if (info.link.empty() || info.md5.empty()) return std::nullopt;
  info.statement = std::move(statement);
  info.statement_signature = std::move(statement_signature);
  return info;
}

const char* platform_word() { return kPlatformWord; }

std::string manifest_url(const std::string& update_base) {
  return update_base + "current_version_" + kPlatformWord;
}

}  // namespace ravo::updater
