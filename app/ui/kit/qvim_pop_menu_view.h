#pragma once

#include "app/ui/kit/qvim_pop_menu_model.h"
#include "platform/ui/menu.h"

#include <map>
#include <memory>

class QAction;

// A menu built once from its models, with one level of submenus. The owner
// pops it up where it likes (popUpAtLocation) and builds a new one to show
// changed models.
class QvIMPopMenuView : public platform::ui::Menu {
 public:
  static constexpr int kMinimumWidth = 200;
  static constexpr double kFontSize = 13;
  // Entries that start a group of their own, below a separator.
  static constexpr const char* kBilingualTitle = "同时显示双语";
  static constexpr const char* kMembersSubtitleTitle = "允许成员开启字幕";
  static constexpr const char* kLogReleased = "[mac-rtc][mac-subtitle] 字幕配置菜单 释放";

  // initWithMenus:
  explicit QvIMPopMenuView(QvIMPopMenuModelList menus, QWidget* parent = nullptr);
  ~QvIMPopMenuView() override;

  const QvIMPopMenuModelList& menuArray() const { return menuArray_; }
  // The model of a top-level item; none for submenu items and separators.
  std::shared_ptr<QvIMPopMenuModel> representedObject(const QAction* item) const;

  platform::ui::Menu* configSubmenu(const QvIMPopMenuModelList& models);
  void menuClick(QAction* item);
  void submenuClick(QAction* item);

 private:
  void configMenu();

  QvIMPopMenuModelList menuArray_;
  std::map<const QAction*, std::shared_ptr<QvIMPopMenuModel>> represented_;
};
