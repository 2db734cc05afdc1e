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
  // The `update` element's `signature` attribute: Base64 of the archive's Ed25519 signature
  // (trimmed; empty when the manifest has none). Not part of the record's JSON form.
  std::string signature;

  bool operator==(const UpdateInfo&) const = default;
};

Json to_json(const UpdateInfo& info);

struct FoundTag {
  std::string content;                   // untrimmed, between the opening and the closing tag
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

// ASCII white space trimmed from both ends.
std::string trim(std::string_view text);

}  // namespace ravo::updater
