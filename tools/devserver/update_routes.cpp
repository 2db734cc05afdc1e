#include "update_routes.h"

#include <openssl/evp.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "crypto.h"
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
    while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

class UpdateOffer {
 public:
  struct Current {
    std::string version;
    std::string critical;
    std::string archive_name;
    std::string archive;
    std::string md5;
  };

  // `archive` empty: one is generated around a file named `payload`.
  void set(const std::string& version, const std::string& critical, const std::string& payload,
           std::string archive) {
    Current next{version, critical, "", std::move(archive), ""};
    if (!version.empty()) {
      if (next.archive.empty()) next.archive = build_archive(payload, "Ravo " + version + " installer\n");
      next.md5 = md5_hex(next.archive);
      next.archive_name = "update-" + percent_encode(version) + ".zip";
    }
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }
  Current get() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  Current current_;
};

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string manifest(const UpdateOffer::Current& offer, const std::string& base) {
  if (offer.version.empty()) return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update error=\"1\"></update>\n";
  std::string version_tag = "<version";
  if (!offer.critical.empty()) version_tag += " critical=\"" + xml_escape(offer.critical) + "\"";
  version_tag += ">";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update error=\"0\">\n  " + version_tag +
         xml_escape(offer.version) + "</version>\n  <link>" + base + "/beta/" + offer.archive_name +
         "</link>\n  <md5>" + offer.md5 + "</md5>\n</update>\n";
}

}  // namespace

bool add_update_routes(httplib::Server& server, const UpdateOfferOptions& options, std::string& error) {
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
  auto offer = std::make_shared<UpdateOffer>();
  offer->set(options.version, options.critical, options.payload, std::move(archive));

  for (const char* platform : {"linux", "mac"}) {
    server.Get(std::string("/beta/current_version_") + platform,
               [offer](const httplib::Request& request, httplib::Response& response) {
                 response.set_content(manifest(offer->get(), public_base(request)), "application/xml");
               });
  }
  server.Get(R"(/beta/(update-[^/]+\.zip))", [offer](const httplib::Request& request, httplib::Response& response) {
    const auto current = offer->get();
    if (current.version.empty() || request.matches[1] != current.archive_name) {
      response.status = 404;
      response.set_content("no such update", "text/plain");
      return;
    }
    response.set_content(current.archive, "application/zip");
  });
  // {"version": "5.0.2", "critical": "1", "payload": "RavoInstaller.pkg"}; an empty or absent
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
    offer->set(text("version", ""), text("critical", ""), text("payload", "RavoInstaller.pkg"), "");
    response.set_content(manifest(offer->get(), public_base(request)), "application/xml");
  });
  return true;
}

}  // namespace devserver
