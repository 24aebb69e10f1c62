// Renders of the paged gallery (5 and 16 participants, with the page buttons
// shown) and of the view-mode popover with either layout active. No window
// of the program places them: they are put into the meeting window here.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/video_layout/qvim_meeting_gallery_view.h"
#include "app/ui/video_layout/qvim_mode_switch_pop_ctrl.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>

#include <string>

namespace gallery_paged_snapshots {
namespace {

// Renders the paged gallery in the meeting window with 5 and then 16 participants, then the
// view-mode popover with the focus model on and off. Users pile up in the shared manager from one
// count to the next, so the counts must rise. Galleries and anchors are temporary children of the
// window's content, each deleted before the next is made. The account, the user list and the focus
// flag are set back at the end.
constexpr int kFootHeight = 56;

// Joins the name into the JSON text unescaped, so it must hold no quotation mark or backslash.
// "李四" gives {"userName":"李四","clientType":"11"}.
std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

// Fifteen names, just enough for 16 participants with the local user. A larger count needs more
// names, or the index below runs past the end.
const char* const kNames[] = {"张三", "李四", "王五", "赵六", "孙七 Seven", "周八", "吴九", "郑十",
                              "冯十一", "陈十二", "褚十三", "卫十四", "蒋十五", "沈十六", "韩十七"};

// The page buttons have no artwork in this tree: a light tint shows where they sit.
void tintPageButtons(QvIMMeetingGalleryView& gallery) {
  for (platform::ui::Button* button : {gallery.leftPageBtn(), gallery.rightPageBtn()}) {
    // A button of another type keeps its look but is still shown.
    if (auto* layered = dynamic_cast<qvim_chrome::LayerButton*>(button)) {
      QColor tint(Qt::white);
      tint.setAlphaF(0.35);
      layered->setLayerBackground(tint);
    }
    button->show();
  }
}

}  // namespace
}  // namespace gallery_paged_snapshots

CORANDEL_SNAPSHOT_GROUP(galleryPaged) {
  namespace s = gallery_paged_snapshots;
  auto& shots = context.shots;
  auto& manager = QvMeetingManager::shared();
  // Kept even when empty, so that the end of the group can put back exactly what was there.
  const std::string account = manager.myself()->accountId();
  if (account.empty()) manager.myself()->setAccountId("snapshot-me");
  manager.resetUsersForRoomEntry();
  manager.myself()->setName("我 自己");
  QWidget* content = context.root->view();

  // Declared outside the loop so that joining carries on: the pass for 5 adds g1 to g4, the pass
  // for 16 adds g5 to g15.
  int joined = 0;
  for (const int participants : {5, 16}) {
    for (; joined < participants - 1; ++joined) {
      const std::string id = "g" + std::to_string(joined + 1);
      manager.addUser(id, s::userData(s::kNames[joined]));
    }
    // Runs the work queued by the joins before the gallery is built.
    platform::dispatch::runMainQueueUntilIdle();
    auto* gallery = new QvIMMeetingGalleryView(content);
    // Leaves a 56-point strip free at the bottom.
    gallery->setGeometry(0, 0, content->width(), content->height() - s::kFootHeight);
    gallery->show();
    gallery->refreshWhenUserCountChange();
    // Comes after the refresh, so the buttons are shown last, just before the render.
    s::tintPageButtons(*gallery);
    QCoreApplication::processEvents();
    const std::string name = "gallery_paged_" + std::to_string(participants);
    shots.save(context.meeting->window(), name.c_str());
    delete gallery;
  }

  for (const bool focusActive : {true, false}) {
    QvMeetingCrtRoomInfoMgr::shared().setIsFocusModel(focusActive);
    auto* anchor = new QWidget(content);
    // Centres the 24-point anchor near the top: a content width of 940 gives x = 458.
    anchor->setGeometry(content->width() / 2 - 12, 8, 24, 24);
    anchor->show();
    auto pop = QvIMModeSwitchPopCtrl::create(QSizeF(284, 130), nullptr);
    pop->displayFromSourceView(anchor);
    QCoreApplication::processEvents();
    // Without a popover or its window no image is saved, and the loop goes on.
    if (auto popover = pop->popover(); popover && popover->window())
      shots.save(popover->window(), focusActive ? "view_mode_popover_speaker" : "view_mode_popover_gallery");
    // Dismissed before the anchor is deleted, since the popover was displayed from that widget.
    pop->dismiss();
    delete anchor;
  }
  QvMeetingCrtRoomInfoMgr::shared().setIsFocusModel(false);

  manager.resetUsersForRoomEntry();
  manager.myself()->setAccountId(account);
  platform::dispatch::runMainQueueUntilIdle();
}
