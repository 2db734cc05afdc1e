// Readable text of a command's answer, for assertions whose failures should say what came back.
#pragma once

#include <string>

#include "dispatch/dispatcher.h"

namespace ravo::testing {

inline std::string describe(const CommandResult& result) {
  return result ? "ok: " + result->dump() : "error: " + result.error();
}

}  // namespace ravo::testing
