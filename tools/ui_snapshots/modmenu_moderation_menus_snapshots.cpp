// Renders of the moderation menus: the attendee page's meeting-settings menu
// for the host (both entries on, 278 x 104) and the co-host (one entry,
// 278 x 68), and a video tile's menu as the host, the co-host and an
// ordinary attendee open it on another participant's tile and on their own.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_attendee_view_controller.h"
#include "app/ui/video_layout/menus/qvim_attendee_pop_menu.h"
#include "app/ui/video_layout/qv_custom_popover.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace modmenu_snapshots {

constexpr int kPageWidth = 360;
constexpr int kPageHeight = 680;
constexpr int kTileWidth = 320;
constexpr int kTileHeight = 180;

// A view with a popover over it, where the popover's window stands; grown
// to hold a popover that reaches past the view.
class ViewWithPopover final : public QWidget {
 public:
  // Both widgets are grabbed here, so the shot no longer depends on them once constructed. Without
  // a popup it is simply the view, which still gives an image when a menu failed to open.
  ViewWithPopover(QWidget* view, QWidget* popup) : view_(view->grab()) {
    resize(view->size());
    if (!popup) return;
    popup_ = popup->grab();
    // A grabbed pixmap is rectangular, so the window's shape is kept separately for clipping.
    popupShape_ = popup->mask();
    // The popup is a window of its own; subtracting global positions gives its place in the view's
    // coordinates, negative when it starts left of or above the view.
    popupAt_ = popup->mapToGlobal(QPoint(0, 0)) - view->mapToGlobal(QPoint(0, 0));
    // For a 320 x 180 view and a 120 x 100 popup at (300, -20), the union is 420 x 200 starting at
    // (0, -20). The offset becomes (0, 20), which moves everything down into the widget.
    const QRect all = QRect(QPoint(0, 0), view->size()).united(QRect(popupAt_, popup->size()));
    offset_ = -all.topLeft();
    resize(all.size());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1d, 0x1d, 0x1d));
    painter.translate(offset_);
    painter.drawPixmap(0, 0, view_);
    if (popup_.isNull()) return;
    painter.translate(popupAt_);
    // The clip is set after the second translate because the shape is in the popup's coordinates.
    // An empty mask means an unshaped window; clipping to it would draw nothing.
    if (!popupShape_.isEmpty()) painter.setClipRegion(popupShape_);
    painter.drawPixmap(0, 0, popup_);
  }

 private:
  QPixmap view_;
  QPixmap popup_;
  QRegion popupShape_;
  QPoint popupAt_;
  QPoint offset_;
};

struct Person {
  const char* id;
  const char* name;
  uint64_t role;
  bool audio;
  bool video;
};

// Rebuilds the meeting around the local user in a fixed order: clear, describe the local user, add
// the others, run the queue, fill in their details, sort. Clearing first stops participants from
// piling up from scene to scene.
void seat(uint64_t myRole) {
  QvMeetingManager& manager = QvMeetingManager::shared();
  manager.resetUsersForRoomEntry();
  manager.myself()->setName("王小明");
  manager.myself()->setRole(myRole);
  manager.myself()->setAudioAvailable(true);
  const std::vector<Person> people = {
      {"mod-host", "主持人张三", QvMUserModel::kRoleHost, true, true},
      {"mod-cohost", "李四", QvMUserModel::kRoleCoHost, true, true},
      {"mod-attendee", "Li Na", QvMUserModel::kRoleAttendee, false, false},
  };
  for (const auto& person : people) {
    // The local user takes the host's place when it is the host.
    if ((myRole & QvMUserModel::kRoleHost) && person.role == QvMUserModel::kRoleHost) continue;
    // The name is pasted into the JSON unescaped, so names in the table must not contain quotes or
    // backslashes.
    manager.addUser(person.id, std::string(R"({"userName":")") + person.name + R"("})");
  }
  // Finishes queued work before the lookups below, which pass over any participant that can't be
  // found yet.
  platform::dispatch::runMainQueueUntilIdle();
  for (const auto& person : people) {
    const auto user = manager.userForId(person.id);
    // Also covers the host left out above when the local user has that role.
    if (!user) continue;
    user->setAccountId(person.id);
    user->setRole(person.role);
    user->setAudioAvailable(person.audio);
    user->setVideoAvailable(person.video);
  }
  // Sorted last, since roles are assigned only after the participants have been added.
  manager.sortUsersSet();
}

// Installs a whole new model, so a setting from an earlier scene can't linger.
void setRoom(const std::string& lock, bool waitingRoom, const std::string& focusUserId) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setLock(lock);
  info->setWaitingRoom(waitingRoom);
  info->setFocusUserId(focusUserId);
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
}

