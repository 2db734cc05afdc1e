// RavoClient: the cloud service's client for one command. It signs in with the password
// grant, reads the account, and uploads a file in two requests (metadata, then content).
// Transport failures, refused statuses and undecodable bodies stay apart as ClientError kinds;
// only the message texts join them, in the words pages show.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "api/http_client.h"
#include "api/responses.h"
#include "app/program_config.h"

namespace ravo {

struct ClientError {
  enum class Kind {
    transport,  // nothing usable came back: connection, TLS, protocol
    timeout,    // the request's time limit ran out
    status,     // the service answered outside 200-299
    decoding,   // a success answer whose body is not what was expected
    file,       // the local file could not be read
  };
  Kind kind;
  std::string message;
};

class RavoClient {
 public:
  static constexpr const char* kUserAgent = "Ravo/1.0";

  // Takes the service addresses, the client credentials, the extra CA bundle and the
  // per-request time limit from `program`.
  explicit RavoClient(const ProgramConfig& program) : RavoClient(program, program.service_request_timeout) {}
  // `timeout` limits each request as a whole, transfer included.
  RavoClient(const ProgramConfig& program, std::chrono::milliseconds timeout);

  // "Basic " + Base64 of "<client id>:<client secret>". Carries the secret: never log it.
  std::string get_basic_auth() const;

  std::expected<TokenResponse, ClientError> login(const std::string& email,
                                                  const std::string& password) const;
  std::expected<UserInfo, ClientError> get_user_info(const std::string& token) const;
  // Returns the file's public link.
  std::expected<std::string, ClientError> upload_file(const std::string& token,
                                                      const std::filesystem::path& path) const;

  static std::string detect_mime_type(const std::filesystem::path& path);
  // The name announced in Content-Disposition: the path's last component, or "file" when it
  // has none or it is not valid UTF-8.
  static std::string upload_file_name(const std::filesystem::path& path);

 private:
  std::expected<http::Response, ClientError> send(const http::Request& request) const;

  std::string api_base_;
  std::string web_base_;
  std::string client_id_;
  std::string client_secret_;
  http::Client http_;
};

}  // namespace ravo
