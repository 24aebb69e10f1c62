// Renders of the speaker layout: seven participants, the big view and the
// paged column, with avatars, marks, the speaking frame, a paused share
// cover and one tile's menu open.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_custom_popover.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "platform/dispatch/main_queue.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace speaker_layout_snapshots {
namespace {

struct Participant {
  const char* id;
  const char* name;
  uint64_t role;
  bool audio;
  int64_t volume;
};

// The window's content below the header and above the foot menu.
constexpr int kHeaderHeight = 32;
constexpr int kFootHeight = 56;

// Joins the pieces without escaping, so a name must not hold a quote or a backslash. For p1 the
// result is {"userName":"张三","clientType":"11"}.
std::string userData(const char* name) { return std::string(R"({"userName":")") + name + R"(","clientType":"11"})"; }

}  // namespace
}  // namespace speaker_layout_snapshots

CORANDEL_SNAPSHOT_GROUP(speakerLayout) {
  namespace s = speaker_layout_snapshots;
  auto& shots = context.shots;
  auto& manager = QvMeetingManager::shared();
  // Kept for the end of the group. The fallback id is set only when this one is empty.
  const std::string account = manager.myself()->accountId();
  if (account.empty()) manager.myself()->setAccountId("snapshot-me");
  manager.resetUsersForRoomEntry();
  manager.myself()->setName("我 自己");
  manager.myself()->setRole(QvMUserModel::kRoleHost | QvMUserModel::kRoleCreator);
  // Six others and the local user make the seven participants. The tags in p3's name make it
  // visible whether names are drawn as text or read as markup.
  const std::vector<s::Participant> others = {{"p1", "张三", QvMUserModel::kRoleCoHost, true, 62},
                                              {"p2", "李四", 0, true, 100},
                                              {"p3", "<b>王五</b>", 0, false, 0},
                                              {"p4", "赵六", 0, true, 8},
                                              {"p5", "孙七 Seven", 0, true, 35},
                                              {"p6", "周八", 0, false, 0}};
  for (const s::Participant& p : others) manager.addUser(p.id, s::userData(p.name));
  // Work queued by addUser runs before the lookups below, which skip any id that is not found.
  platform::dispatch::runMainQueueUntilIdle();
  for (const s::Participant& p : others) {
    if (auto user = manager.userForId(p.id)) {
      user->setRole(p.role);
      user->setAccountId(p.id);
      user->setAudioAvailable(p.audio);
      user->setCurrentVolume(p.volume);
    }
  }

  QWidget* content = context.root->view();
  // With a content view 680 high, the layout gets 680 - 56 = 624. It is parented to the shared
  // root view, which outlives this group, so the end of the group deletes it.
  auto* layout = new QvMeetingFocusView(
      QRect(0, 0, content->width(), content->height() - s::kFootHeight), manager, content);
  layout->show();
  layout->reloadFocusView("snapshot");
  layout->updateSubviewsLayout();
  platform::dispatch::runMainQueueUntilIdle();
  for (const auto& user : manager.users()) {
    // A user can be without a cell. The others get their model again, now that role, account id,
    // audio state and volume are set.
    if (QvMeetingFocusCell* cell = user ? user->focusCell() : nullptr) {
      cell->setModel(user.get());
      cell->reloadMicroInput();
    }
  }
  // Li Si speaks; Zhao Liu's share is paused.
  if (auto speaker = manager.userForId("p2"); speaker && speaker->focusCell()) speaker->focusCell()->showTalkingCover(true);
  if (auto paused = manager.userForId("p4"); paused && paused->focusCell()) paused->focusCell()->setSharePause(true);
  QCoreApplication::processEvents();
  shots.save(context.meeting->window(), "speaker_layout_7");

  // The second page of the column.
  layout->pageDownAction();
  QCoreApplication::processEvents();
  shots.save(context.meeting->window(), "speaker_layout_7_page_2");
  // Back to the first page, so the tile shots below start from the same state as the first render.
  layout->pageUpAction();

  // A column tile's menu, as the host opens it.
  if (auto target = manager.userForId("p1"); target && target->focusCell()) {
    QvMeetingFocusCell* cell = target->focusCell();
    cell->morePopDidClick();
    QCoreApplication::processEvents();
    // If the click opened no popover with a window, the menu shot is skipped and no failure is
    // counted.
    if (auto popover = cell->customPopover(); popover && popover->window()) {
      shots.save(popover->window(), "speaker_layout_tile_menu");
      // Closed before the tile itself is saved below.
      popover->close();
    }
    shots.save(cell, "speaker_layout_tile");
  }

  // The layout goes first, while the users it shows are still registered. Then the users, the role
  // and the account id are reset, and the queue is drained so nothing queued here runs in the next
  // group.
  delete layout;
  manager.resetUsersForRoomEntry();
  manager.myself()->setRole(0);
  manager.myself()->setAccountId(account);
  platform::dispatch::runMainQueueUntilIdle();
}
