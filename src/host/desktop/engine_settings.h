// How the program sets up the web engine before it starts, for a small idle footprint. Every
// window shows a page of our own app (the ravo:// scheme), one of them (the main window's) is
// hidden nearly all the time and another (the editor loaded ahead) is always hidden, so the
// engine's defaults, made for a browser with many sites and a GPU, mostly cost memory here.
// Measured with bench/footprint (signed in, main window hidden, the waiting editor loaded):
//   - "--process-per-site": all our pages share one renderer process instead of one each
//     (about 12 MB less);
//   - software drawing throughout: the engine composes without a GPU ("--disable-gpu"), Qt Quick
//     draws the web views with its software renderer and Qt's X11 platform loads no OpenGL, so
//     no GL driver (Mesa's llvmpipe: LLVM alone is 26 MB) is mapped into the program (about
//     50 MB less). On X11 under Xvfb, llvmpipe drew on the CPU anyway.
//   - "--no-zygote" where the engine's sandbox is off anyway (the sandbox needs the zygote):
//     renderers are started directly, without two zygote processes (about 9 MB less).
// Settings the user's environment already makes are kept: their own QTWEBENGINE_CHROMIUM_FLAGS
// come after ours (the last of a repeated flag wins), and QT_QUICK_BACKEND or
// QT_XCB_GL_INTEGRATION set by them stay. RAVO_ENGINE_DEFAULTS=1 leaves the engine at its
// defaults (for comparison, and in case a machine's driver needs them).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ravo {

struct EnvironmentSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentSetting&) const = default;
};

// The variables to set, given the current environment (`get` answers a variable's value).
std::vector<EnvironmentSetting> engine_settings(
    const std::function<std::optional<std::string>(const std::string&)>& get);

// Sets them in this process's environment; call before the QApplication is built.
void apply_engine_settings();

}  // namespace ravo
