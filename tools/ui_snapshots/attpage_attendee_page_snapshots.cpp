// Renders of the attendee page at the panel's 360 x 680: the host's list
// with a hovered row and an open rename, the waiting-room tab with a person
// waiting and one being admitted, a search that finds nobody, and the
// ordinary attendee's page without settings button and bottom bar.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/ui/attendees/qvim_attendee_view_controller.h"
#include "app/ui/attendees/qvim_attendee_list_table.h"
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"
#include "platform/dispatch/main_queue.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

#include <memory>
#include <string>
#include <vector>

namespace attpage_snapshots {

// Seats a fixed cast in the shared meeting manager and the waiting room, opens the attendee page
// on that state and saves a picture after each step of a scripted walk. The people must be in
// place before openPage, because it hands the page the manager's current users. One page serves
// all the host pictures and carries its state from step to step, so a hover or an open editor is
// undone before the next picture. The attendee picture gets a new page after the role change. The
// manager and the room info are shared objects, so the group empties them again at its end.
constexpr int kPageWidth = 360;
constexpr int kPageHeight = 680;

struct Person {
  const char* id;
  const char* name;
  uint64_t role;
  bool audio;
  bool video;
  int64_t volume;
};

// Works in two passes: everyone is added, the main queue is drained, and each user is then looked
// up by id to get role, devices and volume. Sorting comes last, when the final roles and states
// are set.
void seatParticipants() {
  QvMeetingManager& manager = QvMeetingManager::shared();
  manager.resetUsersForRoomEntry();
  manager.myself()->setName("王小明");
  manager.myself()->setRole(QvMUserModel::kRoleHost | QvMUserModel::kRoleCreator);
  manager.myself()->setAudioAvailable(true);
  const std::vector<Person> people = {
      {"snap-u1", "李四", QvMUserModel::kRoleCoHost, true, true, 55},
      {"snap-u2", "Li Na", QvMUserModel::kRoleAttendee, true, false, 90},
      {"snap-u3", "Bob", QvMUserModel::kRoleAttendee, false, true, 0},
      {"snap-u4", "一个名字特别特别长的参会人员二十个字", QvMUserModel::kRoleAttendee, false, false, 0},
      {"snap-u5", "h323_room", QvMUserModel::kRoleAttendee, true, false, 10},
  };
  for (const auto& person : people) {
    // The name goes into the JSON text unescaped, so names in the table must hold no quotes or
    // backslashes. Bob gives {"userName":"Bob"}.
    manager.addUser(person.id, std::string(R"({"userName":")") + person.name + R"("})");
  }
  platform::dispatch::runMainQueueUntilIdle();
  for (const auto& person : people) {
    const auto user = manager.userForId(person.id);
    // An id the manager does not know is passed over without a message; the others still get their
    // states.
    if (!user) continue;
    user->setRole(person.role);
    user->setAudioAvailable(person.audio);
    user->setVideoAvailable(person.video);
    user->setCurrentVolume(person.volume);
  }
  manager.sortUsersSet();
}

std::vector<std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>> waitingPeople() {
  std::vector<std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>> out;
  const std::vector<std::pair<const char*, uint64_t>> people = {{"赵六", 0}, {"Wang Wu", 1}};
  int64_t index = 0;
  for (const auto& [name, statu] : people) {
    auto person = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
    person->setAccountId("snap-w" + std::to_string(index));
    person->setRealName(name);
    person->setAttendeeStatu(statu);
    // The index rises only here, after the id was made from it, so 赵六 gets snap-w0 and colour 0,
    // Wang Wu snap-w1 and colour 1.
    person->setColorIndex(index++);
    out.push_back(person);
  }
  return out;
}

// The page with a popover over it, where the popover's window stands.
class PageWithPopover final : public QWidget {
 public:
  // Both widgets are grabbed at construction, so painting uses stored pixels and no longer needs
  // the live windows. A null popup leaves the page alone at its own size.
  PageWithPopover(QWidget* page, QWidget* popup) : page_(page->grab()) {
    resize(page->size());
    if (popup) {
      popup_ = popup->grab();
      popupShape_ = popup->mask();
      // The popover stands in another window, so both origins are taken to screen coordinates and
      // subtracted: a page at (100, 100) and a popover at (420, 150) give (320, 50).
      popupAt_ = popup->mapToGlobal(QPoint(0, 0)) - page->mapToGlobal(QPoint(0, 0));
      // Room for a popover that reaches past the page, as it would on screen.
      const QRect all = QRect(QPoint(0, 0), page->size()).united(QRect(popupAt_, popup->size()));
      // QRect::right() is one less than left plus width, hence the + 1. A 200 x 100 popover at
      // (320, 50) beside the 360 x 680 page makes right() 519 and the widget 520 x 680.
      resize(all.right() + 1, all.bottom() + 1);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1d, 0x1d, 0x1d));
    painter.drawPixmap(0, 0, page_);
    if (popup_.isNull()) return;
    painter.translate(popupAt_);
    // An empty region means the popover's window has no mask, and clipping to it would draw
    // nothing. The mask is in the popover's own coordinates, so the translation has to come first.
    if (!popupShape_.isEmpty()) painter.setClipRegion(popupShape_);
    painter.drawPixmap(0, 0, popup_);
  }

 private:
  QPixmap page_;
  QPixmap popup_;
  QRegion popupShape_;
  QPoint popupAt_;
};

std::shared_ptr<QvIMAttendeeViewController> openPage() {
  auto page = QvIMAttendeeViewController::create();
  page->view()->resize(kPageWidth, kPageHeight);
  page->view()->show();
  page->viewWillAppear();
  std::vector<std::shared_ptr<QvMUserModel>> users = QvMeetingManager::shared().userSet();
  page->refreshAttendeeWhenMicInputChange(users);
  return page;
}

}  // namespace attpage_snapshots

