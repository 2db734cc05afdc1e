// The update server: the manifest at "/beta/current_version_linux" (and "_mac") and the update
// archive it points at, signed with the server's key. The offer comes from the command line and
// can be changed while the server runs (POST /dev/update-offer), so a test can start the
// program with nothing on offer and put an update up later. The same offer, spoiled, is served
// under "/unsigned/beta/", "/tampered/beta/", "/older/beta/" and "/replayed/beta/" (see
// update_routes.cpp).
#pragma once

#include <httplib.h>

#include <string>

#include "crypto.h"

namespace devserver {

inline constexpr const char* kDefaultPayload = "RavoInstaller.AppImage";
// What "/older/beta/" offers, marked critical: older than every release.
inline constexpr const char* kOlderVersion = "1.0";
// What "/replayed/beta/" claims that older archive to be.
inline constexpr const char* kReplayedVersion = "99.0";

struct UpdateOfferOptions {
  std::string version;                    // empty: the manifest offers nothing
  std::string critical;                   // the manifest's `critical` attribute, verbatim; empty: none
  std::string payload = kDefaultPayload;  // the one file inside the generated archive
  std::string archive_file;               // serve this file as the archive instead of generating one
  std::string signing_key;                // PEM file of the Ed25519 signing key; empty: a new key each start
};

// Fails (with the reason) when the archive file cannot be read.
bool add_update_routes(httplib::Server& server, const UpdateOfferOptions& options, const SigningKey& key,
                       std::string& error);

}  // namespace devserver
