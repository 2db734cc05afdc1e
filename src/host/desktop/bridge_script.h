// The script every page gets before its own scripts run: Qt's WebChannel client and
// `window.ravoBridge`, a promise of the page's bridge object.
#pragma once

#include <QWebEngineScript>
#include <optional>

namespace ravo {
// Fails (empty optional) only when Qt's qwebchannel.js resource is missing from the build.
std::optional<QWebEngineScript> make_bridge_script();
}  // namespace ravo
