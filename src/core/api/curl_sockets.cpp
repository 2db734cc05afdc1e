#include "api/curl_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace ravo::http {

curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd != CURL_SOCKET_BAD) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

void open_sockets_closed_on_exec(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket_closed_on_exec);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
}

}  // namespace ravo::http
