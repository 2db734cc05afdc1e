// What the command families need from the rest of the program, handed to each at registration.
#pragma once

namespace ravo {

class Shell;

struct CommandContext {
  Shell& shell;
};

}  // namespace ravo
