#include "headless_host.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core.h"
#include "app/logger.h"
#include "app/paths.h"
#include "dispatch/json.h"
#include "platform/shell.h"
#include "platform/quit_signals.h"

namespace ravo {
namespace {

using namespace std::chrono_literals;

// Lines from worker threads must not interleave.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const Json& line) {
    std::lock_guard lock(mutex_);
    // Invalid UTF-8 inside a value (a file name, say) must not turn a reply into an exception.
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

Json reply_line(const Json& id, const CommandResult& result) {
  Json line = Json::object();
  line["id"] = id;
  line["ok"] = result.has_value();
  if (result) {
    line["value"] = *result;
  } else {
    line["error"] = result.error();
  }
  return line;
}

// What the reading thread, the shell and the serving loop share. Held by the reading thread
// too: blocked on a standard input that stays open, it is left behind when the program ends.
struct Input {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool ended = false;           // the reading thread is done with the stream
  bool stop_reading = false;    // the loop wants no more lines
  std::optional<int> exit_code; // the core asked the shell to exit
};

// The answers still owed, so that each request is answered exactly once: by its command, or,
// when the program ends first, with the reason.
class Owed {
 public:
  explicit Owed(LineWriter& writer) : writer_(writer) {}

  Reply reply_for(Json id, std::string name) {
    std::lock_guard lock(mutex_);
    const std::uint64_t token = next_++;
    pending_.emplace(token, Request{id, std::move(name)});
    return [this, token, id = std::move(id)](CommandResult result) {
      std::lock_guard lock(mutex_);
      // After close() the request has been answered already.
      if (pending_.erase(token) == 0) return;
      writer_.write(reply_line(id, result));
    };
  }

  // Answers whatever is still owed and takes no late answers any more.
  void close() {
    std::lock_guard lock(mutex_);
    for (const auto& [token, request] : pending_) {
      writer_.write(reply_line(request.id, std::unexpected("Command " + request.name +
                                                           " was not answered: the program is quitting")));
    }
    pending_.clear();
  }

 private:
  struct Request {
    Json id;
    std::string name;
  };
  LineWriter& writer_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Request> pending_;
};

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(LineWriter& writer, std::shared_ptr<Input> input) : writer_(writer), input_(std::move(input)) {}
  bool has_window(const std::string&) override { return false; }
  void set_activation_policy(ActivationPolicy) override {}
  void emit(const std::string& event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    writer_.write(line);
  }
  // Asked for after an installer was launched (there are no menus here): input handling ends
  // and the program exits with `code` once the answers still owed are out.
  void exit(int code) override {
    {
      std::lock_guard lock(input_->mutex);
      if (input_->exit_code) return;
      input_->exit_code = code;
    }
    input_->changed.notify_all();
  }

 private:
  LineWriter& writer_;
  std::shared_ptr<Input> input_;
};

void handle_line(const std::string& text, Core& core, LineWriter& writer, Owed& owed) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  if (nested_deeper_than(text)) {
    writer.write(reply_line(nullptr, std::unexpected("request is nested deeper than " +
                                                     std::to_string(kMaxJsonDepth) + " levels")));
    return;
  }
  Json request = Json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    writer.write(reply_line(nullptr, std::unexpected(std::string("request is not a JSON object"))));
    return;
  }
  // Moved out, not copied: the request is not needed afterwards.
  Json id = nullptr;
  if (auto found = request.find("id"); found != request.end()) id = std::move(*found);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    writer.write(reply_line(id, std::unexpected(std::string("request has no command name"))));
    return;
  }
  Json args = Json::object();
  if (auto found = request.find("args"); found != request.end()) args = std::move(*found);
  const std::string name = cmd->get<std::string>();
  Reply reply = owed.reply_for(std::move(id), name);
  // A copy goes to the dispatcher; an unknown name is answered here through the same entry.
  if (!core.dispatcher().dispatch(name, args, reply)) reply(std::unexpected(command_not_found(name)));
}

