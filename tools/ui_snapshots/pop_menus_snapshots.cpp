// Renders of the pop menus and the audio bubble, each opened from a button
// of the meeting window as its caller opens it: the attendee row's more
// menu with a tagged row, the device settings' wide list, the panel's icon
// menu and the share toolbar's dark one, the attendee settings' switches,
// the share-range options and the microphone warning.
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/video_layout/menus/qvim_attendee_pop_menu.h"
#include "app/ui/video_layout/menus/qvim_audio_wrong_pop_ctrl.h"
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"
#include "app/ui/video_layout/menus/qvim_more_pop_menu.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_vc.h"
#include "platform/ui/popover.h"
#include "platform/ui/stack_view.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include <memory>

namespace pop_menus_snapshots {
namespace {

QColor blackAt(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(alpha);
  return color;
}

// A popover's picture cut to its window's shape (the body and its arrow),
// which a plain grab of the window ignores.
class ShapedShot final : public QWidget {
 public:
  ShapedShot(QWidget* window, QWidget* parent) : QWidget(parent), picture_(window->grab()), shape_(window->mask()) {
    resize(window->size());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!shape_.isEmpty()) painter.setClipRegion(shape_);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
  QRegion shape_;
};

// Shoots the popover's window, then closes it.
void shoot(snapshots::Snapshots& shots, const std::shared_ptr<platform::ui::Popover>& popover, const char* name,
           QWidget* stage) {
  QCoreApplication::processEvents();
  if (popover && popover->window()) {
    ShapedShot shot(popover->window(), stage);
    shot.show();
    shots.save(&shot, name);
    popover->close();
  }
  QCoreApplication::sendPostedEvents();
}

}  // namespace
}  // namespace pop_menus_snapshots

CORANDEL_SNAPSHOT_GROUP(popMenus) {
  namespace s = pop_menus_snapshots;
  auto& shots = context.shots;
  QWidget* window = context.meeting->window();
  auto* anchor = new QWidget(window);
  anchor->setGeometry(400, 400, 32, 32);
  anchor->show();

  // An attendee row's more menu: 137 wide, 32 per row + 16, the camera row tagged.
  {
    QvIMMorePopMenuItems items;
    for (const char* title : {"关闭摄像头", "聊天", "修改名称", "设为主持人", "设为联席主持人", "设为全员焦点视频"}) {
      items.push_back(std::make_shared<QvIMMorePopMenuItem>(QString::fromUtf8(title), false, s::blackAt(0.66)));
    }
    items.push_back(std::make_shared<QvIMMorePopMenuItem>(QStringLiteral("移除参会人"), false,
                                                          WdSDKCommonTool::colorFromString("FF4754")));
    items[0]->setShowTag(true);
    auto menu = std::make_shared<QvIMMorePopMenu>(items, QSizeF(137, 32.0 * items.size() + 16));
    s::shoot(shots, menu->displayFromSourceView(anchor, platform::ui::RectEdge::kMaxY), "pop_menu_more_attendee", window);
  }
  // The device settings' camera list: 447 wide.
  {
    QvIMMorePopMenuItems items;
    for (const char* title : {"FaceTime 高清摄像头（内建）", "USB 2.0 Camera", "虚拟摄像头 OBS Virtual Camera"}) {
      items.push_back(std::make_shared<QvIMMorePopMenuItem>(QString::fromUtf8(title), false, s::blackAt(0.66)));
    }
    auto menu = std::make_shared<QvIMMorePopMenu>(items, QSizeF(447, 32.0 * items.size() + 16));
    s::shoot(shots, menu->displayFromSourceView(anchor), "pop_menu_more_devices", window);
  }
  // The panel's tab menu: 118 x 80, light.
  {
    QvIMRightPopMenuItems items = {
        std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("关闭"), QStringLiteral("qvim_right_close")),
        std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("独立弹出"), QStringLiteral("qvim_right_single"))};
    auto menu = std::make_shared<QvIMRightTopPopCtrl>(items, QSizeF(118, 80));
    menu->displayFromSourceView(anchor);
    s::shoot(shots, menu->popover(), "pop_menu_icon_panel", window);
  }
  // The share toolbar's more menu: 96 wide, dark.
  {
    QvIMRightPopMenuItems items = {
        std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("邀请"), QStringLiteral("qvim_share_pop_invite")),
        std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("聊天"), QStringLiteral("qvim_share_pop_chat")),
        std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("设置"), QStringLiteral("qvim_share_pop_set"))};
    auto menu = std::make_shared<QvIMRightTopPopCtrl>(items, QSizeF(96, 32.0 * items.size() + 16));
    menu->setBgColor(WdSDKCommonTool::colorFromString("28292A"));
    for (const auto& item : items) item->setIsBlack(true);
    menu->displayFromSourceView(anchor);
    s::shoot(shots, menu->popover(), "pop_menu_icon_toolbar_dark", window);
  }
  // The attendee panel's meeting settings: 278 x 104, the meeting locked.
  {
    QvIMAttendeePopMenuItems items = {
        std::make_shared<QvIMAttendeePopMenuItem>(QStringLiteral("锁定会议"), QString(), false, true, false),
        std::make_shared<QvIMAttendeePopMenuItem>(QStringLiteral("开启等候室"), QString(), false, false, false)};
    auto menu = QvIMAttendeePopMenu::create(QStringLiteral("会议设置"), items, QSizeF(278, 104));
    menu->displayFromSourceView(anchor);
    s::shoot(shots, menu->popover(), "pop_menu_check_settings", window);
  }
  // The share-range options: 278 x 138, two rows.
  {
    QvIMPopMenuItems items = {
        QvIMPopMenuItem::create(QStringLiteral("全体成员可共享"), QStringLiteral("所有参会人都可以发起共享"), true, true,
                                true, QStringLiteral("设置"), nullptr),
        QvIMPopMenuItem::create(QStringLiteral("仅主持人/联席主持人可共享"), QStringLiteral("其他参会人不能发起共享"),
                                true, false, false, QStringLiteral("设置"), nullptr)};
    auto menu = QvIMPopMenuVc::create(items, QStringLiteral("共享设置"), QSizeF(278, 138));
    menu->displayFromSourceView(anchor);
    s::shoot(shots, menu->popover(), "pop_menu_generic_share_range", window);
  }
  // The microphone warning under the toolbar's microphone button.
  {
    auto bubble = QvIMAudioWrongPopCtrl::create();
    bubble->displayFromSourceView(anchor);
    s::shoot(shots, bubble->popover(), "pop_audio_wrong_bubble", window);
  }
  delete anchor;
}
