// libcurl makes its sockets without close-on-exec: a program started while a transfer runs
// (FFmpeg, the browser opened for a link) would inherit the connection and hold it open after
// the transfer. Every handle of ours opens its sockets through here, close-on-exec from birth.
#pragma once

#include <curl/curl.h>

namespace ravo::http {

// For CURLOPT_OPENSOCKETFUNCTION.
curl_socket_t open_socket_closed_on_exec(void* user, curlsocktype purpose, curl_sockaddr* address);

// Sets the open-socket function above on `handle`.
void open_sockets_closed_on_exec(CURL* handle);

}  // namespace ravo::http
