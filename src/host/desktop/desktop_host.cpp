#include "desktop_host.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/logger.h"
#include "app/paths.h"
#include "app/product.h"
#include "desktop_app.h"
#include "desktop_identity.h"
#include "engine_settings.h"
#include "file_scheme_handler.h"
#include "instance_server.h"
#include "quit_signals.h"
#include "ui_files.h"
#include "ui_scheme_handler.h"

namespace ravo {

int run_desktop(const char* program, DesktopStart start) {
  if (auto ok = logging::init(paths::app_log_dir(), logging::Console::standard_output); !ok) {
    std::fprintf(stderr, "ravo: %s\n", ok.error().c_str());
    return 1;
  }
  // These must precede the QApplication.
  const EngineSettings engine = engine_settings([](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
  EngineEnvironment engine_environment(engine);
  if (engine.software_quick) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  register_ui_scheme();
  register_file_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  desktop_identity::before_application();

  // Qt sees none of the program's own arguments (they have been read), only the engine's
  // switches, which the engine takes for itself.
  static std::vector<std::string> qt_words = qt_arguments(program, engine);
  static std::vector<char*> qt_argv;
  for (std::string& word : qt_words) qt_argv.push_back(word.data());
  qt_argv.push_back(nullptr);
  static int qt_argc = static_cast<int>(qt_words.size());
  QApplication app(qt_argc, qt_argv.data());
  engine_environment.application_built();
  QApplication::setApplicationName(QString::fromUtf8(product::kName));
  QApplication::setApplicationVersion(QString::fromUtf8(product::kVersion));
  desktop_identity::after_application();
  // The tray keeps the program alive; hiding or closing windows never ends it.
  QApplication::setQuitOnLastWindowClosed(false);

  const auto executable_dir =
      std::filesystem::path(QDir(QCoreApplication::applicationDirPath()).filesystemPath());
  DesktopApp desktop(ui_files::ui_dir(executable_dir));
  // Its profile has started the engine, which has read what it needed.
  engine_environment.engine_started();
  if (auto started = desktop.start(); !started) {
    logging::get("ravo::app")->error("Start-up failed: {}", started.error());
    std::fprintf(stderr, "ravo: start-up failed: %s\n", started.error().c_str());
    return 1;
  }
  DesktopQuitSignals quit_signals;
  for (const std::string& note : start.notes) logging::get("ravo::host::instance")->warn("{}", note);
  if (start.socket) desktop.listen_for_other_starts(*start.socket);
  if (start.request.action != cli::Action::run)
    desktop.handle_request(start.request, logged_answer(start.request));

  int code = QApplication::exec();
  if (!desktop.stop()) {
    // Something would not stop in time; destructors would wait for it, so leave now.
    logging::get("ravo::app")->warn("Leaving without waiting for the work still running");
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace ravo
