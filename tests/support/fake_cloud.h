// An in-process stand-in for the cloud service on 127.0.0.1. A test installs a responder per
// route, starts it, points the client at base(), and afterwards reads back every request as it
// arrived: method, path, query, headers, raw body or multipart parts in order.
// Links with cpp-httplib.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/json.h"

namespace ravo::testing {

struct ReceivedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Received {
  std::string method;
  std::string path;    // without the query, percent-decoded
  std::string target;  // the request line's target as sent
  httplib::Params query;
  httplib::Headers headers;
  std::string body;                 // empty for multipart requests
  std::vector<ReceivedPart> parts;  // multipart requests only, in the order sent

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string query_value(const std::string& name) const {
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
  }
};

using Responder = std::function<void(const Received&, httplib::Response&)>;

inline void reply_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

inline void reply_text(httplib::Response& response, int status, const std::string& body,
                       const std::string& type = "text/plain") {
  response.status = status;
  response.set_content(body, type.c_str());
}

class FakeCloud {
 public:
  FakeCloud() = default;
  ~FakeCloud() { stop(); }
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Routes are fixed before start(): the server reads its table without a lock.
  void on(const std::string& method, const std::string& pattern, Responder responder) {
    if (thread_.joinable()) throw std::logic_error("FakeCloud: add routes before start()");
    auto with_body = [this, responder](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
      Received received = describe(request);
      if (request.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& part) {
              received.parts.push_back({part.name, part.filename, part.content_type, {}});
              return true;
            },
            [&](const char* data, std::size_t size) {
              received.parts.back().content.append(data, size);
              return true;
            });
      } else {
        reader([&](const char* data, std::size_t size) {
          received.body.append(data, size);
          return true;
        });
      }
      keep(received);
      responder(received, response);
    };
    auto without_body = [this, responder](const httplib::Request& request, httplib::Response& response) {
      Received received = describe(request);
      keep(received);
      responder(received, response);
    };
    if (method == "GET") {
      server_.Get(pattern, without_body);
    } else if (method == "POST") {
      server_.Post(pattern, with_body);
    } else if (method == "PUT") {
      server_.Put(pattern, with_body);
    } else {
      throw std::logic_error("FakeCloud: unsupported method " + method);
    }
  }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("FakeCloud: cannot bind a port");
    // The socket listens from here on, so requests wait in its queue until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server whose loop has not begun, so wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : received_) n += (r.method == method && r.path == path) ? 1 : 0;
    return n;
  }
  // Requests whose path starts with `prefix`.
  std::vector<Received> received_under(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (const auto& r : received_) {
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

 private:
  static Received describe(const httplib::Request& request) {
    Received received;
    received.method = request.method;
    received.path = request.path;
    received.target = request.target;
    received.query = request.params;
    received.headers = request.headers;
    return received;
  }
  void keep(const Received& received) {
    std::lock_guard lock(mutex_);
    received_.push_back(received);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

// A port that accepts connections (the kernel completes them) and never answers: the
// client's request waits until its time limit runs out.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("SilentPort: cannot listen");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace ravo::testing
