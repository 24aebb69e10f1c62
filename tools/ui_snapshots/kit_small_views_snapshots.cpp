// Renders of the pop menu and the small shared views.
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/kit/qvim_setting_common_view.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "app/ui/kit/qvim_window_bar.h"
#include "platform/ui/fonts.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QAction>

namespace {

// Renders the pop menu with its submenu, then a panel of small views, then the common settings
// pane with its setting off and on. The menu's content is built here: four items, the first
// holding a nested list of three languages. The menu render relies on that order, as it takes the
// submenu from the first action. The views live only within their own blocks, while the setting is
// stored outside them, so it is read beforehand and written back afterwards.
QvIMPopMenuModelList subtitleMenuModels() {
  // Shared by all seven models: nothing is clicked in a render, so the handler does nothing.
  const QvIMPopMenuModel::ClickBlock ignore = [](const QString&) {};
  const QvIMPopMenuModelList languages{
      QvIMPopMenuModel::create(QStringLiteral("中文"), QString(), true, {}, ignore),
      QvIMPopMenuModel::create(QStringLiteral("English"), QString(), false, {}, ignore),
      QvIMPopMenuModel::create(QStringLiteral("日本語"), QString(), false, {}, ignore),
  };
  return {
      QvIMPopMenuModel::create(QStringLiteral("字幕语言"), QString(), false, languages, ignore),
      QvIMPopMenuModel::create(QStringLiteral("同时显示双语"), QString(), true, {}, ignore),
      QvIMPopMenuModel::create(QStringLiteral("允许成员开启字幕"), QString(), false, {}, ignore),
      QvIMPopMenuModel::create(QStringLiteral("查看字幕记录"), QString(), false, {}, ignore),
  };
}

}  // namespace

CORANDEL_SNAPSHOT_GROUP(kitSmallViews) {
  auto& shots = context.shots;
  {
    QvIMPopMenuView menu(subtitleMenuModels());
    // The menu is never popped up, so it has to be given the size of its content before it is
    // rendered. The same goes for the submenu.
    menu.adjustSize();
    shots.save(&menu, "pop_menu");
    // Needs the first model to have children: an action without a submenu returns null here, and
    // the next line would use it.
    QMenu* languages = menu.actions().first()->menu();
    languages->adjustSize();
    shots.save(languages, "pop_menu_submenu");
  }
  {
    // On the stack, with the views below as its children on the heap; it deletes them when the
    // block ends.
    QWidget panel;
    panel.resize(360, 120);
    panel.setAutoFillBackground(true);
    auto* bar = new QvIMWindowBar(QRect(0, 0, 360, QvIMWindowBar::kHeight), &panel);
    bar->setTitle(QStringLiteral("张三的快速会议"));
    // The views stand side by side within the 360-point width: tags at 20 to 80 and 100 to 200,
    // avatars at 230 to 270 and 290 to 330. A wider one needs the others moved.
    auto* tag = new QvIMTagView(QRect(20, 50, 60, 22), &panel);
    tag->setTagstr(platform::ui::AttributedString(QStringLiteral("主持人"), platform::ui::systemFont(12),
                                                  QvIMColor::_ffc229(), Qt::AlignHCenter));
    // The longer title gets a box of 100 points instead of 60.
    auto* wide = new QvIMTagView(QRect(100, 50, 100, 22), &panel);
    wide->setTagstr(platform::ui::AttributedString(QStringLiteral("联席主持人"), platform::ui::systemFont(12),
                                                   QvIMColor::_ffc229(), Qt::AlignHCenter));
    auto* logo = new QvIMCenterLogoView(&panel);
    logo->setGeometry(230, 44, 40, 40);
    logo->setFillColor(QvIMColor::_1e64ff());
    // Half of the 40-point side, which makes a circle; the second avatar's radius of 8 gives a
    // rounded square.
    logo->setCornerRadius(20);
    logo->setLogoFont(platform::ui::systemFont(14, QFont::Medium));
    logo->setLogoColor(Qt::white);
    logo->setLogoString(QStringLiteral("张三"));
    auto* initials = new QvIMCenterLogoView(&panel);
    initials->setGeometry(290, 44, 40, 40);
    initials->setFillColor(QvIMColor::_ff7700());
    initials->setCornerRadius(8);
    initials->setLogoFont(platform::ui::systemFont(14, QFont::Medium));
    initials->setLogoColor(Qt::white);
    initials->setLogoString(QStringLiteral("AB"));
    panel.show();
    shots.save(&panel, "small_views_bar_tags_avatars");
  }
  {
    // Read before the loop, which would otherwise leave the setting on after its last pass.
    const bool stored = WdSDKCommonTool::getScreenShareNeedFull();
    for (const bool on : {false, true}) {
      WdSDKCommonTool::setScreenShareNeedFull(on);
      // A new pane for each value, built only after the setting is written, so that it can start
      // from that value.
      QvIMSettingCommonView pane(QRect(0, 0, QvIMSettingCommonView::kWidth, QvIMSettingCommonView::kHeight));
      pane.setAutoFillBackground(true);
      pane.show();
      shots.save(&pane, on ? "setting_common_on" : "setting_common_off");
    }
    WdSDKCommonTool::setScreenShareNeedFull(stored);
  }
}
