// Renders of the attendee list's rows: in-meeting rows by role and state,
// hovered, with the more menu and with the rename editor; waiting-room rows
// waiting and being admitted; the waiting-room tab buttons.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_attendee_row_view.h"
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"
#include "app/ui/attendees/qvim_wait_room_switch_button.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "platform/ui/popover.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace attrow_attendee_rows_snapshots {
namespace {

// Builds attendee and waiting-room cells directly, without the page around them, and saves them as
// rows on a white column. The group first sets up people with known roles and device states, then
// takes its pictures in separate blocks. Cells and users are linked in both directions, and later
// steps find a cell by the order in which it was made. The in-meeting cells stay in one vector
// across the blocks. At the end the links are cut, the vector is cleared and the shared manager
// and room info are reset.
constexpr int kColumnWidth = 360;
constexpr int kRowHeight = 64;

// A white 360-wide column of rows, one under the other.
class Column {
 public:
  explicit Column(int rows) {
    view_.resize(kColumnWidth, rows * kRowHeight);
    view_.setAutoFillBackground(true);
    QPalette palette = view_.palette();
    palette.setColor(QPalette::Window, Qt::white);
    view_.setPalette(palette);
    view_.show();
  }
  // The row view at `index` holding `cell`.
  void place(int index, QWidget* cell) {
    auto* row = new QvIMAttendeeRowView(&view_);
    // Rows count from 0, so index 2 starts at y = 128. The index must stay below the count given
    // to the constructor, or the row falls under the column's lower edge.
    row->setGeometry(0, index * kRowHeight, kColumnWidth, kRowHeight);
    cell->setParent(row);
    cell->setGeometry(0, 0, 10, kRowHeight);
    // The column is already visible, and Qt keeps a child added to a visible parent hidden until
    // it is shown, so both row and cell need their own call. The row is laid out last, when the
    // cell is in it and visible.
    row->show();
    cell->show();
    row->layout();
  }
  QWidget* view() { return &view_; }

 private:
  QWidget view_;
};

// Adds the user with empty JSON, drains the main queue and looks the user up again; name and role
// are then set on the model itself. Returns null if the manager does not know the id, so the
// caller has to check.
std::shared_ptr<QvMUserModel> remote(const std::string& id, const std::string& name, uint64_t role) {
  auto& manager = QvMeetingManager::shared();
  manager.addUser(id, "{}");
  platform::dispatch::runMainQueueUntilIdle();
  auto user = manager.userForId(id);
  if (!user) return nullptr;
  user->setName(name);
  user->setRole(role);
  return user;
}

std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee> waiting(const std::string& id, const std::string& name,
                                                                 uint64_t statu, int64_t colour) {
  auto person = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
  person->setAccountId(id);
  person->setRealName(name);
  person->setAttendeeStatu(statu);
  person->setColorIndex(colour);
  return person;
}

}  // namespace
}  // namespace attrow_attendee_rows_snapshots

