/*
 * Builds a menu from a list of entry models once, at construction, and leads a chosen row back to
 * the callbacks of its model. The link is a map from top-level items to models: a top-level click
 * looks up the chosen item, a submenu click the item that opened the submenu. The callbacks of
 * submenu models are therefore not run.
 */
#include "app/ui/kit/qvim_pop_menu_view.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/ui/fonts.h"

#include <QAction>

QvIMPopMenuView::QvIMPopMenuView(QvIMPopMenuModelList menus, QWidget* parent)
    : platform::ui::Menu(parent), menuArray_(std::move(menus)) {
  configMenu();
}

QvIMPopMenuView::~QvIMPopMenuView() { WdSDKFlowLogManager::sharedInstance().insertInfoLog(kLogReleased); }

std::shared_ptr<QvIMPopMenuModel> QvIMPopMenuView::representedObject(const QAction* item) const {
  const auto found = represented_.find(item);
  return found == represented_.end() ? nullptr : found->second;
}

void QvIMPopMenuView::configMenu() {
  setMinimumWidth(kMinimumWidth);
  setFont(platform::ui::systemFont(kFontSize, QFont::Normal));
  for (const auto& model : menuArray_) {
    if (!model) continue;
    // The separator depends on an exact match of the title, so a reworded title loses it.
    if (model->title() == QString::fromUtf8(kBilingualTitle) || model->title() == QString::fromUtf8(kMembersSubtitleTitle)) {
      addSeparator();
    }
    QAction* item = addItem(model->title(), [this](QAction* chosen) { menuClick(chosen); }, model->mark());
    if (!model->subMenu().empty()) setSubmenu(item, configSubmenu(model->subMenu()));
    represented_[item] = model;
  }
}

platform::ui::Menu* QvIMPopMenuView::configSubmenu(const QvIMPopMenuModelList& models) {
  auto* submenu = new platform::ui::Menu(this);
  for (const auto& model : models) {
    if (!model) continue;
    // Only the title and the mark are taken over; an entry's own submenu, index and callbacks are
    // ignored at this level.
    submenu->addItem(model->title(), [this](QAction* chosen) { submenuClick(chosen); }, model->mark());
  }
  return submenu;
}

void QvIMPopMenuView::menuClick(QAction* item) {
  // A row with a submenu runs nothing itself; its callback waits for a choice inside the submenu.
  if (!item || submenuOf(item)) return;
  // This shared pointer keeps the model usable between the two callbacks. After the first one,
  // nothing here may touch the menu's own members.
  const std::shared_ptr<QvIMPopMenuModel> model = representedObject(item);
  if (!model) return;
  // Held by value: a callback may drop the menu and with it the model.
  if (auto click = model->clickBlock()) click(titleOf(item));
  if (auto clickIndex = model->clickIndexBlock()) clickIndex(model->index());
}

void QvIMPopMenuView::submenuClick(QAction* item) {
  if (!item) return;
  const std::shared_ptr<QvIMPopMenuModel> parent = representedObject(parentItem(item));
  if (!parent) return;
  // The parent's callback receives the title of the submenu row, which is how it tells the choices
  // apart.
  if (auto click = parent->clickBlock()) click(titleOf(item));
}
