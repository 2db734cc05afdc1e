#include "app_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include "bridge.h"
#include "ui_scheme_handler.h"
#include "web_page.h"
#include "window_events.h"
#include "window_registry.h"
#include "x11_taskbar.h"

namespace ravo {
namespace {

QUrl page_url(const std::string& path) {
  std::string route = path.empty() || path.front() != '/' ? "/" + path : path;
  return QUrl(QStringLiteral("%1://%2").arg(kUiScheme, kUiHost) + QString::fromStdString(route));
}

Qt::WindowFlags window_flags(const WindowOptions& options) {
  Qt::WindowFlags flags = Qt::Window;
  if (!options.decorations) flags |= Qt::FramelessWindowHint;
  if (options.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

}  // namespace

std::expected<AppWindow*, std::string> AppWindow::open(const WindowOptions& options, const PageSetup& setup) {
  if (setup.registry->contains(options.label)) {
    return std::unexpected("a window labeled " + options.label + " already exists");
  }
  auto* window = new AppWindow(options, setup);
  setup.registry->add(options.label, window);
  window->view_->load(page_url(options.path));
  if (options.visible) window->show();
  return window;
}

AppWindow::AppWindow(const WindowOptions& options, const PageSetup& setup)
    : QWidget(nullptr, window_flags(options)),
      label_(options.label),
      registry_(*setup.registry),
      view_(new QWebEngineView(this)),
      bridge_(nullptr),
      skip_taskbar_(options.skip_taskbar) {
  // Every window but main goes away when closed; main only hides (closeEvent).
  setAttribute(Qt::WA_DeleteOnClose, options.label != "main");
  setWindowTitle(QString::fromStdString(options.title));
  if (options.resizable) {
    resize(options.width, options.height);
  } else {
    setFixedSize(options.width, options.height);
  }

  auto* page = new WebPage(setup.profile, view_);
  auto* channel = new QWebChannel(page);
  bridge_ = new Bridge(QString::fromStdString(label_), *setup.dispatcher, *setup.services, channel);
  channel->registerObject(QStringLiteral("ravo"), bridge_);
  page->setWebChannel(channel);
  // window.close() from the page is a close request like any other: main only hides.
  connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
  view_->setPage(page);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // The native window exists from the start (also for a hidden window), so its task-bar
  // state is in place before it is ever mapped and other programs can see it.
  winId();
}

AppWindow::~AppWindow() {
  registry_.remove(label_);
  window_events::destroyed(label_);
}

void AppWindow::set_skip_taskbar(bool skip) {
  skip_taskbar_ = skip;
  x11::set_skip_taskbar(this, skip);
}

void AppWindow::closeEvent(QCloseEvent* event) {
  if (window_events::close_requested(label_) == window_events::CloseDecision::hide) {
    hide();
    event->ignore();
    return;
  }
  event->accept();
}

bool AppWindow::event(QEvent* event) {
  // Qt recreates the native window when the web view's GPU surface joins it; the new one
  // starts without our task-bar state.
  if (event->type() == QEvent::WinIdChange) x11::set_skip_taskbar(this, skip_taskbar_);
  return QWidget::event(event);
}

void AppWindow::showEvent(QShowEvent* event) {
  x11::set_skip_taskbar(this, skip_taskbar_);
  QWidget::showEvent(event);
}

}  // namespace ravo
