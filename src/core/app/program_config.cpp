/*
 * Fills the program's settings record from the environment, with a built-in default for each
 * variable. All fields but the request timeout go through one lookup helper, and the values are
 * stored as given, without a check of their form.
 */
#include "app/program_config.h"

#include <cstdlib>

// The build's update key (the RAVO_UPDATE_PUBLIC_KEY cache setting); empty: none.
#ifndef RAVO_UPDATE_PUBLIC_KEY
#define RAVO_UPDATE_PUBLIC_KEY ""
#endif

namespace ravo {
namespace {

// An empty variable counts as unset: RAVO_API_BASE= gives the default address, so a field with a
// non-empty default cannot be blanked from the environment.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

}  // namespace

ProgramConfig ProgramConfig::from_environment() {
  // The defaults point at the local development service (tools/devserver).
  ProgramConfig config;
  config.api_base = env_or("RAVO_API_BASE", "http://127.0.0.1:8765");
  config.web_base = env_or("RAVO_WEB_BASE", "http://127.0.0.1:8765");
  config.client_id = env_or("RAVO_CLIENT_ID", "ravo-desktop");
  config.client_secret = env_or("RAVO_CLIENT_SECRET", "ravo-desktop-secret");
  config.help_base = env_or("RAVO_HELP_BASE", "http://127.0.0.1:8765");
  config.update_base = env_or("RAVO_UPDATE_BASE", "http://127.0.0.1:8765/beta/");
  config.ffmpeg_url = env_or("RAVO_FFMPEG_URL", "http://127.0.0.1:8765/ffmpeg/ffmpeg.zip");
  config.ffmpeg_sha256 = env_or("RAVO_FFMPEG_SHA256", "");
  config.update_public_key = env_or("RAVO_UPDATE_PUBLIC_KEY", RAVO_UPDATE_PUBLIC_KEY);
  config.ca_file = env_or("RAVO_CA_FILE", "");
  return config;
}

}  // namespace ravo
