/*
 * Turns three service operations (password login, account lookup, two-step file upload) into HTTP
 * requests, and their answers into records or a ClientError. Each operation builds a request and
 * passes it through send(), which maps transport failures, then checks the status itself, because
 * send() returns a refused answer as an ordinary response. Accepted bodies go on to the record
 * readers. No token is kept here: the caller takes it from login() and hands it to the later
 * calls.
 */
#include "api/ravo_client.h"

#include "api/encoding.h"
#include "api/file_kinds.h"
#include "api/http_status.h"
#include "app/logger.h"
#include "text/utf8.h"
#include "storage/json_file.h"

namespace ravo {
namespace {

// Looked up by name on each call; after the first call the registry returns the same logger, so
// nothing is cached here.
auto logger() { return logging::get("ravo::api::ravo"); }

// Cuts for bodies quoted in logs and messages: enough to see what went wrong, never
// half a character.
constexpr std::size_t kLoggedBodyBytes = 500;
constexpr std::size_t kQuotedBodyBytes = 200;

// The body may hold any bytes, so it passes through utf8::lossy before it joins the message.
// Callers supply only the name of the step that failed.
ClientError refused(const char* what, const http::Response& response) {
  return {ClientError::Kind::status,
          std::string(what) + ": " + http::status_text(response.status) + " - " + utf8::lossy(response.body)};
}

ClientError undecodable(const std::string& reason) {
  return {ClientError::Kind::decoding, "error decoding response body: " + reason};
}

// Parses a success body and hands it to one of the record readers.
template <class Reader>
auto decode(const http::Response& response, Reader read)
    -> std::expected<typename std::invoke_result_t<Reader, const Json&>::value_type, ClientError> {
  // A body that is not JSON and JSON of the wrong shape both end as Kind::decoding with the same
  // prefix; only the reason after it differs. The reader runs only on a document that parsed.
  auto parsed = json_file::parse(response.body);
  if (!parsed) return std::unexpected(undecodable(parsed.error()));
  auto record = read(*parsed);
  if (!record) return std::unexpected(undecodable(record.error()));
  return std::move(*record);
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

}  // namespace

RavoClient::RavoClient(const ProgramConfig& program, std::chrono::milliseconds timeout)
    : api_base_(program.api_base),
      web_base_(program.web_base),
      client_id_(program.client_id),
      client_secret_(program.client_secret),
      http_(timeout, program.ca_file) {}

std::string RavoClient::get_basic_auth() const {
  return "Basic " + encoding::base64(client_id_ + ":" + client_secret_);
}

std::string RavoClient::detect_mime_type(const std::filesystem::path& path) {
  // The qualification matters: inside the class the bare name would find this member again and
  // recurse without end.
  return ravo::detect_mime_type(path);
}

std::string RavoClient::upload_file_name(const std::filesystem::path& path) {
  // Trailing slashes must go first, because filename() of "docs/" is empty while that of "docs" is
  // "docs". The loop stops at one character, so "/" stays as it is, yields no usable component and
  // becomes "file".
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = std::filesystem::path(text).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/" || !utf8::is_valid(name)) return "file";
  return name;
}

// Success here means only that an answer arrived, whatever its status; callers must still test
// is_success before they read the body.
std::expected<http::Response, ClientError> RavoClient::send(const http::Request& request) const {
  auto response = http_.send(request);
  if (response) return std::move(*response);
  const http::Failure& failure = response.error();
  // Only a time limit and an unreadable body file get kinds of their own; the rest leave the
  // switch and become Kind::transport.
  switch (failure.kind) {
    case http::Failure::Kind::timeout:
      return std::unexpected(ClientError{ClientError::Kind::timeout, failure.message});
    case http::Failure::Kind::body_file:
      return std::unexpected(ClientError{ClientError::Kind::file, failure.message});
    case http::Failure::Kind::transport:
    case http::Failure::Kind::cancelled:  // the program is quitting; the message says so
      break;
  }
  return std::unexpected(ClientError{ClientError::Kind::transport, failure.message});
}

std::expected<TokenResponse, ClientError> RavoClient::login(const std::string& email,
                                                            const std::string& password) const {
  // Signing in goes to the web address, not the API one, and identifies the program with Basic
  // credentials while the account's email and password travel in the form body.
  http::Request request{
      .method = "POST",
      .url = web_base_ + "/oauth2/token",
      .headers = {{"Authorization", get_basic_auth()}},
      .body = http::FormBody{{{"grant_type", "password"}, {"username", email}, {"password", password}}},
  };
  auto response = send(request);
  if (!response) return std::unexpected(response.error());
  if (!http::is_success(response->status)) return std::unexpected(refused("Login failed", *response));
  return decode(*response, read_token_response);
}

std::expected<UserInfo, ClientError> RavoClient::get_user_info(const std::string& token) const {
  http::Request request{
      .method = "GET",
      .url = api_base_ + "/drive/v1/about",
      .headers = {{"Authorization", bearer(token)}, {"User-Agent", kUserAgent}},
  };
  auto response = send(request);
  if (!response) return std::unexpected(response.error());
  if (!http::is_success(response->status)) {
    return std::unexpected(refused("Failed to get user info", *response));
  }
  // One converted text serves for the log, the parser and the error quote, so all three show the
  // same content. This is why the method does not use decode(), which parses the raw body and
  // quotes none of it.
  const std::string text = utf8::lossy(response->body);
  logger()->debug("API Response: {}", utf8::cut(text, kLoggedBodyBytes));
  auto parsed = json_file::parse(text);
  // Folds a parse failure and a reader failure into one result, so the branch below reports both
  // in the same way.
  auto user = parsed ? read_user_info(*parsed) : std::unexpected(parsed.error());
  if (!user) {
    return std::unexpected(ClientError{ClientError::Kind::decoding,
                                       "JSON parse error: " + user.error() +
                                           " - Response: " + std::string(utf8::cut(text, kQuotedBodyBytes))});
  }
  return std::move(*user);
}

std::expected<std::string, ClientError> RavoClient::upload_file(const std::string& token,
                                                                const std::filesystem::path& path) const {
  // The first request announces only the MIME type. The file's name follows with the content, in
  // the Content-Disposition header.
  Json metadata = Json::object();
  metadata["mimeType"] = detect_mime_type(path);
  http::Request create{
      .method = "POST",
      .url = api_base_ + "/drive/v1/files?fields=id,alternateLink,selfLink",
      .headers = {{"Authorization", bearer(token)},
                  {"Content-Type", "application/json"},
                  {"User-Agent", kUserAgent}},
      .body = http::BytesBody{metadata.dump()},
  };
  auto created = send(create);
  if (!created) return std::unexpected(created.error());
  if (!http::is_success(created->status)) return std::unexpected(refused("Failed to init upload", *created));
  // The entry's id is needed to address the second request, so an undecodable answer ends the
  // upload before the local file is opened.
  auto entry = decode(*created, read_file_init_response);
  if (!entry) return std::unexpected(entry.error());

  // Opened only now: the entry exists already, as it would if reading had failed later.
  auto file = http::FileBody::open(path);
  if (!file) return std::unexpected(ClientError{ClientError::Kind::file, file.error()});

  // The id goes into a path; encoding it keeps a strange id from reaching another endpoint.
  const std::string id = encoding::percent_encode(entry->id);
  // The body is a pointer to the local `file`, which must therefore outlive the send below. In the
  // filename* form the value is declared as UTF-8 and percent-encoded, which is why
  // upload_file_name() replaces a name that is not valid UTF-8.
  http::Request content{
      .method = "PUT",
      .url = api_base_ + "/upload/drive/v1/files/" + id + "?fields=id",
      .headers = {{"Authorization", bearer(token)},
                  {"Content-Disposition",
                   "attachment; filename*=UTF-8''" + encoding::percent_encode(upload_file_name(path))},
                  {"User-Agent", kUserAgent}},
      .body = &*file,
  };
  auto stored = send(content);
  if (!stored) return std::unexpected(stored.error());
  if (!http::is_success(stored->status)) return std::unexpected(refused("Failed to upload file", *stored));

  // The service's own link wins. Without one, the address is built from the id that is already
  // percent-encoded, so it must not be encoded again.
  if (entry->alternate_link) return *entry->alternate_link;
  return web_base_ + "/link/" + id;
}

}  // namespace ravo
