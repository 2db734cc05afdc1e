#include "web_page.h"

#include <QUrl>

#include "app/logger.h"
#include "ui_scheme_handler.h"

namespace ravo {

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

// Queries and user info can carry tokens, so the log keeps only where the page tried to go.
bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (url.scheme() == QLatin1String(kUiScheme)) return true;
  logging::get("ravo::host::page")
      ->warn(
          "Refused navigation to {} ({})",
          url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString(),
          is_main_frame ? "page" : "frame");
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
  logging::get("ravo::host::page")->warn("Refused a window opened by the page");
  return nullptr;
}

}  // namespace ravo
