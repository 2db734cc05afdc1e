// ravo-devserver: the cloud service on 127.0.0.1 for development runs and scenario tests.
// Prints the address it listens on first, then the demo account; stops on SIGINT or SIGTERM.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cloud_routes.h"
#include "crypto.h"
#include "ffmpeg_mirror.h"
#include "options.h"
#include "store.h"
#include "update_routes.h"
#include "web_routes.h"

namespace {

// Login addresses carry the access token in their path; keep it out of the request log.
std::string loggable_path(const std::string& path) {
  return path.starts_with("/login/") ? std::string("/login/...") : path;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = devserver::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "ravo-devserver: %s\n%s", options.error().c_str(), devserver::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(devserver::kUsage, stdout);
    return 0;
  }

  devserver::Store store(options->data, {options->email, options->password, "Demo User"});
  if (auto opened = store.open(); !opened) {
    std::fprintf(stderr, "ravo-devserver: %s\n", opened.error().c_str());
    return 1;
  }

  // Signals are taken by one waiting thread; every other thread keeps them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto signing_key = options->update.signing_key.empty()
                         ? devserver::SigningKey::generate()
                         : devserver::SigningKey::from_pem_file(options->update.signing_key);
  if (!signing_key) {
    std::fprintf(stderr, "ravo-devserver: %s\n", signing_key.error().c_str());
    return 1;
  }

  httplib::Server server;
  devserver::add_cloud_routes(server, store, *options);
  devserver::add_web_routes(server, store);
  if (std::string error; !devserver::add_update_routes(server, options->update, *signing_key, error)) {
    std::fprintf(stderr, "ravo-devserver: %s\n", error.c_str());
    return 1;
  }
  std::shared_ptr<const devserver::FfmpegMirror> ffmpeg_mirror;
  std::string ffmpeg_mirror_problem = "turned off";
  if (options->ffmpeg_mirror.ffmpeg != "none") {
    if (auto built = devserver::build_ffmpeg_mirror(options->ffmpeg_mirror)) {
      ffmpeg_mirror = std::make_shared<const devserver::FfmpegMirror>(std::move(*built));
      devserver::add_ffmpeg_mirror_routes(server, ffmpeg_mirror);
    } else {
      ffmpeg_mirror_problem = built.error();
    }
  }
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "%s %s -> %d\n", request.method.c_str(), loggable_path(request.path).c_str(),
                 response.status);
  });

  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "ravo-devserver: cannot listen on 127.0.0.1:%d\n", options->port);
    return 1;
  }

  std::printf("Ravo dev server listening on http://127.0.0.1:%d\n", port);
  std::printf("Demo account: %s / %s\n", options->email.c_str(), options->password.c_str());
  std::printf("Client id: %s\n", options->client_id.c_str());
  std::printf("Data folder: %s\n", options->data.c_str());
  // The app installs only updates signed with this key's private half: give it this value as
  // RAVO_UPDATE_PUBLIC_KEY.
  std::printf("Update public key: %s\n", signing_key->public_base64().c_str());
  if (ffmpeg_mirror) {
    std::printf("FFmpeg mirror: http://127.0.0.1:%d%s\n", port, devserver::kFfmpegMirrorPath);
    std::printf("FFmpeg mirror SHA-256: %s\n", ffmpeg_mirror->sha256.c_str());
  } else {
    std::printf("FFmpeg mirror: unavailable (%s)\n", ffmpeg_mirror_problem.c_str());
  }
  std::fflush(stdout);

  std::thread([&server, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    // stop() does nothing before the accept loop runs.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  }).detach();
  server.listen_after_bind();
  return 0;
}
