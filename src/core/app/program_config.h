// Settings of the program itself (service addresses and client credentials), read once at
// start from RAVO_* environment variables with built-in defaults. Not the user's settings.
#pragma once

#include <chrono>
#include <string>

namespace ravo {

struct ProgramConfig {
  std::string api_base;         // RAVO_API_BASE: the cloud service's API
  std::string web_base;         // RAVO_WEB_BASE: the service's web site (history login, account)
  std::string client_id;        // RAVO_CLIENT_ID
  std::string client_secret;    // RAVO_CLIENT_SECRET: never logged or shown
  std::string help_base;        // RAVO_HELP_BASE: the informational site whose "/help" page is opened
  std::string update_base;      // RAVO_UPDATE_BASE: ends in "/beta/"
  std::string ffmpeg_url;       // RAVO_FFMPEG_URL
  std::string ffmpeg_sha256;    // RAVO_FFMPEG_SHA256
  std::string update_public_key;  // RAVO_UPDATE_PUBLIC_KEY: Base64 of the publisher's Ed25519 key (build default)
  std::string ca_file;          // RAVO_CA_FILE: extra CA bundle the HTTP client trusts (empty: system CAs)
  // Limit of each request to the cloud service, transfer included; fixed, tests shorten it.
  std::chrono::milliseconds service_request_timeout{60'000};

  static ProgramConfig from_environment();
};

}  // namespace ravo
