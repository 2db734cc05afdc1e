// What the command families need from the rest of the program, handed to each at registration.
#pragma once

#include "app/program_config.h"

namespace ravo {

class Shell;
class ScreenSource;

struct CommandContext {
  Shell& shell;
  ScreenSource& screens;
  ProgramConfig program;
};

}  // namespace ravo
