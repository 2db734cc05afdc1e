// The update manifest: a small XML document read by a tolerant text scan (not an XML parser),
// and the record of the update it offers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dispatch/json.h"

namespace ravo::updater {

struct UpdateInfo {
  std::string version;
  bool critical = false;
  std::string link;
  std::string md5;
  // The publisher's signed statement of this offer (see updater/signature.h), from the `update`
  // element's attributes `statement` (Base64 of the statement's text) and `statement-sig`
  // (Base64 of its Ed25519 signature); trimmed, empty when the manifest has none. The older
  // `signature` attribute, over the archive's bytes alone, is left for older versions to read
  // and not trusted here. Not part of the record's JSON form.
  std::string statement;
  std::string statement_signature;

  bool operator==(const UpdateInfo&) const = default;
};

Json to_json(const UpdateInfo& info);

struct FoundTag {
  std::string content;                    // untrimmed, between the opening and the closing tag
  std::optional<std::string> attributes;  // trimmed text after the name; none when empty
};

// The first "<name" (a longer name with the same start also matches) that has a closing
// "</name>" after it; a self-closing element counts as absent.
std::optional<FoundTag> find_tag(std::string_view text, std::string_view name);

// The value of `name="..."` or `name='...'` in an element's attribute text, untrimmed. No
// spaces are allowed around "=".
std::optional<std::string> get_attr_value(std::string_view attributes, std::string_view name);

// The offered update, or none when the manifest announces none or cannot be understood.
std::optional<UpdateInfo> parse_update_xml(std::string_view text);

// The manifest's address: the update base, "current_version_" and the platform word.
std::string manifest_url(const std::string& update_base);
// "linux" here, "mac" on macOS: the manifest's name and the platform a statement is signed for.
const char* platform_word();

// ASCII white space trimmed from both ends.
std::string trim(std::string_view text);

}  // namespace ravo::updater
