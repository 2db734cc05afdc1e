#include "tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QStyle>

#include "app/logger.h"
#include "native_menu.h"
#include "physical_pixels.h"

// Outside any namespace, as Qt requires. The resources sit in a static library, whose
// registration object is linked in only when something refers to it.
static void init_desktop_resources() { Q_INIT_RESOURCE(desktop); }

namespace ravo {
namespace {

constexpr const char* kEmbeddedIcon = ":/ravo/tray-icon.png";

auto logger() { return logging::get("ravo::host::tray"); }

std::string debug_quoted(const QString& text) {
  std::string out = "\"";
  for (char c : text.toStdString()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The program sets no window icon of its own, so the style's stands in for it: a tray icon
// without an image would be an invisible slot in the panel.
QIcon application_icon() {
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  return icon;
}

QIcon load_icon() {
  init_desktop_resources();
  QImageReader reader(QString::fromLatin1(kEmbeddedIcon));
  const QImage image = reader.read();
  if (image.isNull()) {
    logger()->error("Failed to load embedded tray icon: {}, using default",
                    debug_quoted(reader.errorString()));
    return application_icon();
  }
  QIcon icon(QPixmap::fromImage(image));
  // A single-colour glyph with alpha: where the platform tints such images to suit the panel
  // (macOS template images), it may.
  icon.setIsMask(true);
  logger()->info("Tray icon loaded successfully from embedded bytes");
  return icon;
}

}  // namespace

static bool status_notifier_watcher_running() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus != nullptr && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

TrayClick tray_click_for(QSystemTrayIcon::ActivationReason reason, QPointF physical_position) {
  TrayClick click;
  click.x = physical_position.x();
  click.y = physical_position.y();
  switch (reason) {
    // Qt reports the second click of a quick pair only as a double click; it is still a click
    // of its own, so two quick clicks toggle the main window twice.
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
      click.button = TrayClick::Button::left;
      click.released = true;
      break;
    case QSystemTrayIcon::Context:
      click.button = TrayClick::Button::right;
      click.released = true;
      break;
    case QSystemTrayIcon::MiddleClick:
      click.button = TrayClick::Button::middle;
      click.released = true;
      break;
    case QSystemTrayIcon::Unknown:
      click.button = TrayClick::Button::left;
      click.released = false;
      break;
  }
  return click;
}

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(const std::vector<MenuItem>& items,
                                                                       MenuHandler& handler) {
  const QIcon image = load_icon();
  if (image.isNull()) return std::unexpected(std::string("there is no image for the tray icon"));

  std::unique_ptr<TrayIcon> tray(new TrayIcon(handler));
  tray->menu_.reset(tray->build_menu(items));
  tray->icon_ = std::make_unique<QSystemTrayIcon>(image);
  // The right button opens this menu; the left one only reaches the click handler.
  tray->icon_->setContextMenu(tray->menu_.get());
  // As a StatusNotifierItem the menu is exported for hosts that draw it; a host that draws
  // none (swaybar) calls ContextMenu instead, which Qt reports as a Context activation, and the
  // program then shows its own menu at the pointer. The XEmbed tray shows the menu itself.
  const bool notifier_item = status_notifier_watcher_running();
  QObject::connect(tray->icon_.get(), &QSystemTrayIcon::activated, tray->icon_.get(),
                   [&handler, self = tray.get(), notifier_item](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Context && notifier_item) self->show_menu_at_pointer();
                     handler.on_tray_click(tray_click_for(reason, pixels::cursor_physical()));
                   });
  // Without a tray host yet (a panel that starts after the program, a desktop without one)
  // the icon still exists: Qt docks it as soon as a tray host appears.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    tray->host_found_ = false;
    logger()->warn("No system tray is running; the tray icon appears once one starts");
  }
  // Off X11 the only tray is the StatusNotifier one, and it needs a watcher on the session bus.
  if (QGuiApplication::platformName() != QLatin1String("xcb") && !status_notifier_watcher_running()) {
    tray->host_found_ = false;
    logger()->warn(
        "No StatusNotifierWatcher on the session bus: this desktop shows no tray icon; "
        "the program's windows and command lines still work");
  }
  tray->icon_->show();
  return tray;
}

QMenu* TrayIcon::build_menu(const std::vector<MenuItem>& items) {
  return build_native_menu(items, [&handler = handler_](const std::string& id) { handler.on_menu(id); });
}

void TrayIcon::show_menu_at_pointer() {
  if (menu_) menu_->popup(QCursor::pos());
}

void TrayIcon::set_items(const std::vector<MenuItem>& items) {
  std::unique_ptr<QMenu> old = std::move(menu_);
  menu_.reset(build_menu(items));
  icon_->setContextMenu(menu_.get());
  // The old menu may be the one open right now: it goes once the event loop is done with it.
  if (old) old.release()->deleteLater();
}

// Out of line: the members need QMenu whole.
TrayIcon::TrayIcon(MenuHandler& handler) : handler_(handler) {}

TrayIcon::~TrayIcon() = default;

}  // namespace ravo
