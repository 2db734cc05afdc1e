#include "web_page.h"

#include <QUrl>
#include <QWebEngineSettings>

#include "app/logger.h"
#include "platform/opener.h"
#include "ui_scheme_handler.h"

namespace ravo {

// The editor's "Копировать" writes an image/png item through the page's clipboard API, which
// the engine refuses ("Write permission denied") unless the page may use the clipboard. Only the
// app's own documents load here.
WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
}

// Queries and user info can carry tokens, so the log keeps only where the page tried to go.
bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (url.scheme() == QLatin1String(kUiScheme)) return true;
  auto log = logging::get("ravo::host::page");
  log->warn("Refused navigation to {} ({})",
            url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString(),
            is_main_frame ? "page" : "frame");
  // A web link followed in a page opens in the browser instead of replacing the app's page.
  const bool web_link = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
  if (type == NavigationTypeLinkClicked && is_main_frame && web_link && !url.host().isEmpty()) {
    if (auto opened = open_with_default_app(url.toString(QUrl::FullyEncoded).toStdString()); !opened) {
      log->error("Failed to open link in the browser: {}", opened.error());
    }
  }
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
  logging::get("ravo::host::page")->warn("Refused a window opened by the page");
  return nullptr;
}

}  // namespace ravo
