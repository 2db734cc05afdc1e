#include "native_menu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

namespace ravo {
namespace {

constexpr const char* kSeparatorText = "---";

// A tab splits the label from the text QMenu draws in its shortcut column; an ampersand
// would otherwise turn the next letter into a mnemonic.
QString label_of(const MenuItem& item) {
  QString label = QString::fromStdString(item.text).replace(QLatin1Char('&'), QStringLiteral("&&"));
  if (!item.accelerator.empty()) label += QLatin1Char('\t') + QString::fromStdString(item.accelerator);
  return label;
}

void add_items(QMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.text == kSeparatorText) {
      menu->addSeparator();
      continue;
    }
    if (!item.children.empty()) {
      // A submenu's choices reach the top menu's triggered signal as well.
      QMenu* submenu = menu->addMenu(label_of(item));
      submenu->setEnabled(item.enabled);
      add_items(submenu, item.children);
      continue;
    }
    QAction* action = menu->addAction(label_of(item));
    action->setData(QString::fromStdString(item.id));
    action->setEnabled(item.enabled);
  }
}

}  // namespace

QMenu* build_native_menu(const std::vector<MenuItem>& items, MenuChoice on_choice, QWidget* parent) {
  auto* menu = new QMenu(parent);
  add_items(menu, items);
  QObject::connect(menu, &QMenu::triggered, menu, [on_choice = std::move(on_choice)](QAction* action) {
    on_choice(action->data().toString().toStdString());
  });
  return menu;
}

void popup_once_at_pointer(QMenu* menu) {
  // QMenu hides, not closes, after a choice, so WA_DeleteOnClose would miss that path. The
  // choice is delivered after the hide within the same call, before the deferred delete.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu->popup(QCursor::pos());
}

}  // namespace ravo
