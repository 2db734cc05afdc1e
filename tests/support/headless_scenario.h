// Scenario suites that drive the real `ravo --headless` and the real `ravo-devserver`, each in
// its own process, with a temporary HOME. The paths of both programs come as arguments:
//   <suite> --ravo <path> --devserver <path>
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/json.h"
#include "platform/process.h"
#include "temp_home.h"

namespace ravo::testing {

// Reads one line from a pipe, waiting at most `timeout`; nothing at the end of the stream.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next(std::chrono::milliseconds timeout);

 private:
  int fd_;
  std::string buffer_;
};

// The programs given as --ravo and --devserver (empty when not given).
const std::string& ravo_program();
const std::string& devserver_program();

// Takes gtest's flags, then --ravo and --devserver, and runs every test.
int run_scenarios(int argc, char** argv);

class HeadlessScenario : public ::testing::Test {
 protected:
  // Fails at once when either program's path is missing.
  void SetUp() override;
  // Kills the program and stops the dev server, whichever still runs.
  void TearDown() override;

  // The dev server on a free port with its data in the temporary HOME, plus `extra` arguments;
  // its output lines come from `devserver_lines`.
  void start_devserver(const std::vector<std::string>& extra = {});
  // The address the dev server announces ("" when it says nothing of it in time).
  std::string devserver_address();
  // The program's service and site addresses point at `base`; the system's CAs are trusted.
  static void use_service_at(const std::string& base);

  // `program --headless`; its replies come from `replies`.
  void launch_ravo(const std::string& program, ProcessOptions options);
  // The program given as --ravo, its error output discarded.
  void start_ravo();

  // One request, its one reply line (events in between are skipped), waiting `reply_wait` at most
  // for each line.
  Json call(const std::string& command, const Json& args = Json::object());
  // The value of a request that must succeed.
  Json value_of(const std::string& command, const Json& args = Json::object());

  TempHome home;
  std::optional<Process> devserver;
  std::optional<LineReader> devserver_lines;
  std::optional<Process> ravo;
  std::optional<LineReader> replies;
  std::chrono::seconds reply_wait{30};

 private:
  int last_id_ = 0;
};

}  // namespace ravo::testing
