#include "dispatch/dispatcher.h"

#include <memory>

#include "app/logger.h"
#include "dispatch/cancellation.h"

namespace ravo {

void Dispatcher::add(const std::string& name, Runs runs, CommandPrepare prepare) {
  commands_.insert_or_assign(name, Command{runs, std::move(prepare)});
}

bool Dispatcher::dispatch(const std::string& name, const Json& args, Reply reply) const {
  auto found = commands_.find(name);
  if (found == commands_.end()) return false;
  const Command& command = found->second;

  CommandBody body;
  try {
    body = command.prepare(Args(name, args));
  } catch (const InvalidArgs& e) {
    reply(std::unexpected(std::string(e.what())));
    return true;
  }

  // Shared so that a task the pool refuses can still be answered here.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto run = [name, body = std::move(body), reply = shared_reply, stop = stop_]() {
    cancel::Scope scope(stop);
    CommandResult result;
    try {
      result = body();
    } catch (const std::exception& e) {
      // A body that throws is a bug; the page still gets its one answer.
      logging::get("ravo::dispatch")->error("Command {} failed unexpectedly: {}", name, e.what());
      result = std::unexpected(std::string(e.what()));
    }
    (*reply)(std::move(result));
  };
  if (command.runs == Runs::inline_) {
    run();
  } else if (!pool_.post(std::move(run))) {
    (*shared_reply)(std::unexpected("Command " + name + " refused: the program is quitting"));
  }
  return true;
}

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace ravo
