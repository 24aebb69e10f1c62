// Renders of the attendee list's bottom bar per role and list, and of the
// detached panel window.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/window_chrome/qvim_bottom_view.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>

#include <memory>

namespace rwin_right_window_snapshots {
namespace {

// Roles are bit flags that can be combined: a host who also created the meeting is kHost |
// kCreator, while a co-host who did not is kCoHost alone, the value 4.
constexpr uint64_t kCreator = QvMUserModel::kRoleCreator;
constexpr uint64_t kHost = 2;
constexpr uint64_t kCoHost = 4;

// A white attendee page with the bar along its bottom, as the page lays it.
class BarPage : public platform::ui::ViewController {
 protected:
  QWidget* loadView() override {
    auto* page = new platform::ui::Box;
    page->setFillColor(Qt::white);
    auto* bar = new QvIMBottomView(QRect(), page);
    // The bar starts with an empty rectangle and gets its place from this callback, computed from
    // the page's current size. On a page 540 high its top is at 540 - kHeight, and its width is
    // the page's.
    platform::ui::followSuperview(bar, page, [bar, page] {
      bar->setGeometry(0, page->height() - QvIMBottomView::kHeight, page->width(), QvIMBottomView::kHeight);
    });
    return page;
  }
};

}  // namespace
}  // namespace rwin_right_window_snapshots

CORANDEL_SNAPSHOT_GROUP(rwinRightWindow) {
  using namespace rwin_right_window_snapshots;
  auto& shots = context.shots;
  const auto me = QvMeetingManager::shared().myself();
  // The role belongs to the shared manager's own user, and both loops change it. It is saved here
  // and put back at the end of the group.
  const uint64_t role = me->role();

  struct Bar {
    const char* name;
    uint64_t role;
    bool waiting;
    bool allBeingAdmitted;
  };
  for (const Bar& row : {Bar{"rwin_bottom_bar_host", kHost | kCreator, false, false},
                         Bar{"rwin_bottom_bar_cohost_creator", kCoHost | kCreator, false, false},
                         Bar{"rwin_bottom_bar_cohost", kCoHost, false, false},
                         Bar{"rwin_bottom_bar_creator_only", kCreator, false, false},
                         Bar{"rwin_bottom_bar_wait_room", kHost, true, false},
                         Bar{"rwin_bottom_bar_wait_room_all_admitted", kHost, true, true}}) {
    // The bar takes no role argument, so the role is set on the shared user before the bar is
    // constructed.
    me->setRole(row.role);
    platform::ui::Box page;
    page.setFillColor(Qt::white);
    page.resize(360, QvIMBottomView::kHeight);
    // The bar is a stack object with a stack parent, so the order of declaration matters: declared
    // second, it is destroyed first and detaches itself. The other way round, the page would try
    // to delete it as a child.
    QvIMBottomView bar(QRect(0, 0, 360, QvIMBottomView::kHeight), &page);
    bar.setShowWait(row.waiting);
    bar.setHaveCallAll(row.allBeingAdmitted);
    page.show();
    shots.save(&page, row.name);
  }

  struct Shown {
    const char* name;
    const char* title;
    QSize size;
  };
  // The pages in these windows contain the same bottom bar, so a fixed role is set rather than
  // leaving the last row's value to chance.
  me->setRole(kHost);
  for (const Shown& row : {Shown{"rwin_right_window_attendees", "成员·3", QSize(360, 540)},
                           Shown{"rwin_right_window_chat_grown", "聊天", QSize(440, 600)}}) {
    auto window = QvIMRightWindow::create();
    window->setTitle(QString::fromUtf8(row.title));
    window->setContentViewController(std::make_shared<BarPage>());
    window->setFrame(platform::ui::centredOnMainScreen(QSizeF(row.size)));
    window->setMinSize(QSizeF(QvIMRightWindow::kMinWidth, QvIMRightWindow::kMinHeight));
    window->orderFront();
    QCoreApplication::processEvents();
    shots.save(window->widget(), row.name);
    // Each window is taken off the screen before the next one is created.
    window->orderOut();
  }
  me->setRole(role);
}
