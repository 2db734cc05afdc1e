// Runs commands through a real Core (real dispatcher, worker pool and command table) and waits
// for the answer, the way a page's invocation does.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "app/core.h"
#include "fake_shell.h"

namespace ravo::testing {

class CommandRunner {
 public:
  explicit CommandRunner(std::unique_ptr<ScreenSource> screens = nullptr) : core(shell, std::move(screens)) {}

  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    std::promise<CommandResult> answer;
    if (!core.dispatcher().dispatch(name, args, [&](CommandResult r) { answer.set_value(std::move(r)); })) {
      return std::unexpected(command_not_found(name));
    }
    return answer.get_future().get();
  }

  FakeShell shell;
  Core core;
};

}  // namespace ravo::testing