// Everything the commands may still reach while they run.
struct Session {
  explicit Session(std::ostream& out)
      : writer(out), input(std::make_shared<Input>()), shell(writer, input), owed(writer) {}
  LineWriter writer;
  std::shared_ptr<Input> input;
  HeadlessShell shell;
  Owed owed;
  std::unique_ptr<Core> core;
};

}  // namespace

ServeOutcome serve_json_lines_until_exit(std::istream& in, std::ostream& out, QuitSignals* signals) {
  auto session = std::make_unique<Session>(out);
  Input& input = *session->input;
  session->core = std::make_unique<Core>(session->shell);
  Core& core = *session->core;
  core.setup();

  // Read on a thread of its own, so that an exit does not wait for the next line.
  std::thread reader([shared = session->input, &in] {
    std::string text;
    while (std::getline(in, text)) {
      std::lock_guard lock(shared->mutex);
      if (shared->stop_reading) break;
      shared->lines.push_back(std::move(text));
      shared->changed.notify_all();
    }
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
  });

  // A quit signal ends the serving as the core's own exit request does.
  std::thread signal_watcher;
  if (signals != nullptr) {
    signal_watcher = std::thread([signals, &shell = session->shell] {
      if (auto signal = signals->wait()) {
        logging::get("ravo::app")->info("{} received: quitting", QuitSignals::name(*signal));
        shell.exit(0);
      }
    });
  }

  bool exiting = false;
  while (true) {
    std::unique_lock lock(input.mutex);
    input.changed.wait(lock, [&] { return !input.lines.empty() || input.ended || input.exit_code; });
    if (input.exit_code) {
      exiting = true;
      break;
    }
    if (input.lines.empty()) break;  // the end of the input
    std::string text = std::move(input.lines.front());
    input.lines.pop_front();
    lock.unlock();
    handle_line(text, core, session->writer, session->owed);
  }

  if (signal_watcher.joinable()) {
    signals->stop_waiting();
    signal_watcher.join();
  }

  ServeOutcome outcome;
  bool stopped;
  if (exiting) {
    // Lines not handled yet are left unread. Commands still running answer within the core's
    // bounded shutdown; what is still owed after it is answered with the reason.
    logging::get("ravo::app")->info("Exit requested with code {}", *input.exit_code);
    stopped = core.shutdown();
  } else {
    core.drain();
    stopped = core.shutdown();
  }
  session->owed.close();

  {
    std::unique_lock lock(input.mutex);
    input.stop_reading = true;
    // A finished stream ends the reader at once; an open standard input keeps it waiting.
    input.changed.wait_for(lock, 200ms, [&] { return input.ended; });
    outcome.reader_left = !input.ended;
    outcome.code = input.exit_code.value_or(0);
  }
  if (outcome.reader_left) {
    reader.detach();
  } else {
    reader.join();
  }
  outcome.work_left = !stopped;
  if (outcome.work_left) {
    // Destroying the core would wait for the work still running, which may also still reach
    // the writer: all of it is left to the end of the process.
    (void)session.release();
  }
  return outcome;
}

int serve_json_lines(std::istream& in, std::ostream& out) { return serve_json_lines_until_exit(in, out).code; }

int run_headless() {
  // Standard output carries only the protocol, so the console copy of the log goes to stderr.
  if (auto ok = logging::init(paths::app_log_dir(), logging::Console::standard_error); !ok) {
    std::fprintf(stderr, "ravo: %s\n", ok.error().c_str());
    return 1;
  }
  QuitSignals signals;
  ServeOutcome outcome = serve_json_lines_until_exit(std::cin, std::cout, &signals);
  if (outcome.reader_left || outcome.work_left) {
    // A thread still blocked on the input, or work that would not stop in time: leave without
    // the destructors that would wait for them.
    if (outcome.work_left) logging::get("ravo::app")->warn("Leaving without waiting for the work still running");
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    // Not fflush(nullptr): that would wait for standard input's lock, held by the reader.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(outcome.code);
  }
  return outcome.code;
}

}  // namespace ravo
