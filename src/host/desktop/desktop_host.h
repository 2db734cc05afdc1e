// The desktop program: Qt windows around the core. Declared without Qt so main.cpp can call it
// in builds that never touch Qt in headless mode.
#pragma once

namespace ravo {
// Runs until the shell's exit; returns the exit status. Fatal start-up failures are printed
// on standard error and give a non-zero status.
int run_desktop(int argc, char** argv);
}  // namespace ravo
