#include "api/curl_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace ravo::http {

void init_curl_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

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

void CuttableSockets::watch(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &CuttableSockets::on_open);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &CuttableSockets::on_close);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

void CuttableSockets::cut_all() {
  std::lock_guard lock(mutex_);
  cut_ = true;
  for (curl_socket_t fd : open_) ::shutdown(fd, SHUT_RDWR);
}

int CuttableSockets::on_open(void* user, curl_socket_t fd, curlsocktype) {
  auto* sockets = static_cast<CuttableSockets*>(user);
  std::lock_guard lock(sockets->mutex_);
  sockets->open_.push_back(fd);
  return sockets->cut_ ? CURL_SOCKOPT_ERROR : CURL_SOCKOPT_OK;
}

int CuttableSockets::on_close(void* user, curl_socket_t fd) {
  auto* sockets = static_cast<CuttableSockets*>(user);
  {
    std::lock_guard lock(sockets->mutex_);
    std::erase(sockets->open_, fd);
  }
  return ::close(fd);
}

}  // namespace ravo::http
