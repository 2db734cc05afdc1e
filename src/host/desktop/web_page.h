// A page that stays inside the app: it loads only ravo:// documents and opens no windows of
// its own (windows come from the window service, by label).
#pragma once

#include <QWebEnginePage>

namespace ravo {

class WebPage final : public QWebEnginePage {
 public:
  WebPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

}  // namespace ravo