CORANDEL_SNAPSHOT_GROUP(attendeeRows) {
  namespace rows = attrow_attendee_rows_snapshots;
  auto& shots = context.shots;
  auto& manager = QvMeetingManager::shared();
  const snapshots::MeetingStage stage;
  // Clears out users left by whatever ran before, so that only the people added below are in the
  // meeting.
  manager.resetUsersForRoomEntry();
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  // This id must match the one given to the focus participant below.
  info->setFocusUserId("snap-focus");
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);

  const auto me = manager.myself();
  // Only the name is kept for putting back at the end; role, audio and volume return to fixed
  // values there.
  const std::string myName = me->name();
  me->setName("张三");
  me->setRole(2);
  me->setAudioAvailable(true);
  me->setCurrentVolume(55);
  auto coHost = rows::remote("snap-cohost", "Li Lei", 4);
  auto sharer = rows::remote("snap-share", "王小明的名字有二十个字一二三四五六七八九十", 8);
  auto focus = rows::remote("snap-focus", "Hanmeimei 👍🏽", 8);
  auto h323 = rows::remote("h323_room7", "会议室终端", 8);
  // The code below dereferences all four, so one missing person ends the group with a printed line
  // before any picture is taken.
  if (!coHost || !sharer || !focus || !h323) {
    std::printf("FAILED participants for the attendee rows\n");
    return;
  }
  coHost->setVideoAvailable(true);
  sharer->setIsScreenSharing(true);
  sharer->setAudioAvailable(true);
  sharer->setCurrentVolume(100);
  focus->setFocusVideoStatus(true);

  std::vector<std::shared_ptr<QvIMMasterInMeetingCell>> cells;
  // Makes a cell for the user, links the two both ways and refreshes the cell once both links
  // stand. The vector keeps the cell alive, and the raw pointer returned stays valid when the
  // vector grows, because only the shared pointers move.
  auto rowFor = [&cells](const std::shared_ptr<QvMUserModel>& user) {
    cells.push_back(QvIMMasterInMeetingCell::create());
    cells.back()->setAttendeeModel(user);
    user->setCrtCell(cells.back());
    cells.back()->refreshWhenMicInputChange();
    return cells.back().get();
  };
  {
    rows::Column column(5);
    // This order fixes the indexes used below: cells[0] is the local user, cells[1] the co-host
    // and cells[4] the h323 row.
    const std::vector<std::shared_ptr<QvMUserModel>> list{me, coHost, sharer, focus, h323};
    for (size_t i = 0; i < list.size(); ++i) column.place(static_cast<int>(i), rowFor(list[i]));
    shots.save(column.view(), "attendee_rows_host_view");

    // The host's pointer over the co-host's row, then its more menu.
    cells[1]->setShowEnter(true);
    shots.save(column.view(), "attendee_row_hover_host_view");
    cells[1]->moreClickAction();
    if (auto menu = cells[1]->morePopMenu()) {
      // The menu is saved from its popover's frame, apart from the column. If no menu or popover
      // came up, the picture is left out and the run goes on.
      if (auto popover = menu->popover()) shots.save(popover->frameView(), "attendee_row_more_menu_host_view");
      menu->dismissSelf();
    }
    // The hover is taken off before the next row gets it, so each hover picture has a single
    // hovered row.
    cells[1]->setShowEnter(false);
    // The h323 row only tints.
    cells[4]->setShowEnter(true);
    shots.save(column.view(), "attendee_row_hover_h323");
    cells[4]->setShowEnter(false);
    // Renaming the local user.
    cells[0]->dealWithChangeName();
    shots.save(column.view(), "attendee_row_rename_editor");
    cells[0]->closeNameChangeAction();
  }
  {
    // An ordinary attendee: a co-host's row offers chat only, so only "more".
    me->setRole(8);
    // The role has changed by now, so the two cells made for this column are built and refreshed
    // with the local user as an attendee.
    rows::Column column(2);
    column.place(0, rowFor(me));
    column.place(1, rowFor(coHost));
    // The host's block made cells 0 to 4, so the local user's new cell is cells[5] and the
    // co-host's is cells[6], which is what back() returns from here on.
    cells.back()->setShowEnter(true);
    shots.save(column.view(), "attendee_rows_attendee_view");
    cells.back()->moreClickAction();
    if (auto menu = cells.back()->morePopMenu()) {
      if (auto popover = menu->popover()) shots.save(popover->frameView(), "attendee_row_more_menu_attendee_view");
      menu->dismissSelf();
    }
  }
  {
    rows::Column column(3);
    std::vector<std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>> people{
        rows::waiting("w1", "等候的人", 0, 0), rows::waiting("w2", "Somebody with a rather long name indeed", 0, 1),
        rows::waiting("w3", "正在进入的人", 1, 2)};
    std::vector<std::shared_ptr<QvIMMasterInWaitRoomCell>> waitCells;
    for (size_t i = 0; i < people.size(); ++i) {
      waitCells.push_back(QvIMMasterInWaitRoomCell::create());
      waitCells.back()->setAttendeeModel(people[i]);
      // The person is linked to the cell as well; the loop at the end of this block cuts the link
      // before the cells are released.
      people[i]->setWaitCell(waitCells.back());
      column.place(static_cast<int>(i), waitCells.back().get());
    }
    // Only the first row's button is hovered, so one picture shows a hovered row beside plain
    // ones.
    snapshots::hover(waitCells[0]->deleteBtn());
    shots.save(column.view(), "wait_room_rows");
    for (const auto& person : people) person->setWaitCell(nullptr);
  }
  {
    QWidget bar;
    bar.resize(rows::kColumnWidth, 30);
    bar.setAutoFillBackground(true);
    QPalette palette = bar.palette();
    palette.setColor(QPalette::Window, Qt::white);
    bar.setPalette(palette);
    auto* inMeeting = new QvIMWaitRoomSwitchButton(QStringLiteral("会议中"), {}, &bar);
    inMeeting->setGeometry(4, 0, 97, 30);
    inMeeting->setCurrentCount(12);
    inMeeting->setIsSelect(true);
    auto* inWait = new QvIMWaitRoomSwitchButton(QStringLiteral("等候室"), {}, &bar);
    // Starts where the first tab ends, 4 + 97 = 101, so the two tabs touch without a gap.
    inWait->setGeometry(101, 0, 97, 30);
    // Four digits here against two in the first tab, so the picture covers a long and a short
    // count.
    inWait->setCurrentCount(1000);
    inWait->setShowRed(true);
    bar.show();
    shots.save(&bar, "wait_room_tabs");
  }
  // The users let go of their cells before the vector releases them. Both blocks linked the local
  // user and the co-host, and one call each is enough, since a user holds the latest cell only.
  for (const auto& user : {me, coHost, sharer, focus, h323}) user->setCrtCell(nullptr);
  cells.clear();
  me->setName(myName);
  me->setRole(0);
  me->setAudioAvailable(false);
  me->setCurrentVolume(0);
  manager.resetUsersForRoomEntry();
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(nullptr);
}
