/*
 * Checks the bar's buttons by title and by distance from the right edge, for different roles and
 * for both lists, and the tooltip renewal of QvIMAttendeeListEnterView. The fixture sets the role
 * on the shared meeting manager, puts a bar in a visible page and reads back what shows, ordered
 * from the right. The bar reads the role only when it is built, on updateWithStatus or on leaving
 * the waiting list, so tests either build a new bar or trigger that update. Shared state is reset
 * before and after each test.
 */
#include "app/ui/window_chrome/qvim_bottom_view.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"

#include <gtest/gtest.h>

#include <QEvent>

#include <algorithm>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvim_bottom_view_test {
namespace {

// Role bits that the tests combine with |, such as kCoHost | kCreator for a creator who is
// co-host; 0 is a plain attendee.
constexpr uint64_t kCreator = QvMUserModel::kRoleCreator;
constexpr uint64_t kHost = 2;
constexpr uint64_t kCoHost = 4;
constexpr int kBarWidth = 360;

// A button as the table reads it: its title and the distance of its right
// edge from the bar's right edge.
struct Shown {
  std::string title;
  int rightInset;
  // Lets whole vectors of buttons be compared in one EXPECT_EQ.
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this through Shown's namespace and prints readable failures, such as a title
// followed by @128.
std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << shown.title << "@" << shown.rightInset;
}

class BottomViewTest : public testing::Test {
 protected:
  // The room info and the local user are shared by the whole process, so a role left by another
  // test would change which buttons show.
  void SetUp() override {
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    setRole(0);
  }
  void TearDown() override {
    // The bar goes before its page. The page is its Qt parent and would delete it, after which the
    // unique_ptr would delete it a second time.
    bar_.reset();
    host_.reset();
    setRole(0);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    // Runs work still queued on the main queue now, so that it cannot run inside the next test.
    platform::dispatch::runMainQueueUntilIdle();
  }

  static void setRole(uint64_t role) { QvMeetingManager::shared().myself()->setRole(role); }

  // The bar as the attendee page lays it: 360 wide, 60 high, in a page
  // that is shown.
  QvIMBottomView& makeBar() {
    // Tests call this repeatedly, and replacing host_ below deletes the old page, so the old bar
    // has to be gone first.
    bar_.reset();
    host_ = std::make_unique<QWidget>();
    host_->resize(kBarWidth, 600);
    host_->show();
    // Built with an empty frame and given its size afterwards, so the places read later come from
    // a new layout and not from the constructor's. As the page is already visible, the bar shows
    // only if updateWithStatus unhides it.
    bar_ = std::make_unique<QvIMBottomView>(QRect(), host_.get());
    bar_->setGeometry(0, 600 - QvIMBottomView::kHeight, kBarWidth, QvIMBottomView::kHeight);
    return *bar_;
  }

  std::vector<platform::ui::Button*> buttons() const {
    return {bar_->cancelAllMuteBtn(), bar_->allMuteBtn(), bar_->takeBackInitiatorRightBtn(), bar_->callAllBtn(),
            bar_->deleteAllBtn()};
  }

  // The visible buttons from the right; each one's size and vertical place
  // checked on the way.
  std::vector<Shown> shownFromTheRight() const {
    std::vector<std::pair<int, Shown>> found;
    for (platform::ui::Button* button : buttons()) {
      // isHidden() reads the button's own flag and not that of its parents, so the result does not
      // depend on the bar being visible.
      if (button->isHidden()) continue;
      EXPECT_EQ(button->size(), QSize(QvIMBottomView::kButtonWidth, QvIMBottomView::kButtonHeight))
          << button->titleText().toStdString();
      EXPECT_EQ(button->y(), (QvIMBottomView::kHeight - QvIMBottomView::kButtonHeight) / 2);
      // QRect::right() is x + width - 1, hence the extra 1. Mute all at x = 128 ends at 231, and
      // 360 - 231 - 1 = 128.
      const int inset = bar_->width() - button->geometry().right() - 1;
      found.push_back({inset, Shown{button->titleText().toStdString(), inset}});
    }
    // Orders by inset alone, the smallest first, which is from right to left.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Shown> ordered;
    for (const auto& entry : found) ordered.push_back(entry.second);
    return ordered;
  }

