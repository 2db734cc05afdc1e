// The ravo executable: the desktop host by default, the JSON-lines host with --headless.
#include <cstring>

#include "headless_host.h"
#ifndef RAVO_NO_DESKTOP
#include "desktop_host.h"
#endif

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return ravo::run_headless();
  }
#ifdef RAVO_NO_DESKTOP
  return ravo::run_headless();
#else
  return ravo::run_desktop(argc, argv);
#endif
}
