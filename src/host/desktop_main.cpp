// ravo-desktop: the desktop program, which the ravo command becomes when no program of this
// session answers it. One runs per user session: the first takes the lock and listens; a start
// that loses the race hands its request over like the command would.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/instance_socket.h"
#include "desktop_host.h"

namespace {

using namespace std::chrono_literals;

// How long a start waits for the running program (which may itself be starting or ending)
// to take its request.
constexpr auto kHandOverPatience = 30s;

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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto request = ravo::cli::parse(args);
  using ravo::cli::Action;
  if (request && (request->action == Action::run || request->action == Action::capture ||
                  request->action == Action::record)) {
    // The windows' class (the X11 instance name Qt takes from this name) is ravo's, as the
    // desktop entry and the tray hosts know it.
    return run_one_per_session("ravo", args, *request);
  }
  // The command answers everything else itself, wrong arguments among them.
  std::fputs("ravo-desktop: start the program with ravo; see ravo --help\n", stderr);
  return ravo::cli::kExitUsage;
}
