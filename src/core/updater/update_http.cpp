#include "updater/update_http.h"
#include "api/curl_sockets.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace ravo::updater {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

void init_curl_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

struct Transfer {
  const BodySink* sink = nullptr;
  std::string* text = nullptr;
  bool too_large = false;
  bool sink_refused = false;
  std::stop_token stop;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->stop.stop_requested()) return 0;
  if (transfer->text != nullptr) {
    if (transfer->text->size() + bytes > kMaxManifestBytes) {
      transfer->too_large = true;
      return 0;
    }
    transfer->text->append(data, bytes);
    return bytes;
  }
  if (!(*transfer->sink)(std::string_view(data, bytes))) {
    transfer->sink_refused = true;
    return 0;
  }
  return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The address's scheme and host as libcurl reads them (lower-case scheme; an IPv6 host in
// brackets); none when libcurl cannot parse it.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<std::pair<std::string, std::string>> out;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out.emplace(lower_ascii(scheme), lower_ascii(host));
  }
  curl_free(scheme);
  curl_free(host);
  return out;
}

// Runs a prepared GET and turns libcurl's outcome into the error texts callers see.
std::expected<void, std::string> perform(CURL* handle, const std::string& url, const std::string& ca_file,
                                         Transfer& transfer, const std::function<std::string()>& sink_failure) {
  http::open_sockets_closed_on_exec(handle);
  if (!is_http_url(url)) return std::unexpected("Request to " + url + " failed: not an http(s) address");
  if (!is_secure_or_local_url(url)) {
    return std::unexpected("Request to " + url + " failed: only https addresses are fetched (plain http only on this computer)");
  }
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may never leave https: not even the local service is followed to plain http.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return {};
  if (transfer.stop.stop_requested()) return std::unexpected("Request to " + url + " was cancelled: shutting down");
  if (transfer.too_large) return std::unexpected("Request to " + url + " failed: response body is too large");
  if (transfer.sink_refused && sink_failure) return std::unexpected(sink_failure());
  const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected("Request to " + url + " timed out: " + detail);
  return std::unexpected("Request to " + url + " failed: " + detail);
}

}  // namespace

bool is_http_url(std::string_view url) {
  const std::string start = lower_ascii(url.substr(0, 8));
  return start.starts_with("http://") || start.starts_with("https://");
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool is_secure_or_local_url(const std::string& url) {
  const auto parts = scheme_and_host(url);
  if (!parts) return false;
  return parts->first == "https" || (parts->first == "http" && is_loopback_host(parts->second));
}

std::expected<std::string, std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout,
                                                   const std::string& ca_file, std::stop_token stop) {
  init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("Failed to create HTTP client"));
  std::string text;
  Transfer transfer{.text = &text, .stop = std::move(stop)};
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (auto done = perform(easy.get(), url, ca_file, transfer, nullptr); !done) {
    return std::unexpected(done.error());
  }
  return text;
}

std::expected<void, std::string> fetch_streamed(const std::string& url, std::chrono::seconds stall_limit,
                                                const std::string& ca_file, const BodySink& sink,
                                                const std::function<std::string()>& sink_failure,
                                                std::stop_token stop) {
  init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("Failed to create HTTP client"));
  const long seconds = std::max<long>(1, static_cast<long>(stall_limit.count()));
  Transfer transfer{.sink = &sink, .stop = std::move(stop)};
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, seconds);
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, seconds);
  return perform(easy.get(), url, ca_file, transfer, sink_failure);
}

}  // namespace ravo::updater