// Call setRoom first: this function seats the participants but leaves the room's lock and
// waiting-room settings to the caller.
void settingsMenu(snapshots::Snapshots& shots, uint64_t role, const char* name) {
  seat(role);
  auto page = QvIMAttendeeViewController::create();
  page->view()->resize(kPageWidth, kPageHeight);
  page->view()->show();
  // Called by hand because the page is shown directly, with no parent controller to announce it.
  page->viewWillAppear();
  page->clickSetAction(page->setButton());
  QCoreApplication::processEvents();
  const auto menu = page->setPopMenu();
  const auto popover = menu ? menu->popover() : nullptr;
  // Null if any link in the chain is missing; the page is then saved without a menu and the
  // separate menu image is left out.
  QWidget* window = popover ? popover->window() : nullptr;
  ViewWithPopover shot(page->view(), window);
  shots.save(&shot, name);
  if (window) shots.save(window, (std::string(name) + "_alone").c_str());
  if (menu) menu->dismissSelf();
  QCoreApplication::sendPostedEvents();
  // Deferred deletions are requested by type because the plain call above doesn't deliver them
  // outside the event loop. This frees the closed menu before the next scene.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// `targetId` empty: the local user's own tile. `focusId`: whose tile holds
// the room's focus video.
void tileMenu(snapshots::Context& context, uint64_t role, const std::string& targetId, const char* name,
              const std::string& focusId = std::string()) {
  seat(role);
  setRoom("off", false, focusId);
  QvMeetingManager& manager = QvMeetingManager::shared();
  // The focus is recorded twice, in the room model and on the participant, and seat() has to run
  // first so that the participant exists.
  if (const auto focus = focusId.empty() ? nullptr : manager.userForId(focusId)) focus->setFocusVideoStatus(true);
  const auto target = targetId.empty() ? manager.myself() : manager.userForId(targetId);
  // Reached, for example, if a host scene asked for mod-host, whom seat() leaves out in that case.
  if (!target) {
    std::printf("FAILED %s: no participant %s\n", name, targetId.c_str());
    return;
  }
  auto* cell = new QvMeetingFocusCell(QRect(40, 40, kTileWidth, kTileHeight), context.meeting->window());
  // The cell gets a plain pointer; `target` keeps the model alive until the function returns, and
  // the cell is detached before it is deleted.
  cell->setModel(target.get());
  cell->show();
  cell->morePopDidClick();
  QCoreApplication::processEvents();
  const auto popover = cell->customPopover();
  QWidget* window = popover ? popover->window() : nullptr;
  // The failure is only printed: the tile is still saved, without a menu.
  if (!window) std::printf("FAILED %s: no menu\n", name);
  ViewWithPopover shot(cell, window);
  context.shots.save(&shot, name);
  // Closed while the cell it came from still exists; the delete follows below.
  if (popover) popover->close();
  cell->detachModel();
  delete cell;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace modmenu_snapshots

CORANDEL_SNAPSHOT_GROUP(modmenuModerationMenus) {
  using namespace modmenu_snapshots;
  const snapshots::MeetingStage stage;
  // seat() overwrites the local user's name, so it is kept here and put back at the end.
  const std::string myName = QvMeetingManager::shared().myself()->name();
  // The host carries two role bits, which is why seat() tests for the host bit with & and not ==.
  constexpr uint64_t kHost = QvMUserModel::kRoleHost | QvMUserModel::kRoleCreator;
  constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
  constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;

  // Each settings scene sets the room just before opening its menu; the lock is on for the host
  // and off for the co-host.
  setRoom("on", true, "");
  settingsMenu(context.shots, kHost, "modmenu_settings_host");
  setRoom("off", true, "");
  settingsMenu(context.shots, kCoHost, "modmenu_settings_cohost");

  tileMenu(context, kHost, "mod-attendee", "modmenu_tile_host_on_attendee");
  // The co-host's tile holds the focus video: its cancel rows.
  tileMenu(context, kHost, "mod-cohost", "modmenu_tile_host_on_cohost_focus", "mod-cohost");
  tileMenu(context, kHost, "", "modmenu_tile_host_own");
  tileMenu(context, kCoHost, "mod-attendee", "modmenu_tile_cohost_on_attendee");
  tileMenu(context, kCoHost, "mod-host", "modmenu_tile_cohost_on_host");
  tileMenu(context, kCoHost, "", "modmenu_tile_cohost_own");
  tileMenu(context, kAttendee, "mod-host", "modmenu_tile_attendee_on_host");
  tileMenu(context, kAttendee, "", "modmenu_tile_attendee_own");

  // Undoes what the scenes left in the shared managers. The queue is run last so that work started
  // by clearing the participants ends here and not in the next group.
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(nullptr);
  QvMeetingManager::shared().myself()->setRole(0);
  QvMeetingManager::shared().myself()->setName(myName);
  QvMeetingManager::shared().myself()->setAudioAvailable(false);
  QvMeetingManager::shared().resetUsersForRoomEntry();
  platform::dispatch::runMainQueueUntilIdle();
}
