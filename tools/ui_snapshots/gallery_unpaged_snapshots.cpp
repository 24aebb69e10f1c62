// Renders of the unpaged gallery, which no window places: the video area of
// the meeting window (between the header bar and the foot menu) holding the
// gallery with 1, 2, 5 and 12 participants, and one tile with its menu open.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_custom_popover.h"
#include "app/ui/video_layout/qv_meeting_gallery_cell.h"
#include "app/ui/video_layout/qv_meeting_gallery_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace gallery_unpaged_snapshots {
namespace {

// Renders the unpaged gallery in a stand-alone box the size of the video area, with the
// participants growing from 1 to 12, then one tile and its menu. others() supplies the people in
// joining order, and the shared manager holds them, so each count builds on the one before. The
// same gallery is kept throughout and is told to lay itself out again after each round of joins.
// At the end it is deleted before the users, role and account are reset.
struct Participant {
  const char* id;
  const char* name;
  uint64_t role;
};

// The window's video area: below the 32-point header, above the 56-point foot menu.
constexpr int kAreaWidth = 940;
// Comes to 592 points.
constexpr int kAreaHeight = 680 - 32 - 56;

// The name goes into the JSON unescaped, so it must hold no quotation mark or backslash.
std::string userData(const char* name) { return std::string(R"({"userName":")") + name + R"(","clientType":"11"})"; }

// Built on the first call and then reused. Eleven entries and the local user make the largest
// count of 12. The co-host stands first, so g1 is the first to join and is there for the tile
// render at the end.
const std::vector<Participant>& others() {
  static const std::vector<Participant> list = {
      {"g1", "张三", QvMUserModel::kRoleCoHost}, {"g2", "李四", 0},  {"g3", "王五", 0},
      {"g4", "赵六", 0},                         {"g5", "孙七 Seven", 0}, {"g6", "周八", 0},
      {"g7", "吴九", 0},                         {"g8", "郑十", 0},  {"g9", "Alice", 0},
      {"g10", "Bob", 0},                         {"g11", "陈一一", 0}};
  return list;
}

}  // namespace
}  // namespace gallery_unpaged_snapshots

CORANDEL_SNAPSHOT_GROUP(galleryUnpaged) {
  namespace s = gallery_unpaged_snapshots;
  auto& shots = context.shots;
  auto& manager = QvMeetingManager::shared();
  const std::string account = manager.myself()->accountId();
  if (account.empty()) manager.myself()->setAccountId("snapshot-me");
  manager.resetUsersForRoomEntry();
  manager.myself()->setName("我 自己");
  manager.myself()->setRole(QvMUserModel::kRoleHost | QvMUserModel::kRoleCreator);
  platform::dispatch::runMainQueueUntilIdle();

  platform::ui::Box area;
  area.setFillColor(Qt::black);
  area.resize(s::kAreaWidth, s::kAreaHeight);
  // Owned by the box, but deleted by hand below so that the view is gone before the user list is
  // reset.
  auto* gallery = new QvMeetingGalleryView(manager, &area);
  gallery->setGeometry(area.rect());
  area.show();

  size_t joined = 0;
  for (const int count : {1, 2, 5, 12}) {
    // Compares with the manager's own user count, not with joined. With the local user counted, 2
    // adds g1, 5 adds g2 to g4, and 12 adds g5 to g11. The second condition ends the loop when the
    // list runs out.
    while (static_cast<int>(manager.users().size()) < count && joined < s::others().size()) {
      const s::Participant& p = s::others()[joined++];
      manager.addUser(p.id, s::userData(p.name));
      // Drained before the lookup, so that a join still in the queue is carried out first. If the
      // user is not found, the role and account are left unset.
      platform::dispatch::runMainQueueUntilIdle();
      if (auto user = manager.userForId(p.id)) {
        user->setRole(p.role);
        user->setAccountId(p.id);
      }
    }
    gallery->rootViewFrameResizeActionWithFrameSize(QSizeF(area.size()));
    QCoreApplication::processEvents();
    const std::string name = "gallery_unpaged_" + std::to_string(count);
    shots.save(&area, name.c_str());
  }

  // The co-host's tile as the host sees it, its menu open.
  for (const auto& path : gallery->collectionView()->indexPathsForVisibleItems()) {
    auto* tile = dynamic_cast<QvMeetingGalleryCell*>(gallery->collectionView()->itemAtIndexPath(path));
    // Passes over cells of another type, tiles without a model and other users. The first match is
    // rendered and ends the loop.
    if (!tile || !tile->model() || tile->model()->userId() != "g1") continue;
    tile->morePopDidClick();
    QCoreApplication::processEvents();
    // The menu is saved from its own window and closed before the tile is rendered. If it did not
    // open, the tile is still saved.
    if (auto popover = tile->customPopover(); popover && popover->window()) {
      shots.save(popover->window(), "gallery_unpaged_tile_menu");
      popover->close();
    }
    shots.save(tile->view(), "gallery_unpaged_tile");
    break;
  }

  delete gallery;
  manager.resetUsersForRoomEntry();
  manager.myself()->setRole(0);
  manager.myself()->setAccountId(account);
  platform::dispatch::runMainQueueUntilIdle();
}
