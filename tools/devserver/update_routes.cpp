#include "update_routes.h"

#include <openssl/evp.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "crypto.h"
#include "html.h"
#include "http_util.h"

namespace devserver {
namespace {

// A ZIP archive holding one file, built in memory.
std::string build_archive(const std::string& entry_name, const std::string& content) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return {};
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return {};
  }
  zip_source_keep(buffer);
  zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (data == nullptr || zip_file_add(archive, entry_name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(data);
    zip_discard(archive);
    zip_source_free(buffer);
    return {};
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(buffer);
    return {};
  }
  std::string bytes;
  if (zip_source_open(buffer) == 0) {
    char chunk[65536];
    zip_int64_t got;
    while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
      bytes.append(chunk, static_cast<std::size_t>(got));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

// The offer as each road serves it. The main road signs the statement "ravo-update\nversion=…
// \nplatform=…\nsha256=…" of its version, the manifest's platform and the archive's SHA-256
// with the server's key (and, for older versions of the program, the archive's bytes alone);
// the others exist so that tests can watch the app refuse them: "/unsigned" has no signature,
// "/tampered" serves other bytes (with their own MD5, so only the signature catches them) under
// the genuine archive's statement, "/older" offers a properly signed critical update older
// than any release, "/replayed" offers that old archive, with its genuine statement, as
// version "99.0".
struct Variant {
  std::string version;
  std::string critical;
  std::string archive_name;
  std::string archive;
  std::string md5;
  std::string signature;  // over the archive's bytes; empty: the manifest carries none
  // What the signed statement says; no statement when `signed_version` is empty.
  std::string signed_version;
  std::string signed_sha256;
};

std::string build_installer_archive(const std::string& payload, const std::string& version,
                                    const char* note = "") {
  return build_archive(payload, "Ravo " + version + " installer" + note + "\n");
}

class UpdateOffer {
 public:
  explicit UpdateOffer(SigningKey key) : key_(std::move(key)) {}

  // `archive` empty: one is generated around a file named `payload`.
  void set(const std::string& version, const std::string& critical, const std::string& payload,
           std::string archive) {
    std::map<std::string, Variant> next;
    if (!version.empty()) {
      const bool generated = archive.empty();
      if (generated) archive = build_installer_archive(payload, version);
      const std::string name = "update-" + percent_encode(version) + ".zip";
      Variant genuine{version, critical,           name, archive, md5_hex(archive), key_.sign_base64(archive),
                      version, sha256_hex(archive)};
      Variant unsigned_offer = genuine;
      unsigned_offer.signature.clear();
      unsigned_offer.signed_version.clear();
      Variant tampered = genuine;
      if (generated) {
        tampered.archive = build_installer_archive(payload, version, ", altered");
      } else if (!tampered.archive.empty()) {
        tampered.archive[tampered.archive.size() / 2] ^= 0x01;
      }
      tampered.md5 = md5_hex(tampered.archive);
      const std::string old_archive = build_installer_archive(payload, kOlderVersion);
      Variant older{kOlderVersion,
                    "1",
                    "update-" + std::string(kOlderVersion) + ".zip",
                    old_archive,
                    md5_hex(old_archive),
                    key_.sign_base64(old_archive),
                    kOlderVersion,
                    sha256_hex(old_archive)};
      Variant replayed = older;
      replayed.version = kReplayedVersion;
      replayed.critical.clear();
      next = {{"", genuine},
              {"/unsigned", unsigned_offer},
              {"/tampered", tampered},
              {"/older", older},
              {"/replayed", replayed}};
    }
    std::lock_guard lock(mutex_);
    variants_ = std::move(next);
  }
  // The statement's attributes of `offer` for `platform`; empty when it carries none.
  std::string statement_attributes(const Variant& offer, const std::string& platform) const {
    if (offer.signed_version.empty()) return {};
    const std::string statement = "ravo-update\nversion=" + offer.signed_version + "\nplatform=" + platform +
                                  "\nsha256=" + offer.signed_sha256;
    return " statement=\"" + base64_encode(statement) + "\" statement-sig=\"" + key_.sign_base64(statement) +
           "\"";
  }
  // The offer on the road `prefix`; none when nothing is on offer.
  std::optional<Variant> get(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    auto found = variants_.find(prefix);
    if (found == variants_.end()) return std::nullopt;
    return found->second;
  }

 private:
  const SigningKey key_;
  mutable std::mutex mutex_;
  std::map<std::string, Variant> variants_;
};

std::string manifest(const UpdateOffer& offers, const std::string& base, const std::string& prefix,
                     const std::string& platform) {
  const std::optional<Variant> offer = offers.get(prefix);
  if (!offer) return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update error=\"1\"></update>\n";
  std::string version_tag = "<version";
  if (!offer->critical.empty()) version_tag += " critical=\"" + escape_html(offer->critical) + "\"";
  version_tag += ">";
  std::string update_tag = "<update error=\"0\"";
  // `signature` first: older versions take the first "signature=" in the tag.
  if (!offer->signature.empty()) update_tag += " signature=\"" + offer->signature + "\"";
  update_tag += offers.statement_attributes(*offer, platform) + ">";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + update_tag + "\n  " + version_tag +
         escape_html(offer->version) + "</version>\n  <link>" + base + prefix + "/beta/" +
         offer->archive_name + "</link>\n  <md5>" + offer->md5 + "</md5>\n</update>\n";
}

}  // namespace

bool add_update_routes(httplib::Server& server, const UpdateOfferOptions& options, const SigningKey& key,
                       std::string& error) {
  std::string archive;
  if (!options.archive_file.empty()) {
    std::ifstream in(options.archive_file, std::ios::binary);
    if (!in) {
      error = "cannot read the update archive " + options.archive_file;
      return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    archive = bytes.str();
  }
  auto offer = std::make_shared<UpdateOffer>(key);
  offer->set(options.version, options.critical, options.payload, std::move(archive));

  server.Get(R"(((?:/unsigned|/tampered|/older|/replayed)?)/beta/current_version_(linux|mac))",
             [offer](const httplib::Request& request, httplib::Response& response) {
               const std::string prefix = request.matches[1];
               response.set_content(manifest(*offer, public_base(request), prefix, request.matches[2]),
                                    "application/xml");
             });
  server.Get(R"(((?:/unsigned|/tampered|/older|/replayed)?)/beta/(update-[^/]+\.zip))",
             [offer](const httplib::Request& request, httplib::Response& response) {
               const auto current = offer->get(request.matches[1]);
               if (!current || request.matches[2] != current->archive_name) {
                 response.status = 404;
                 response.set_content("no such update", "text/plain");
                 return;
               }
               response.set_content(current->archive, "application/zip");
             });
  // {"version": "5.0.2", "critical": "1", "payload": "Ravo-5.0.2.AppImage"}; an empty or absent
  // version withdraws the offer. Answers the new manifest.
  server.Post("/dev/update-offer", [offer](const httplib::Request& request, httplib::Response& response) {
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
      reply_json(response, 400, {{"error", "expected a JSON object"}});
      return;
    }
    auto text = [&body](const char* key, const std::string& fallback) {
      auto found = body.find(key);
      return found != body.end() && found->is_string() ? found->get<std::string>() : fallback;
    };
    offer->set(text("version", ""), text("critical", ""), text("payload", kDefaultPayload), "");
    response.set_content(manifest(*offer, public_base(request), "", "linux"), "application/xml");
  });
  return true;
}

}  // namespace devserver