  // Declared before bar_, so that implicit destruction, which runs in reverse, also removes the
  // bar before its page.
  std::unique_ptr<QWidget> host_;
  std::unique_ptr<QvIMBottomView> bar_;
};

// The insets are written out rather than taken from the bar's constants, so a changed constant
// fails the tests. Each step adds a button and a gap: 16 + 104 + 8 = 128, then 128 + 104 + 8 =
// 240.
const Shown kUnmuteAll{"解除全员静音", 16};
const Shown kMuteAll{"全员静音", 128};
const Shown kRegainAtRight{"收回主持人权限", 16};
const Shown kRegainBesideMute{"收回主持人权限", 240};
const Shown kAdmitAll{"全部准入", 16};
const Shown kRemoveAll{"全部移除", 128};

TEST_F(BottomViewTest, InMeetingButtonsFollowTheLocalRole) {
  struct Row {
    const char* proves;
    uint64_t role;
    std::vector<Shown> fromTheRight;
    bool barHidden;
  };
  const std::vector<Row> rows = {
      {"the host sees mute all and unmute all", kHost, {kUnmuteAll, kMuteAll}, false},
      {"a host who is the creator sees no regain button", kHost | kCreator, {kUnmuteAll, kMuteAll}, false},
      {"a co-host creator: unmute all, mute all, regain, 8 apart", kCoHost | kCreator,
       {kUnmuteAll, kMuteAll, kRegainBesideMute}, false},
      {"a co-host who is not the creator", kCoHost, {kUnmuteAll, kMuteAll}, false},
      {"the creator without a role sees only regain, at the right end", kCreator, {kRegainAtRight}, false},
      {"a plain attendee gets the bar hidden", 0, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    setRole(row.role);
    // A new bar for each row, so this covers the layout chosen at construction; the next test
    // covers changes to an existing bar.
    makeBar();
    EXPECT_EQ(shownFromTheRight(), row.fromTheRight);
    EXPECT_EQ(bar_->isHidden(), row.barHidden);
  }
}

// Keeps one bar through all the steps, so each one starts from the previous layout. This shows
// that the regain button moves both ways, 16 to 240 and back, and that a hidden bar returns.
TEST_F(BottomViewTest, RoleChangesMoveTheRegainButtonAndShowOrHideTheBar) {
  setRole(kCreator);
  makeBar();
  struct Step {
    const char* proves;
    uint64_t role;
    std::vector<Shown> fromTheRight;
    bool barHidden;
  };
  const std::vector<Step> steps = {
      {"the creator made co-host: regain moves left of mute all", kCoHost | kCreator,
       {kUnmuteAll, kMuteAll, kRegainBesideMute}, false},
      {"host again: regain hidden", kHost | kCreator, {kUnmuteAll, kMuteAll}, false},
      {"role lost: regain back at the right end", kCreator, {kRegainAtRight}, false},
      {"a plain attendee: the bar goes", 0, {}, true},
      {"made host: the bar comes back", kHost, {kUnmuteAll, kMuteAll}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.proves);
    setRole(step.role);
    // The bar does not watch the role itself; without this call it would keep the previous
    // buttons.
    bar_->updateWithStatus();
    EXPECT_EQ(shownFromTheRight(), step.fromTheRight);
    EXPECT_EQ(bar_->isHidden(), step.barHidden);
  }
}

TEST_F(BottomViewTest, TheWaitingRoomListShowsRemoveAllAndAdmitAllUntilTheBarSwitchesBack) {
  setRole(kHost);
  makeBar();
  bar_->setShowWait(true);
  EXPECT_EQ(shownFromTheRight(), (std::vector<Shown>{kAdmitAll, kRemoveAll}));

  // The role changes while the waiting list shows: nothing moves yet.
  setRole(kCoHost | kCreator);
  // Returns early because the waiting list shows. The new role takes effect at setShowWait(false)
  // below, where the regain button appears although the test started as host.
  bar_->updateWithStatus();
  EXPECT_EQ(shownFromTheRight(), (std::vector<Shown>{kAdmitAll, kRemoveAll}));
  bar_->setShowWait(true);
  EXPECT_EQ(shownFromTheRight(), (std::vector<Shown>{kAdmitAll, kRemoveAll})) << "the same value changes nothing";

  bar_->setShowWait(false);
  EXPECT_EQ(shownFromTheRight(), (std::vector<Shown>{kUnmuteAll, kMuteAll, kRegainBesideMute}))
      << "the buttons of the role held now";
  EXPECT_FALSE(bar_->showWait());
}

TEST_F(BottomViewTest, AHiddenBarStaysHiddenInTheWaitingRoom) {
  // SetUp left the role at 0, so the bar starts hidden. Switching lists unhides the two
  // waiting-room buttons but not the bar around them.
  makeBar();
  ASSERT_TRUE(bar_->isHidden());
  bar_->setShowWait(true);
  EXPECT_TRUE(bar_->isHidden());
  EXPECT_TRUE(bar_->showWait());
}

TEST_F(BottomViewTest, HaveCallAllDisablesOnlyAdmitAll) {
  setRole(kHost);
  makeBar();
  bar_->setShowWait(true);
  EXPECT_TRUE(bar_->callAllBtn()->isEnabled());
  int admitted = 0;
  bar_->setCallAllAction([&] { ++admitted; });
  bar_->setHaveCallAll(true);
  EXPECT_FALSE(bar_->callAllBtn()->isEnabled());
  EXPECT_TRUE(bar_->deleteAllBtn()->isEnabled());
  // The point (50, 14) lies inside the 104 x 28 button, so a missing call is due to the disabled
  // state and not to a missed target.
  chrome_test::sendClick(bar_->callAllBtn(), QPointF(50, 14), QPointF(50, 14));
  EXPECT_EQ(admitted, 0) << "a disabled button reports no click";
  bar_->setHaveCallAll(false);
  EXPECT_TRUE(bar_->callAllBtn()->isEnabled());
}

TEST_F(BottomViewTest, TitlesAreTwelvePointInTheirOwnColoursAndTheTopLineSpansTheBar) {
  QvIMBottomView& bar = makeBar();
  struct Row {
    platform::ui::Button* button;
    const char* title;
    QColor color;
  };
  // Made with the same fromRgbF call as the bar's own colour, so both are rounded alike and
  // compare equal.
  const QColor black = QColor::fromRgbF(0, 0, 0, 0.86);
  const std::vector<Row> rows{
      {bar.allMuteBtn(), "全员静音", black},
      {bar.cancelAllMuteBtn(), "解除全员静音", black},
      {bar.takeBackInitiatorRightBtn(), "收回主持人权限", black},
      {bar.deleteAllBtn(), "全部移除", QColor(0xFF, 0x47, 0x54)},
      {bar.callAllBtn(), "全部准入", QColor(0x1E, 0x64, 0xFF)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const auto& runs = row.button->attributedTitle().runs;
    // One run per title is what the disabled drawing relies on, as it reads only the first run's
    // font and colour.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front().text, QString::fromUtf8(row.title));
    EXPECT_EQ(runs.front().color, row.color);
    // The font size of 12 is checked in pixels.
    EXPECT_EQ(runs.front().font.pixelSize(), 12);
  }
  bar.show();  // a plain attendee's bar is hidden and lays out once shown
  EXPECT_EQ(bar.lineView()->geometry(), QRect(0, 0, kBarWidth, 1));
  EXPECT_EQ(static_cast<platform::ui::Box*>(bar.lineView())->fillColor(), QColor::fromRgbF(0, 0, 0, 0.08));
}

TEST_F(BottomViewTest, EachButtonCallsItsOwnHandler) {
  // The only kind of role that shows all three in-meeting buttons at once, so one bar can serve
  // all the rows.
  setRole(kCoHost | kCreator);
  makeBar();
  std::vector<std::string> calls;
  using Setter = void (QvIMBottomView::*)(QvIMBottomView::Action);
  using Getter = platform::ui::Button* (QvIMBottomView::*)();
  struct Row {
    const char* name;
    Setter set;
    Getter button;
    // Tells which list has to be showing for the button to be visible when it is clicked.
    bool waiting;
  };
  const std::vector<Row> rows = {
      {"allMute", &QvIMBottomView::setAllMuteAction, &QvIMBottomView::allMuteBtn, false},
      {"cancelAllMute", &QvIMBottomView::setCancelAllMuteAction, &QvIMBottomView::cancelAllMuteBtn, false},
      {"takeBack", &QvIMBottomView::setTakeBackInitiatorRightAction, &QvIMBottomView::takeBackInitiatorRightBtn,
       false},
      {"deleteAll", &QvIMBottomView::setDeleteAllAction, &QvIMBottomView::deleteAllBtn, true},
      {"callAll", &QvIMBottomView::setCallAllAction, &QvIMBottomView::callAllBtn, true},
  };
  // Without handlers a click does nothing.
  for (const Row& row : rows) {
    bar_->setShowWait(row.waiting);
    // This pass runs before any handler is set, so it exercises the empty check in each click
    // method.
    chrome_test::sendClick((bar_.get()->*row.button)(), QPointF(50, 14), QPointF(50, 14));
  }
  for (const Row& row : rows) {
    // Copied into the handler, which then owns its text independently of the row.
    const std::string name = row.name;
    (bar_.get()->*row.set)([&calls, name] { calls.push_back(name); });
  }
  for (const Row& row : rows) {
    bar_->setShowWait(row.waiting);
    chrome_test::sendClick((bar_.get()->*row.button)(), QPointF(50, 14), QPointF(50, 14));
  }
  // Comparing the full list in row order catches swapped handlers as well as missing or doubled
  // calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"allMute", "cancelAllMute", "takeBack", "deleteAll", "callAll"}));
}

// Counts the tooltip changes a view sees.
class TooltipChanges : public QObject {
 public:
  explicit TooltipChanges(QWidget* view) { view->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ToolTipChange) ++count;
    // Returning false passes the event on, so the view still handles its own tooltip change.
    return false;
  }
};

TEST_F(BottomViewTest, TheEntryViewSetsItsButtonsTooltipsAgainOnEveryHideAndShow) {
  QWidget row;
  // Three cases in one tree: a direct child with a tooltip, a direct child without one, and a
  // button nested one level deeper that has its own.
  auto* enter = new QvIMAttendeeListEnterView(&row);
  auto* more = new platform::ui::Button(enter);
  more->setToolTip(QStringLiteral("更多"));
  auto* bare = new platform::ui::Button(enter);
  auto* nested = new platform::ui::Button(more);
  nested->setToolTip(QStringLiteral("内层"));
  row.show();
  // Attached after the tooltips are set and the row is shown, so the counts cover only the hide
  // and show that follow.
  TooltipChanges moreChanges(more);
  TooltipChanges bareChanges(bare);
  TooltipChanges nestedChanges(nested);

  enter->setHidden(true);
  EXPECT_TRUE(enter->isHidden());
  // Through the plain widget too, as a row's layout code hides it.
  static_cast<QWidget*>(enter)->show();
  EXPECT_FALSE(enter->isHidden());

  EXPECT_EQ(more->toolTip(), QStringLiteral("更多"));
  // Two visibility changes with two setToolTip calls each, one to clear and one to restore, give
  // 4.
  EXPECT_EQ(moreChanges.count, 4) << "cleared and set again after each of the two changes";
  EXPECT_EQ(bareChanges.count, 0) << "a subview without a tooltip gets none";
  EXPECT_EQ(nestedChanges.count, 0) << "only direct subviews";
  EXPECT_EQ(nested->toolTip(), QStringLiteral("内层"));
}

}  // namespace
}  // namespace qvim_bottom_view_test
