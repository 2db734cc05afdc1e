#include "file_scheme_handler.h"

#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/logger.h"
#include "file_access.h"
#include "ui_files.h"

namespace ravo {

void register_file_scheme() {
  QWebEngineUrlScheme scheme(kFileScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, so the app's secure pages may load it without mixed-content blocking; CORS-enabled,
  // so they may also fetch() it (WebEngine then answers with the page's origin allowed). No
  // LocalScheme / LocalAccessAllowed: this scheme is the only road to the disk, and it is narrow.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

FileSchemeHandler::FileSchemeHandler(const FileAccess& access, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), access_(access) {}

void FileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kFileHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  auto real = access_.resolve_in_capture_dir(path);
  if (!real) {
    logging::get("ravo::host::scheme")->warn("Refused a local file outside the capture directory: {}", path);
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(*real, error)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job owns the file, so it lives exactly as long as the transfer.
  auto* device = new QFile(QFile::decodeName(QByteArray::fromStdString(real->native())), job);
  if (!device->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  job->reply(QByteArray::fromStdString(ui_files::mime_type(*real)), device);
}

}  // namespace ravo
