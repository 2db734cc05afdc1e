/*
 * Starts the platform's opener with the target as its single argument and lets it run on.
 */
#include "platform/opener.h"

#include "platform/process.h"

namespace ravo {

std::expected<void, std::string> open_with_default_app(const std::string& target) {
#ifdef __APPLE__
  const char* program = "open";
#else
  const char* program = "xdg-open";
#endif
  auto process = Process::start(program, {target});
  if (!process) return std::unexpected(process.error());
  // Without this, the destructor would kill a still running opener on return.
  process->detach();
  return {};
}

}  // namespace ravo