CORANDEL_SNAPSHOT_GROUP(attpageAttendeePage) {
  using namespace attpage_snapshots;
  auto& shots = context.shots;
  const snapshots::MeetingStage stage;
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  seatParticipants();
  room.setWaitRoomAttendeeList(waitingPeople());
  {
    auto page = openPage();
    shots.save(page->view(), "attendee_page_host");
    // Plays the pointer entering row 1 without a mouse: the last entered row is set to -1, for
    // none, and the action gets the new row. The reverse pair further down, 1 and then -1, takes
    // the pointer away again.
    page->listTable()->setLastEnter(-1);
    page->dealWithMouseAction(1);
    shots.save(page->view(), "attendee_page_host_hover");
    if (auto* cell = page->inMeetingCellAt(1)) {
      cell->moreClickAction();
      QCoreApplication::processEvents();
      const auto menu = cell->morePopMenu();
      const auto popover = menu ? menu->popover() : nullptr;
      // Without a menu or a popover the picture is still saved and shows the page alone.
      PageWithPopover shot(page->view(), popover ? popover->window() : nullptr);
      shots.save(&shot, "attendee_page_host_more_menu");
      if (menu) menu->dismissSelf();
      QCoreApplication::sendPostedEvents();
    }
    page->listTable()->setLastEnter(1);
    page->dealWithMouseAction(-1);
    if (auto* cell = page->inMeetingCellAt(2)) cell->dealWithChangeName();
    shots.save(page->view(), "attendee_page_host_rename");
    // Closes the editor before the tab changes, so the pictures that follow start without an open
    // rename.
    if (auto* cell = page->inMeetingCellAt(2)) cell->closeNameChangeAction();
    page->switchToWaitRoom();
    shots.save(page->view(), "attendee_page_host_waiting_room");
    page->dealWithWaitSwitch(QvIMAttendeeViewController::kTabInMeeting);
    page->searchText()->setText(QStringLiteral("zz"));
    // The change handler is called by hand after the text is set from code. None of the seated
    // names contains zz, so the list comes out empty.
    page->controlTextDidChange();
    shots.save(page->view(), "attendee_page_search_empty");
  }
  {
    // The role must change before openPage, so that the new page is built for an attendee; the
    // participants stay the same.
    QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleAttendee);
    auto page = openPage();
    shots.save(page->view(), "attendee_page_attendee");
  }
  room.setWaitRoomAttendeeList({});
  QvMeetingManager::shared().myself()->setRole(0);
  QvMeetingManager::shared().myself()->setAudioAvailable(false);
  QvMeetingManager::shared().resetUsersForRoomEntry();
  platform::dispatch::runMainQueueUntilIdle();
}
