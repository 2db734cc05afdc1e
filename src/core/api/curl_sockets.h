// libcurl makes its sockets without close-on-exec: a program started while a transfer runs
// (FFmpeg, the browser opened for a link) would inherit the connection and hold it open after
// the transfer. Every handle of ours opens its sockets through here, close-on-exec from birth.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <vector>

namespace ravo::http {

// libcurl's global set-up, once per process, before the first handle: it is not safe to race
// with other threads' first use of libcurl.
void init_curl_once();

// For CURLOPT_OPENSOCKETFUNCTION.
curl_socket_t open_socket_closed_on_exec(void* user, curlsocktype purpose, curl_sockaddr* address);

// Sets the open-socket function above on `handle`.
void open_sockets_closed_on_exec(CURL* handle);

// The sockets of one transfer, so that a stop request can cut them from another thread: the
// poll inside libcurl wakes at once instead of at its next timer. shutdown() leaves the
// descriptor itself to libcurl, so no number is reused under it; the close callback keeps the
// list honest. Declare it before the handle: libcurl closes its sockets through it when the
// handle goes.
class CuttableSockets {
 public:
  // Routes the handle's socket options and closes through this object.
  void watch(CURL* handle);
  // Shuts every open socket down; a socket made afterwards is refused, so the transfer ends.
  void cut_all();

 private:
  static int on_open(void* user, curl_socket_t fd, curlsocktype purpose);
  static int on_close(void* user, curl_socket_t fd);

  std::mutex mutex_;
  std::vector<curl_socket_t> open_;
  bool cut_ = false;
};

}  // namespace ravo::http
