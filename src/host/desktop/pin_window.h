// A capture pinned on the screen: a frameless window above the others showing the picture at
// 1:1 (physical pixels), no web view, so each pin costs little more than its pixels. Drag to
// move, the wheel zooms, Ctrl+C copies, Escape or a double click closes; the right button opens
// a menu (copy, save, open in the editor, close).
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>

class QMenu;

namespace ravo {

// The words of the pin's menu, in the user's language.
struct PinTexts {
  QString copy;
  QString save;
  QString open_in_editor;
  QString close;
};

class PinWindow : public QWidget {
  Q_OBJECT

 public:
  // `open_in_editor` is called with `path` when the user asks for the editor.
  PinWindow(QImage image, QString path, PinTexts texts, std::function<void(const QString&)> open_in_editor);

  double zoom() const { return zoom_; }
  const QImage& image() const { return image_; }
  // The menu the right button opens; built anew on each call.
  QMenu* make_menu();
  void copy_to_clipboard() const;
  // Writes the picture to `target`; false when it cannot be written.
  bool save_to(const QString& target) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void apply_zoom(double zoom, QPointF anchor);
  void save_with_dialog();

  QImage image_;
  QString path_;
  PinTexts texts_;
  std::function<void(const QString&)> open_in_editor_;
  double zoom_ = 1.0;
  bool dragging_ = false;
  QPoint drag_offset_;
};

}  // namespace ravo
