// Serves the web UI's files to the pages under ravo://app/. The scheme must be registered
// (register_ui_scheme) before the QApplication exists.
#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <filesystem>

namespace ravo {

inline constexpr char kUiScheme[] = "ravo";
inline constexpr char kUiHost[] = "app";

void register_ui_scheme();

class UiSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  UiSchemeHandler(std::filesystem::path ui_dir, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::filesystem::path ui_dir_;
};

}  // namespace ravo
