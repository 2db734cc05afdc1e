// The ravo command: small and free of Qt, so that `ravo capture …` bound to a desktop shortcut
// reaches the running program in a few milliseconds. It answers --help, --version, upload and
// --headless itself; a desktop request goes to the running program over its socket, and only
// when none answers does this process become the desktop program (ravo-desktop, beside it),
// which takes the one-per-session lock or hands over after all.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/failure_notice.h"
#include "cli/instance_socket.h"
#include "cli/uploader_command.h"
#include "cli_upload.h"
#include "headless_host.h"
#include "platform/process.h"

namespace {

#ifndef RAVO_NO_DESKTOP
// The running program's answer to `args`, or the desktop program started in this process (its
// pid stays the one the caller sees) when nothing listens, or when what is at the socket's
// place needs the desktop program's own handling (a stale or refused socket, no private folder).
int hand_over_or_become_desktop(const ravo::cli::Invocation& request, const std::vector<std::string>& args) {
  if (auto place = ravo::instance::place()) {
    auto connected = ravo::instance::connect(place->socket);
    if (connected && *connected) {
      // The reason is kept for a notification as well as printed.
      std::ostringstream errors;
      auto status = ravo::instance::hand_over(**connected, args, std::cout, errors);
      std::string reason = errors.str();
      if (!status) reason += "ravo: " + status.error() + "\n";
      std::cerr << reason << std::flush;
      const int code = status ? *status : ravo::cli::kExitFailure;
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      ravo::cli::notify_unattended_failure(request, code, reason, ravo::cli::terminal_attached());
      return code;
    }
  }
  const auto dir = ravo::executable_dir();
  if (!dir) {
    std::fprintf(stderr, "ravo: cannot find the program's folder\n");
    return ravo::cli::kExitFailure;
  }
  const std::string desktop = (*dir / "ravo-desktop").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(desktop.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  ::execv(desktop.c_str(), argv.data());
  std::fprintf(stderr, "ravo: cannot start %s: %s\n", desktop.c_str(), std::strerror(errno));
  return ravo::cli::kExitFailure;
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
    case ravo::cli::Action::help:
      std::fputs(ravo::cli::help_text().c_str(), stdout);
      return 0;
    case ravo::cli::Action::version:
      std::printf("%s\n", ravo::cli::version_line().c_str());
      return 0;
    case ravo::cli::Action::headless:
      return ravo::run_headless();
    case ravo::cli::Action::upload:
      return ravo::run_upload(request->files, request->destination, std::cout, std::cerr);
    case ravo::cli::Action::uploader:
      return ravo::run_uploader_command(*request, std::cout, std::cerr);
    default:
      break;
  }
  // The running program has its own working folder: it gets the file's full path.
  std::vector<std::string> handed = args;
  if (request->action == ravo::cli::Action::pin) {
    std::error_code error;
    const auto full = std::filesystem::absolute(request->files.front(), error);
    handed = {"pin", "--", error ? request->files.front() : full.string()};
  }
#ifdef RAVO_NO_DESKTOP
  if (request->action == ravo::cli::Action::run) return ravo::run_headless();
  std::fprintf(stderr, "ravo: this build has no desktop program to capture or record with\n");
  return ravo::cli::kExitFailure;
#else
  if (request->action == ravo::cli::Action::text) {
    std::error_code error;
    const auto path = std::filesystem::absolute(request->files[0], error);
    if (error) {
      std::fprintf(stderr, "ravo: %s: %s\n", request->files[0].c_str(), error.message().c_str());
      return ravo::cli::kExitFailure;
    }
    handed = {"text", "--", path.string()};
  }
  return hand_over_or_become_desktop(*request, handed);
#endif
}
