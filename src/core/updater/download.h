// Downloading the offered update archive and verifying it against the manifest's MD5 (the
// transfer) and the publisher's signed statement (the origin, the version and the platform).
//
// One download at a time in the whole process: the background updater and the commands queue
// for it, and whoever comes second finds the archive already there instead of fetching it
// again. The body goes to a temporary file beside "update.zip", is checked, and only then is
// renamed into place, so a failed or interrupted download never leaves a wrong "update.zip".
// The offer's signed statement is kept beside it as "update.zip.sig" for the check before
// installing.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "updater/manifest.h"

namespace ravo::updater {

struct DownloadSettings {
  // The download fails when no byte arrives for this long; it has no limit while data flows.
  std::chrono::seconds stall_limit{30};
  std::string ca_file;
  std::string public_key;  // Base64 of the publisher's Ed25519 key; empty: nothing is accepted
};

enum class DownloadOutcome {
  downloaded,       // fetched, verified and put in place now
  already_present,  // the archive at the path already held this update (another download's)
};

// Refuses, with one of the errors of updater/signature.h (the user reads `signature_message`
// in the chosen language instead), an offer without a key or a signed statement, with a bad
// signature, or signed for another version or platform (logged with the reason; nothing is
// fetched), and an archive whose SHA-256 is not the signed one (nothing is kept). Fails with
// "MD5 mismatch: expected {}, got {}" when the body is not the offered archive, else with the
// transfer's or the file system's text; the stop token cuts a wait for another download or a
// transfer short.
std::expected<DownloadOutcome, std::string> download_update_zip(const DownloadSettings& settings,
                                                                const UpdateInfo& info,
                                                                const std::filesystem::path& archive,
                                                                std::stop_token stop = {});

}  // namespace ravo::updater
