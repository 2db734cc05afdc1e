/*
 * Serves a small OAuth-protected file API over cpp-httplib, with all lasting state in the Store
 * passed to each handler. A client trades a username and password for a bearer token, creates a
 * file entry from JSON metadata, then sends the bytes to the upload route under the returned id.
 * After that the content can be fetched through its link, which asks for no token. Handlers answer
 * failures themselves and return early, so a step runs only if the checks before it passed.
 */
#include "cloud_routes.h"

#include <fstream>
#include <memory>

#include "crypto.h"
#include "html.h"
#include "http_util.h"

namespace devserver {
namespace {

// Splits the decoded credentials at the first colon, so a secret may contain colons but an id may
// not: "app:a:b" gives id "app" and secret "a:b". A missing header, bad base64 or absent colon
// counts as a failed login.
bool client_authenticated(const httplib::Request& request, const Options& options) {
  const std::string header = request.get_header_value("Authorization");
  if (!header.starts_with("Basic ")) return false;
  auto decoded = base64_decode(header.substr(6));
  if (!decoded) return false;
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  // Both comparisons are stored before being combined, so a wrong id does not skip the check of
  // the secret.
  const bool id_ok = same_secret(decoded->substr(0, colon), options.client_id);
  const bool secret_ok = same_secret(decoded->substr(colon + 1), options.client_secret);
  return id_ok && secret_ok;
}

// A form field from a multipart or a url-encoded body.
std::string form_field(const httplib::Request& request, const std::string& name) {
  // Multipart fields are kept apart from url-encoded ones. A field absent from both comes back as
  // an empty string, which is why token() tests for empty values.
  if (request.has_file(name)) return request.get_file_value(name).content;
  return request.get_param_value(name);
}

// A missing header, another scheme and a token the store does not know all yield nullopt, which
// callers turn into refuse_token().
std::optional<Account> bearer_account(const httplib::Request& request, const Store& store) {
  const std::string header = request.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return std::nullopt;
  return store.account_for_token(header.substr(7));
}

void refuse_token(httplib::Response& response) {
  // The request body may still be on its way; this connection carries nothing more.
  response.set_header("Connection", "close");
  response.set_header("WWW-Authenticate", "Bearer realm=\"ravo\", error=\"invalid_token\"");
  reply_json(response, 401,
             {{"error", "invalid_token"}, {"error_description", "The access token is not valid."}});
}

// The name from Content-Disposition. cpp-httplib hands header values over percent-decoded,
// so the extended form needs no further decoding here.
std::string announced_name(const std::string& disposition) {
  static const std::string kExtended = "filename*=UTF-8''";
  // The extended form wins wherever it stands: with both filename="a.txt" and
  // filename*=UTF-8''b.txt the result is b.txt. An empty name falls through to the plain form,
  // then to "file".
  if (auto at = disposition.find(kExtended); at != std::string::npos) {
    std::string name = disposition.substr(at + kExtended.size());
    if (auto end = name.find(';'); end != std::string::npos) name.resize(end);
    if (!name.empty()) return name;
  }
  static const std::string kPlain = "filename=\"";
  if (auto at = disposition.find(kPlain); at != std::string::npos) {
    std::string name = disposition.substr(at + kPlain.size());
    if (auto end = name.find('"'); end != std::string::npos) name.resize(end);
    if (!name.empty()) return name;
  }
  return "file";
}

// The client is checked before the user, so sign_in() is not reached with bad client credentials.
// Only client failure answers 401; faults in the form or the user's credentials answer 400.
void token(const httplib::Request& request, httplib::Response& response, Store& store,
           const Options& options) {
  if (!client_authenticated(request, options)) {
    response.set_header("WWW-Authenticate", "Basic realm=\"ravo\"");
    reply_json(response, 401,
               {{"error", "invalid_client"}, {"error_description", "Client authentication failed."}});
    return;
  }
  if (form_field(request, "grant_type") != "password") {
    reply_json(response, 400, {{"error", "unsupported_grant_type"}});
    return;
  }
  const std::string username = form_field(request, "username");
  const std::string password = form_field(request, "password");
  if (username.empty() || password.empty()) {
    reply_json(response, 400,
               {{"error", "invalid_request"}, {"error_description", "Missing username or password."}});
    return;
  }
  auto issued = store.sign_in(username, password);
  if (!issued) {
    reply_json(response, 400,
               {{"error", "invalid_grant"}, {"error_description", "Invalid credentials given."}});
    return;
  }
  // The announced lifetime is in seconds: 365 * 86400 = 31536000.
  reply_json(
      response, 200,
      {{"access_token", *issued}, {"token_type", "Bearer"}, {"expires_in", 31536000}, {"scope", "drive"}});
}

void about(const httplib::Request& request, httplib::Response& response, const Store& store) {
  auto account = bearer_account(request, store);
  if (!account) return refuse_token(response);
  Json body = {
      {"kind", "drive#about"},
      {"user",
       {{"displayName", account->display_name},
        {"emailAddress", account->email},
        {"picture", {{"url", public_base(request) + "/avatar.svg"}}}}},
      {"plan", account->plan},
      {"quotaBytesTotal", account->quota_total},
      {"quotaBytesUsed", store.used_bytes(account->email)},
      {"paidExpired", nullptr},
  };
  reply_json(response, 200, body);
}

// Common part of the create and metadata replies. Both paths must stay in step with the patterns
// registered in add_cloud_routes().
Json file_document(const StoredFile& file, const std::string& base) {
  return {{"id", file.id},
          {"alternateLink", base + "/link/" + file.id},
          {"selfLink", base + "/drive/v1/files/" + file.id},
          {"mimeType", file.mime}};
}

// Makes only the entry; the content arrives later through upload_content() under the id returned
// here.
void create_file(const httplib::Request& request, httplib::Response& response, Store& store,
                 const httplib::ContentReader& reader) {
  std::string body;
  // Reading stops once the body passes 64 KiB. The chunk that crosses the limit is still appended,
  // and an object cut before its closing brace fails to parse below and gets a 400.
  reader([&](const char* data, std::size_t size) {
    body.append(data, size);
    return body.size() <= 64 * 1024;
  });
  auto account = bearer_account(request, store);
  if (!account) return refuse_token(response);
  // With exceptions switched off, malformed input gives a discarded value instead of throwing.
  Json metadata = Json::parse(body, nullptr, false);
  if (metadata.is_discarded() || !metadata.is_object()) {
    reply_json(response, 400,
               {{"error", "invalid_request"}, {"error_description", "Expected a JSON object."}});
    return;
  }
  std::string mime = "application/octet-stream";
  if (auto found = metadata.find("mimeType"); found != metadata.end() && found->is_string()) mime = *found;
  const StoredFile file = store.create_file(account->email, mime);
  reply_json(response, 200, file_document(file, public_base(request)));
}

// Token, ownership and body type are checked before the reader is called, so a refused upload is
// not read or written to disk. The early replies close the connection because unread body bytes
// would otherwise be taken for the next request.
void upload_content(const httplib::Request& request, httplib::Response& response, Store& store,
                    const httplib::ContentReader& reader) {
  auto account = bearer_account(request, store);
  if (!account) return refuse_token(response);
  const std::string id = request.matches[1];
  auto file = store.find_file(id);
  // A file of another account gets the same answer as a missing one, so the reply does not reveal
  // which ids exist.
  if (!file || file->owner != account->email) {
    response.set_header("Connection", "close");
    reply_json(response, 404, {{"error", "notFound"}, {"error_description", "No such file entry."}});
    return;
  }
  if (request.is_multipart_form_data()) {
    response.set_header("Connection", "close");
    reply_json(response, 400,
               {{"error", "invalid_request"}, {"error_description", "Send the bytes as they are."}});
    return;
  }
  std::uint64_t size = 0;
  // Set inside the block and read after it. The block's end closes the stream, so the file is no
  // longer open here when complete_file() runs.
  bool written = false;
  {
    // Streamed to disk chunk by chunk: uploads may be far larger than memory.
    std::ofstream out(store.partial_path(id), std::ios::binary | std::ios::trunc);
    const bool received = reader([&](const char* data, std::size_t length) {
      out.write(data, static_cast<std::streamsize>(length));
      size += length;
      // A failed write, such as on a full disk, stops the transfer early.
      return static_cast<bool>(out);
    });
    // Buffered bytes may fail only when flushed, so the stream is tested after this.
    out.flush();
    written = received && static_cast<bool>(out);
  }
  // The entry is not completed on failure. A retry starts from an empty partial file, since it is
  // opened with trunc.
  if (!written) {
    reply_json(response, 500,
               {{"error", "internalError"}, {"error_description", "Could not store the content."}});
    return;
  }
  if (auto done =
          store.complete_file(id, announced_name(request.get_header_value("Content-Disposition")), size);
      !done) {
    reply_json(response, 500, {{"error", "internalError"}, {"error_description", done.error()}});
    return;
  }
  reply_json(response, 200, {{"id", id}});
}

void file_metadata(const httplib::Request& request, httplib::Response& response, const Store& store) {
  auto account = bearer_account(request, store);
  if (!account) return refuse_token(response);
  auto file = store.find_file(request.matches[1]);
  if (!file || file->owner != account->email) {
    reply_json(response, 404, {{"error", "notFound"}});
    return;
  }
  Json body = file_document(*file, public_base(request));
  body["title"] = file->name;
  body["fileSize"] = file->size;
  reply_json(response, 200, body);
}

// Unknown ids, unfinished uploads and content missing on disk share one 404 page.
void serve_link(const httplib::Request& request, httplib::Response& response, const Store& store) {
  auto file = store.find_file(request.matches[1]);
  std::error_code error;
  const auto path = store.content_path(request.matches[1]);
  // The error_code overload reports a missing file through error instead of throwing. It stays
  // clear when the size is not queried, so the next test must check file and complete too.
  const auto size = file && file->complete ? std::filesystem::file_size(path, error) : 0;
  if (!file || !file->complete || error) {
    reply_html(response, 404, page("Файл не найден", "<p>По этой ссылке ничего нет.</p>"));
    return;
  }
  response.set_header("Content-Disposition", "inline; filename*=UTF-8''" + percent_encode(file->name));
  // The provider runs after this function has returned and must be copyable, so the stream is held
  // by a shared pointer that the lambda keeps alive.
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  response.set_content_provider(static_cast<std::size_t>(size), file->mime,
                                [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  char buffer[64 * 1024];
                                  // An earlier short read leaves fail bits set, and seekg() would
                                  // then do nothing.
                                  in->clear();
                                  in->seekg(static_cast<std::streamoff>(offset));
                                  // Sends at most 64 KiB per call, and the library calls again for
                                  // the rest: 150000 bytes go out as 65536, 65536 and 18928.
                                  in->read(buffer,
                                           static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                                  const auto got = in->gcount();
                                  // Nothing could be read although bytes are still owed, so the
                                  // response is aborted.
                                  if (got <= 0) return false;
                                  sink.write(buffer, static_cast<std::size_t>(got));
                                  return true;
                                });
}

}  // namespace

// The lambdas hold store and options by reference, so both must outlive the server. Handlers run
// on the library's worker threads, so calls into the store may overlap.
void add_cloud_routes(httplib::Server& server, Store& store, const Options& options) {
  server.Post("/oauth2/token",
              [&store, &options](const httplib::Request& request, httplib::Response& response) {
                token(request, response, store, options);
              });
  server.Get("/drive/v1/about", [&store](const httplib::Request& request, httplib::Response& response) {
    about(request, response, store);
  });
  // Taking a ContentReader leaves the body unread until the handler asks for it.
  server.Post("/drive/v1/files", [&store](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& reader) {
    create_file(request, response, store, reader);
  });
  // The pattern admits exactly 32 lowercase hex digits, so other ids never reach the handler; the
  // group becomes matches[1].
  server.Get(R"(/drive/v1/files/([0-9a-f]{32}))",
             [&store](const httplib::Request& request, httplib::Response& response) {
               file_metadata(request, response, store);
             });
  server.Put(
      R"(/upload/drive/v1/files/([0-9a-f]{32}))",
      [&store](const httplib::Request& request, httplib::Response& response,
               const httplib::ContentReader& reader) { upload_content(request, response, store, reader); });
  server.Get(R"(/link/([0-9a-f]{32}))",
             [&store](const httplib::Request& request, httplib::Response& response) {
               serve_link(request, response, store);
             });
}

}  // namespace devserver
