// The ravo executable: the desktop program by default, one per user session (a later start
// hands its request to the running one), the JSON-lines host with --headless, and the small
// commands of the command line (--help, --version, upload) that need no program running.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/instance_socket.h"
#include "cli_upload.h"
#include "headless_host.h"
#ifndef RAVO_NO_DESKTOP
#include "desktop_host.h"
#endif

namespace {

using namespace std::chrono_literals;

// How long a start waits for the running program (which may itself be starting or ending)
// to take its request.
constexpr auto kHandOverPatience = 30s;

#ifndef RAVO_NO_DESKTOP
int run_one_per_session(const char* program, const std::vector<std::string>& args, ravo::cli::Invocation request) {
  ravo::DesktopStart start{.request = request};
  auto place = ravo::instance::place();
  if (!place) {
    // Without a private folder there is nowhere safe to meet: this program runs on its own.
    std::fprintf(stderr, "ravo: no single-instance socket: %s\n", place.error().c_str());
    start.notes.push_back("No single-instance socket: " + place.error() + "; later starts cannot find this one");
    return ravo::run_desktop(program, std::move(start));
  }
  auto started = ravo::instance::start_or_hand_over(*place, args, std::cout, std::cerr, kHandOverPatience);
  if (!started) {
    std::fprintf(stderr, "ravo: %s\n", started.error().c_str());
    return ravo::cli::kExitFailure;
  }
  if (const int* status = std::get_if<int>(&*started)) return *status;
  auto& primary = std::get<ravo::instance::Primary>(*started);
  start.lock = std::move(primary.lock);
  if (primary.socket_usable) start.socket = place->socket;
  start.notes = std::move(primary.notes);
  return ravo::run_desktop(program, std::move(start));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto request = ravo::cli::parse(args);
  if (!request) {
    std::fprintf(stderr, "ravo: %s\n%s\n", request.error().c_str(), ravo::cli::usage_line().c_str());
    return ravo::cli::kExitUsage;
  }
  switch (request->action) {
    case ravo::cli::Action::help: std::fputs(ravo::cli::help_text().c_str(), stdout); return 0;
    case ravo::cli::Action::version: std::printf("%s\n", ravo::cli::version_line().c_str()); return 0;
    case ravo::cli::Action::headless: return ravo::run_headless();
    case ravo::cli::Action::upload: return ravo::run_upload(request->files, std::cout, std::cerr);
    default: break;
  }
#ifdef RAVO_NO_DESKTOP
  if (request->action == ravo::cli::Action::run) return ravo::run_headless();
  std::fprintf(stderr, "ravo: this build has no desktop program to capture or record with\n");
  return ravo::cli::kExitFailure;
#else
  return run_one_per_session(argv[0], args, *request);
#endif
}
