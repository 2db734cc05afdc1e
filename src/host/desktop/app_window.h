// A top-level window holding one web page of the UI, known by its label. The page gets its own
// WebChannel with its own Bridge, so replies reach only the page that asked.
#pragma once

#include <QWidget>
#include <expected>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

namespace ravo {

class Bridge;
class Dispatcher;
class ShellServices;
class WindowRegistry;

struct WindowOptions {
  std::string label;
  // Route and query of the page, e.g. "/" or "/editor?path=...".
  std::string path = "/";
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
};

// What every window's page is built from; owned by the host and outliving every window.
struct PageSetup {
  QWebEngineProfile* profile;
  Dispatcher* dispatcher;
  ShellServices* services;
  WindowRegistry* registry;
};

class AppWindow final : public QWidget {
 public:
  // Creates, registers and loads the window; fails when the label is already taken.
  static std::expected<AppWindow*, std::string> open(const WindowOptions& options, const PageSetup& setup);
  ~AppWindow() override;

  const std::string& label() const { return label_; }
  Bridge* bridge() const { return bridge_; }
  void set_skip_taskbar(bool skip);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  AppWindow(const WindowOptions& options, const PageSetup& setup);

  std::string label_;
  WindowRegistry& registry_;
  QWebEngineView* view_;
  Bridge* bridge_;
  bool skip_taskbar_;
};

}  // namespace ravo
