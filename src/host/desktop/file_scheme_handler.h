// Serves local files to the pages as ravofile://local/<absolute path>, so that an <img> or a
// <video> can show a capture or a recording. Only files inside the capture directory are
// served. The scheme must be registered (register_file_scheme) before the QApplication exists.
#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace ravo {

class FileAccess;

inline constexpr char kFileScheme[] = "ravofile";
inline constexpr char kFileHost[] = "local";

void register_file_scheme();

class FileSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  FileSchemeHandler(const FileAccess& access, QObject* parent);
  // Byte ranges need nothing here: WebEngine reads the Range header itself, seeks the file
  // it is given and answers 206 with Content-Range, which is what lets a <video> seek.
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const FileAccess& access_;
};

}  // namespace ravo
