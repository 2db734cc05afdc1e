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
// These reach the engine alone: the Chromium switches on Qt's command line after
// "--webEngineArgs", Qt Quick's renderer through its API, and QT_XCB_GL_INTEGRATION in the
// environment only while the QApplication is built. Set for the whole process, they would be
// inherited by every program the user opens from Ravo (a browser, a file manager).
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

struct EngineSettings {
  // Chromium's switches, ours first, then the user's QTWEBENGINE_CHROMIUM_FLAGS word by word.
  std::vector<std::string> chromium_flags;
  // What the platform plugin reads while the QApplication is built; set for that time only.
  std::vector<EnvironmentSetting> while_starting;
  // Qt Quick draws with its software renderer.
  bool software_quick = false;
  bool operator==(const EngineSettings&) const = default;
};

// The settings, given the current environment (`get` answers a variable's value).
EngineSettings engine_settings(const std::function<std::optional<std::string>(const std::string&)>& get);

// Qt's command line: the program, then "--webEngineArgs" and the switches, which the engine
// takes and Qt leaves alone; the program alone when there are none.
std::vector<std::string> qt_arguments(const std::string& program, const EngineSettings& settings);

// The process environment around the engine's start. Made before the QApplication: sets
// `while_starting`, and takes the user's QTWEBENGINE_CHROMIUM_FLAGS out, since the engine
// would take it instead of its command line (its flags are in `chromium_flags`). Each step
// afterwards gives the environment back; the destructor finishes what was not done, so that
// nothing of ours is left for the programs started from Ravo.
class EngineEnvironment {
 public:
  explicit EngineEnvironment(const EngineSettings& settings);
  ~EngineEnvironment();
  EngineEnvironment(const EngineEnvironment&) = delete;
  EngineEnvironment& operator=(const EngineEnvironment&) = delete;

  // The QApplication exists: the platform plugin has read its variables.
  void application_built();
  // The engine has started (the first profile exists): the user's own flags go back.
  void engine_started();

 private:
  std::vector<std::string> set_;
  std::optional<std::string> users_flags_;
  bool flags_taken_ = false;
};

}  // namespace ravo
