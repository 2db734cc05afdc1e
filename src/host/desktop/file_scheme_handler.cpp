#include "file_scheme_handler.h"

#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <fcntl.h>
#include <sys/stat.h>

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
  // No link is followed below the capture directory, the last component included; non-blocking,
  // so a FIFO there cannot hold the GUI thread.
  auto fd = access_.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, FileAccess::Scope::capture_dir);
  if (!fd) {
    if (fd.error().kind == OpenError::Kind::denied) {
      logging::get("ravo::host::scheme")->warn("Refused a local file outside the capture directory: {}", path);
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
    } else {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
    return;
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
  // The job owns the file, so it lives exactly as long as the transfer.
  auto* device = new QFile(job);
  if (!device->open(fd->get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  (void)fd->release();  // the QFile closes it now
  job->reply(QByteArray::fromStdString(ui_files::mime_type(std::filesystem::path(path))), device);
}

}  // namespace ravo
