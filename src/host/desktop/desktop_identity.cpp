#include "desktop_identity.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/product.h"

namespace ravo::desktop_identity {
namespace {

constexpr const char* kResourceVariable = "RESOURCE_NAME";
// Whether the variable was set by us, so that a user's own value is neither replaced nor removed.
bool set_here = false;

}  // namespace

void before_application() {
  if (std::getenv(kResourceVariable) != nullptr) return;
  set_here = ::setenv(kResourceVariable, product::kDesktopEntry, 1) == 0;
}

void after_application() {
  QGuiApplication::setDesktopFileName(QString::fromUtf8(product::kDesktopEntry));
  if (!set_here) return;
  // The X11 platform reads the variable once, for its first native window, and keeps the
  // name for all later ones: a window created and dropped here fixes it before the variable
  // goes, and is never mapped.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    QWindow probe;
    probe.create();
  }
  ::unsetenv(kResourceVariable);
  set_here = false;
}

}  // namespace ravo::desktop_identity
