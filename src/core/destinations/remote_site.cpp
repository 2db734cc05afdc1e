#include "destinations/remote_site.h"

#include <cctype>
#include <charconv>

#include "api/encoding.h"

namespace ravo {
namespace {

std::string text_key(const Json& keys, const char* name) {
  auto it = keys.find(name);
  if (it == keys.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool bool_key(const Json& keys, const char* name) {
  auto it = keys.find(name);
  return it != keys.end() && it->is_boolean() && it->get<bool>();
}

// The form sends a number, an older one may have kept a string.
std::expected<std::uint16_t, std::string> port_key(const Json& keys, std::uint16_t fallback) {
  auto it = keys.find("ftp_port");
  if (it == keys.end() || it->is_null()) return fallback;
  std::int64_t value = 0;
  if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else if (it->is_string()) {
    const std::string text = it->get<std::string>();
    if (text.empty()) return fallback;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
      return std::unexpected("Invalid port: " + text);
  } else {
    return std::unexpected(std::string("Invalid port: ") + it->dump());
  }
  if (value == 0) return fallback;
  if (value < 0 || value > 65535) return std::unexpected("Invalid port: " + std::to_string(value));
  return static_cast<std::uint16_t>(value);
}

// "/a//b/" → {"a", "b"}, each encoded, joined with "/" and closed by one.
std::string encoded_folder(const std::string& path) {
  std::string out = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out += encoding::percent_encode(path.substr(start, end - start)) + "/";
    start = end + 1;
  }
  return out;
}

}  // namespace

std::expected<RemoteSite, std::string> RemoteSite::from_settings(const AppSettings& settings,
                                                                 RemoteProtocol protocol) {
  const Json& keys = settings.ui_keys;
  const char* label = protocol == RemoteProtocol::ftp ? "FTP" : "SFTP";
  RemoteSite site;
  site.protocol = protocol;
  site.host = text_key(keys, "ftp_host");
  // Blanks around a pasted host name are never part of it.
  while (!site.host.empty() && std::isspace(static_cast<unsigned char>(site.host.back())))
    site.host.pop_back();
  while (!site.host.empty() && std::isspace(static_cast<unsigned char>(site.host.front())))
    site.host.erase(0, 1);
  if (site.host.empty()) return std::unexpected(std::string(label) + " server is not set");
  if (site.host.find_first_of("/@?# \t\r\n") != std::string::npos) {
    return std::unexpected(std::string(label) + " server is not a host name: " + site.host);
  }
  auto port = port_key(keys, protocol == RemoteProtocol::ftp ? 21 : 22);
  if (!port) return std::unexpected(port.error());
  site.port = *port;
  site.username = text_key(keys, "ftp_username");
  site.password = text_key(keys, "ftp_password");
  site.path = text_key(keys, "ftp_path");
  site.public_url = text_key(keys, "ftp_public_url");
  site.require_tls = bool_key(keys, "ftp_require_tls");
  return site;
}

std::string RemoteSite::folder_path() const {
  std::string out = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out += path.substr(start, end - start) + "/";
    start = end + 1;
  }
  return out;
}

std::string RemoteSite::root_url() const {
  const std::string scheme = protocol == RemoteProtocol::ftp ? "ftp://" : "sftp://";
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + shown_host + ":" + std::to_string(port) + "/";
}

std::string RemoteSite::folder_url() const { return root_url() + encoded_folder(path).substr(1); }

std::string RemoteSite::file_url(const std::string& name) const {
  return folder_url() + encoding::percent_encode(name);
}

std::string RemoteSite::link_for(const std::string& name) const {
  if (public_url.empty()) return file_url(name);
  return public_url.ends_with('/') ? public_url + encoding::percent_encode(name)
                                   : public_url + "/" + encoding::percent_encode(name);
}

}  // namespace ravo
