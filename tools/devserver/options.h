// Command-line options of ravo-devserver. The client credentials default to the ones the app
// uses when RAVO_CLIENT_ID / RAVO_CLIENT_SECRET are not set.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "ffmpeg_mirror.h"
#include "update_routes.h"

namespace devserver {

struct Options {
  int port = 8765;  // 0: any free port (the chosen one is printed)
  std::filesystem::path data = "ravo-devserver-data";
  std::string client_id = "ravo-desktop";
  std::string client_secret = "ravo-desktop-secret";
  std::string email = "demo@ravo.local";
  std::string password = "ravo-demo";
  UpdateOfferOptions update;  // what the update server offers
  FfmpegMirrorOptions ffmpeg_mirror;  // what the FFmpeg mirror serves
  bool help = false;
};

std::expected<Options, std::string> parse_options(int argc, char** argv);
extern const char* const kUsage;

}  // namespace devserver
