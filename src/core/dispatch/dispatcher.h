// The command table: a page names a command and passes one JSON object; the dispatcher decodes
// the arguments on the calling thread, then runs the body on the worker pool (or inline) and
// answers exactly once with a JSON value or an error text. Bodies run inside a cancel::Scope
// holding the dispatcher's stop token, so a quitting program can end their transfers and
// child processes.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include "dispatch/args.h"
#include "dispatch/json.h"
#include "dispatch/worker_pool.h"

namespace ravo {

using CommandResult = std::expected<Json, std::string>;
using Reply = std::function<void(CommandResult)>;
// What a command runs once its arguments have been read.
using CommandBody = std::function<CommandResult()>;
// Reads the arguments (throwing InvalidArgs through Args) and returns the body to run.
using CommandPrepare = std::function<CommandBody(const Args&)>;

enum class Runs { task, inline_ };

class Dispatcher {
 public:
  explicit Dispatcher(WorkerPool& pool, std::stop_token stop = {}) : pool_(pool), stop_(std::move(stop)) {}

  void add(const std::string& name, Runs runs, CommandPrepare prepare);
  bool has(const std::string& name) const { return commands_.contains(name); }

  // Answers on `reply` exactly once: from a worker thread for task commands, before returning
  // for inline ones, for argument errors and once the pool is closed (the program is quitting:
  // "Command {} refused: the program is quitting"). Returns false, without answering, when no
  // command has this exact name; the host then answers "Command {} not found".
  bool dispatch(const std::string& name, const Json& args, Reply reply) const;

 private:
  struct Command {
    Runs runs;
    CommandPrepare prepare;
  };
  WorkerPool& pool_;
  std::stop_token stop_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The text hosts answer for a name no command has.
std::string command_not_found(const std::string& name);

}  // namespace ravo
