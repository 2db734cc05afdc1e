#include "bridge_script.h"

#include <QFile>

namespace ravo {
namespace {

// Runs in the page's own world so the UI sees `window.ravoBridge`. The WebChannel client is
// kept inside the function scope: the page gets the promise and nothing else. The transport
// may be installed a moment after document creation, so its absence is retried rather than
// taken as a failure; a page that never gets it is told so instead of waiting forever.
constexpr char kBootstrap[] = R"JS(
  const bridge = new Promise((resolve, reject) => {
    const started = Date.now();
    const connect = () => {
      if (window.qt && window.qt.webChannelTransport) {
        new QWebChannel(window.qt.webChannelTransport, (channel) => resolve(channel.objects.ravo));
      } else if (Date.now() - started > 10000) {
        reject(new Error('ravo bridge: the WebChannel transport never appeared'));
      } else {
        setTimeout(connect, 10);
      }
    };
    connect();
  });
  Object.defineProperty(window, 'ravoBridge', { value: bridge, writable: false, configurable: false });
)JS";

}  // namespace

std::optional<QWebEngineScript> make_bridge_script() {
  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!client.open(QIODevice::ReadOnly)) return std::nullopt;
  QString source = QStringLiteral("(function () {\n'use strict';\n") + QString::fromUtf8(client.readAll()) +
                   QStringLiteral("\n") + QString::fromUtf8(kBootstrap) + QStringLiteral("})();\n");
  QWebEngineScript script;
  script.setName(QStringLiteral("ravo-bridge"));
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace ravo
