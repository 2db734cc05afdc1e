// The update server: the manifest at "/beta/current_version_linux" (and "_mac") and the update
// archive it points at. The offer comes from the command line and can be changed while the
// server runs (POST /dev/update-offer), so a test can start the program with nothing on offer
// and put an update up later.
#pragma once

#include <httplib.h>

#include <string>

namespace devserver {

struct UpdateOfferOptions {
  std::string version;        // empty: the manifest offers nothing
  std::string critical;       // the manifest's `critical` attribute, verbatim; empty: none
  std::string payload = "RavoInstaller.pkg";  // the one file inside the generated archive
  std::string archive_file;   // serve this file as the archive instead of generating one
};

// Fails (with the reason) when the archive file cannot be read.
bool add_update_routes(httplib::Server& server, const UpdateOfferOptions& options, std::string& error);

}  // namespace devserver
