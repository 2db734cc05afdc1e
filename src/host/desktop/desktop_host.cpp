#include "desktop_host.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "app/logger.h"
#include "app/paths.h"
#include "app/product.h"
#include "desktop_app.h"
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
  apply_engine_settings();
  register_ui_scheme();
  register_file_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  // Qt sees no arguments: the command line is the program's own and has been read.
  static int qt_argc = 1;
  static char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromUtf8(product::kName));
  QApplication::setApplicationVersion(QString::fromUtf8(product::kVersion));
  // The tray keeps the program alive; hiding or closing windows never ends it.
  QApplication::setQuitOnLastWindowClosed(false);

  const auto executable_dir =
      std::filesystem::path(QDir(QCoreApplication::applicationDirPath()).filesystemPath());
  DesktopApp desktop(ui_files::ui_dir(executable_dir));
  if (auto started = desktop.start(); !started) {
    logging::get("ravo::app")->error("Start-up failed: {}", started.error());
    std::fprintf(stderr, "ravo: start-up failed: %s\n", started.error().c_str());
    return 1;
  }
  DesktopQuitSignals quit_signals;
  for (const std::string& note : start.notes) logging::get("ravo::host::instance")->warn("{}", note);
  if (start.socket) desktop.listen_for_other_starts(*start.socket);
  if (start.request.action != cli::Action::run) desktop.handle_request(start.request, logged_answer());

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
