#include "platform/ui/menu.h"

#include <QAction>

namespace platform::ui {

namespace {
// Marks an item whose owner turned its state on.
constexpr const char* kOnProperty = "platformMenuItemOn";
constexpr const char* kTitleProperty = "platformMenuItemTitle";
}  // namespace

Menu::Menu(QWidget* parent) : QMenu(parent) {}

QAction* Menu::addItem(const QString& title, ItemAction action, bool on) {
  // Titles can be people's names: a "&" is shown, not taken for a shortcut mark.
  auto* item = new QAction(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
  item->setProperty(kTitleProperty, title);
  item->setProperty(kOnProperty, on);
  // Only items that are on draw a check; an off item looks like a plain one.
  item->setCheckable(on);
  item->setChecked(on);
  QObject::connect(item, &QAction::triggered, item, [item, action = std::move(action)] {
    // Qt toggles checkable items on a click; the owner's state stands.
    item->setChecked(isOn(item));
    if (action) action(item);
  });
  addAction(item);
  return item;
}

void Menu::setSubmenu(QAction* item, Menu* submenu) {
  submenu->setParent(this, submenu->windowFlags());
  submenu->parentItem_ = item;
  item->setMenu(submenu);
}

Menu* Menu::submenuOf(const QAction* item) { return item ? dynamic_cast<Menu*>(item->menu()) : nullptr; }

QAction* Menu::parentItem(const QAction* item) {
  auto* owner = item ? dynamic_cast<Menu*>(item->parent()) : nullptr;
  return owner ? owner->parentItem_.data() : nullptr;
}

QString Menu::titleOf(const QAction* item) { return item ? item->property(kTitleProperty).toString() : QString(); }

bool Menu::isOn(const QAction* item) { return item && item->property(kOnProperty).toBool(); }

void Menu::performAction(QAction* item) {
  if (item) item->trigger();
}

void Menu::popUpAtLocation(const QPointF& location, QWidget* view) {
  const QPointF qtPoint(location.x(), view->height() - location.y());
  popup(view->mapToGlobal(qtPoint.toPoint()));
}

}  // namespace platform::ui
