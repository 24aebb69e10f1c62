#pragma once

#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;

namespace platform::ui {

// The platform's menu over QMenu: items with a title, an on/off state and an
// action, separators, and submenus attached to items. An item's state is
// only what the owner set; choosing an item never flips it.
class Menu : public QMenu {
 public:
  using ItemAction = std::function<void(QAction* item)>;

  explicit Menu(QWidget* parent = nullptr);

  // Appends an item; `action` runs with the item when it is chosen.
  QAction* addItem(const QString& title, ItemAction action, bool on);
  // The menu becomes `item`'s submenu and is owned by this menu from then on.
  void setSubmenu(QAction* item, Menu* submenu);
  static Menu* submenuOf(const QAction* item);
  // The item whose submenu holds `item`; none for a top-level item.
  static QAction* parentItem(const QAction* item);
  static bool isOn(const QAction* item);
  // The title as given to addItem.
  static QString titleOf(const QAction* item);

  // Chooses the item as the user would.
  static void performAction(QAction* item);

  // Shows the menu with its top-left corner at `location` of `view`, given in
  // the view's bottom-left coordinates; no item is placed under the pointer.
  // Returns at once: the choice arrives through the items' actions.
  void popUpAtLocation(const QPointF& location, QWidget* view);

 private:
  QPointer<QAction> parentItem_;
};

}  // namespace platform::ui
