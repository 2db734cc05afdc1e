// The updater's HTTP GETs, over libcurl. Both can be cut short through a stop token, so that
// quitting never waits for a check or a download in flight (within about a second, the
// interval at which libcurl reports progress on an idle line). Only https addresses are
// fetched, and plain http only from this computer (the local development service); a redirect
// is followed only to https. The HTTP status is not examined: the manifest scanner and the
// archive's digest and signature judge what came.
#pragma once

#include <chrono>
#include <optional>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ravo::updater {

// Manifests are small; anything larger than this is refused rather than held in memory.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;

// The whole body as text, within `timeout` for the whole exchange.
std::expected<std::string, std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout,
                                                   const std::string& ca_file, std::stop_token stop = {});

// Hands the body to `sink` piece by piece (a false answer stops the transfer with
// `sink_failure()` as the error). There is no limit on the whole exchange, so a large archive
// on a slow line can finish; it fails when no byte arrives for `stall_limit` (whole seconds,
// at least one) or when connecting takes longer than that.
using BodySink = std::function<bool(std::string_view piece)>;
std::expected<void, std::string> fetch_streamed(const std::string& url, std::chrono::seconds stall_limit,
                                                const std::string& ca_file, const BodySink& sink,
                                                const std::function<std::string()>& sink_failure,
                                                std::stop_token stop = {});

// The address names an http or https resource.
bool is_http_url(std::string_view url);

// "localhost", "[::1]" or an address in 127.0.0.0/8.
bool is_loopback_host(std::string_view host);
// An https address, or an http one whose host is a loopback host.
bool is_secure_or_local_url(const std::string& url);

}  // namespace ravo::updater
