// Renders of the right-hand panel: its tab bar with one, two and three tabs,
// and a tab's menu open over it.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"
#include "app/ui/window_chrome/qvim_community_top_button.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"
#include "platform/ui/popover.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QPainter>

#include <memory>
#include <string>
#include <vector>

namespace rpanel_snapshots {

constexpr int kPanelHeight = 680;

// The panel and, when one is open, its tab menu where they lie on screen.
class PanelWithMenuShot final : public QWidget {
 public:
  // Both widgets are grabbed here, in the constructor, so the shot no longer needs them
  // afterwards. A null menu window gives a picture of the panel alone.
  PanelWithMenuShot(QWidget* panel, QWidget* menuWindow) {
    QRect area(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    picture_.push_back({area.topLeft(), panel->grab()});
    if (menuWindow) {
      const QRect menu(menuWindow->mapToGlobal(QPoint(0, 0)), menuWindow->size());
      picture_.push_back({menu.topLeft(), menuWindow->grab()});
      // The menu may reach beyond the panel, so the picture grows to hold both rectangles.
      area = area.united(menu);
    }
    origin_ = area.topLeft();
    resize(area.size());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xd0, 0xd0, 0xd0));
    // Screen positions become picture positions by subtracting the common origin. With a panel at
    // (300, 200) and a menu at (250, 230), the origin is (250, 200), so the panel is drawn at (50,
    // 0) and the menu at (0, 30). The menu was pushed last and so lies on top.
    for (const auto& [at, pixmap] : picture_) painter.drawPixmap(at - origin_, pixmap);
  }

 private:
  std::vector<std::pair<QPoint, QPixmap>> picture_;
  QPoint origin_;
};

// Counting starts at 1, so participants(3) adds two users, snap1 and snap2. The main queue is run
// afterwards so the changes have been handled before a panel is built.
void participants(size_t count) {
  auto& manager = QvMeetingManager::shared();
  manager.resetUsersForRoomEntry();
  for (size_t i = 1; i < count; ++i) manager.addUser("snap" + std::to_string(i), "{}");
  platform::dispatch::runMainQueueUntilIdle();
}

}  // namespace rpanel_snapshots

CORANDEL_SNAPSHOT_GROUP(rpanelRightPanel) {
  namespace s = rpanel_snapshots;
  auto& shots = context.shots;
  // Nothing reads the stage again; it is held for its lifetime, which spans the whole group.
  const snapshots::MeetingStage stage;
  s::participants(3);

  struct Layout {
    const char* name;
    // Tab types in the order they are opened, which need not be ascending: the three-tab layout
    // opens 2, then 0, then 1.
    std::vector<uint64_t> opened;
    int unread;
  };
  for (const Layout& layout : {Layout{"rpanel_panel_one_tab", {1}, 0}, Layout{"rpanel_panel_two_tabs", {2, 1}, 7},
                               Layout{"rpanel_panel_three_tabs", {2, 0, 1}, 120}}) {
    auto panel = QvIMRightCommunityViewController::create();
    QWidget host;
    host.resize(QvIMRightCommunityViewController::kPanelWidth, s::kPanelHeight);
    panel->view()->setParent(&host);
    platform::ui::pinToEdges(panel->view(), &host);
    // QWidget::setParent hides the widget it moves, so the view has to be shown explicitly.
    panel->view()->show();
    host.show();
    for (uint64_t type : layout.opened) panel->reloadTopStackWithType(type);
    // The unread count is built up by feeding in one received message at a time, so 120 means 120
    // calls to the panel, as live chat would make them.
    for (int i = 0; i < layout.unread; ++i) {
      auto message = std::make_shared<QvIMRightChatModel>();
      message->setType(QvIMRightChatModel::kTypeReceived);
      panel->updateChatWithModel(message);
    }
    shots.save(&host, layout.name);
  }
  {
    auto panel = QvIMRightCommunityViewController::create();
    QWidget host;
    host.move(300, 200);
    host.resize(QvIMRightCommunityViewController::kPanelWidth, s::kPanelHeight);
    panel->view()->setParent(&host);
    platform::ui::pinToEdges(panel->view(), &host);
    panel->view()->show();
    host.show();
    for (uint64_t type : {1, 2}) panel->reloadTopStackWithType(type);
    panel->dealWithTapIndex(1);
    // The menu is opened from the attendee tab's own button after index 1 has been selected, and
    // that button serves as its anchor.
    panel->dealWithPopAction(1, panel->attendeeBtn()->setBtn());
    QCoreApplication::processEvents();
    auto menu = panel->topPopCtrl();
    QWidget* menuWindow = menu && menu->popover() ? menu->popover()->window() : nullptr;
    s::PanelWithMenuShot shot(&host, menuWindow);
    shot.show();
    shots.save(&shot, "rpanel_panel_tab_menu");
    // Dismissed only after saving, because the menu's window must be open when the shot grabs it.
    if (menu) menu->dismissSelf();
    QCoreApplication::sendPostedEvents();
  }
  // The added users live in the shared manager, so they are removed here or later groups would
  // find them in the meeting.
  QvMeetingManager::shared().resetUsersForRoomEntry();
  platform::dispatch::runMainQueueUntilIdle();
}
