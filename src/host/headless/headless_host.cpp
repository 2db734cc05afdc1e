#include "headless_host.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core.h"
#include "app/logger.h"
#include "app/paths.h"
#include "dispatch/json.h"
#include "platform/shell.h"

namespace ravo {
namespace {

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

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(LineWriter& writer) : writer_(writer) {}
  bool has_window(const std::string&) override { return false; }
  void set_activation_policy(ActivationPolicy) override {}
  void emit(const std::string& event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    writer_.write(line);
  }
  // Exit is only asked for by menus and the installer; here it ends input handling early.
  void exit(int) override {}

 private:
  LineWriter& writer_;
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

}  // namespace

int serve_json_lines(std::istream& in, std::ostream& out) {
  LineWriter writer(out);
  HeadlessShell shell(writer);
  Core core(shell);
  core.setup();

  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (nested_deeper_than(text)) {
      writer.write(reply_line(nullptr, std::unexpected("request is nested deeper than " +
                                                       std::to_string(kMaxJsonDepth) + " levels")));
      continue;
    }
    Json request = Json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      writer.write(reply_line(nullptr, std::unexpected(std::string("request is not a JSON object"))));
      continue;
    }
    // Moved out, not copied: the request is not needed afterwards.
    Json id = nullptr;
    if (auto found = request.find("id"); found != request.end()) id = std::move(*found);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      writer.write(reply_line(id, std::unexpected(std::string("request has no command name"))));
      continue;
    }
    Json args = Json::object();
    if (auto found = request.find("args"); found != request.end()) args = std::move(*found);
    const std::string name = cmd->get<std::string>();
    bool known = core.dispatcher().dispatch(name, args, [&writer, id](CommandResult result) {
      writer.write(reply_line(id, result));
    });
    if (!known) writer.write(reply_line(id, std::unexpected(command_not_found(name))));
  }
  core.drain();
  return 0;
}

int run_headless() {
  // Standard output carries only the protocol, so the console copy of the log goes to stderr.
  if (auto ok = logging::init(paths::app_log_dir(), logging::Console::standard_error); !ok) {
    std::fprintf(stderr, "ravo: %s\n", ok.error().c_str());
    return 1;
  }
  return serve_json_lines(std::cin, std::cout);
}

}  // namespace ravo
