#include "ui_scheme_handler.h"

#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/logger.h"
#include "ui_files.h"

namespace ravo {

void register_ui_scheme() {
  QWebEngineUrlScheme scheme(kUiScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure so the page counts as a secure context; CORS-enabled because Vite loads its
  // bundles as `<script type="module" crossorigin>`, which Chromium only fetches from
  // CORS-enabled schemes. No LocalAccessAllowed: pages get no file:// reads from here.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

UiSchemeHandler::UiSchemeHandler(std::filesystem::path ui_dir, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), ui_dir_(std::move(ui_dir)) {}

void UiSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kUiHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  auto file = ui_files::resolve(ui_dir_, path.empty() ? "/" : path);
  if (!file) {
    if (file.error() == ui_files::Refusal::outside_ui_dir) {
      logging::get("ravo::host::scheme")->warn("Refused a request outside the UI directory: {}", path);
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
    } else {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
    return;
  }
  // The job owns the file, so it lives exactly as long as the transfer.
  auto* device = new QFile(QFile::decodeName(QByteArray::fromStdString(file->native())), job);
  if (!device->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  job->reply(QByteArray::fromStdString(ui_files::mime_type(*file)), device);
}

}  // namespace ravo
