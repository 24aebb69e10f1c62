/*
 * Drives the right-hand panel's view controller through its tab bar, its pages and the two routes
 * through which it talks to the rest of the meeting window. The fixture puts a panel with a
 * recording chat page and a recording delegate into a real Qt window, and the tests open, select,
 * close, remove or pop out tabs by type number. Results are read back from the bar's model, from
 * the widgets that are really laid out, and from the ordered call strings of the two recorders.
 * The meeting manager and waiting-room data are process-wide singletons, so state has to be
 * cleared around a test or it leaks into the next one.
 */
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/core/flow_log_test_support.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/ui/attendees/qvim_attendee_view_controller.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"
#include "app/ui/window_chrome/qvim_bottom_view.h"
#include "app/ui/window_chrome/qvim_community_top_button.h"
#include "app/ui/kit/ns_label.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <string>
#include <vector>

namespace qvim_right_community_test {
namespace {

namespace dispatch = platform::dispatch;
using Calls = std::vector<std::string>;
using Types = std::vector<uint64_t>;

// The chat page's side of the forwarding, as calls.
class RecordingChat final : public QvIMChatViewController {
 public:
  // None of these overrides calls its base, so a forwarded event leaves just a string in calls and
  // the chat page's own reaction stays out of the picture. Where an argument matters, it is
  // appended after a colon.
  void addNewMessageWithChatModel(const std::shared_ptr<QvIMRightChatModel>&) override { calls.push_back("addNewMessage"); }
  void updateChatMsgListButton() override { calls.push_back("updateChatMsgListButton"); }
  void rtcUserJoinOrExitMeet() override { calls.push_back("rtcUserJoinOrExitMeet"); }
  void updateTableWithNameChanged(const std::string& accountId) override {
    calls.push_back("updateTableWithNameChanged:" + accountId);
  }
  void chatRangeDidChage() override { calls.push_back("chatRangeDidChage"); }
  void rtcUserRemovedWithUser(const std::shared_ptr<QvMUserModel>& user) override {
    // A null user is recorded as an empty id instead of being dereferenced, giving
    // "rtcUserRemovedWithUser:" with nothing after the colon.
    calls.push_back("rtcUserRemovedWithUser:" + (user ? user->userId() : std::string()));
  }
  Calls calls;
};

// Swaps the chat page through the panel's factory method, so the panel under test creates and owns
// the recorder exactly as it would its usual page.
class RecordingPanel final : public QvIMRightCommunityViewController {
 public:
  // The downcast holds because makeChatCtrl below is what supplies the page. Asking for the page
  // also creates it if none exists yet, so a test about "no page yet" must not call this first.
  RecordingChat* recordingChat() { return static_cast<RecordingChat*>(chatCtrl().get()); }

 protected:
  std::shared_ptr<QvIMChatViewController> makeChatCtrl() override { return std::make_shared<RecordingChat>(); }
};

// Flattens each delegate call into one string, with flags as 1 or 0 and null users or waiting
// people as an empty id. Tests can then compare a whole list, which checks the order of calls and
// that nothing extra was sent.
class RecordingDelegate final : public RightCommunityDelegate {
 public:
  void qvInMeetingCtrlSingleWith(const std::shared_ptr<platform::ui::ViewController>& ctrl, uint64_t type) override {
    calls.push_back("single:" + std::to_string(type));
    // Keeps the popped-out controller alive, so a test can compare it with the panel's own page
    // after the call.
    singled = ctrl;
    // Samples shownBefore at the moment of the call. It becomes true just when a show event
    // reached the page earlier than the hand-over; a show that came afterwards would leave it
    // false.
    singledShown = ctrl && ctrl->view() && shownBefore;
  }
  void qvInMeetingCtrlHideRightCtrl() override { calls.push_back("hide"); }
  void qvInMeetingAttendeeChangeName(const std::string& name, const UserPtr& user) override {
    calls.push_back("changeName:" + name + ":" + id(user));
  }
  void qvInMeetingAttendeeChatWithAttendee(const UserPtr& u) override { calls.push_back("chat:" + id(u)); }
  void qvInMeetingAttendeeSetInitiator(const UserPtr& u) override { calls.push_back("setInitiator:" + id(u)); }
  void qvInMeetingAttendeeSetCoinitiator(const UserPtr& u) override { calls.push_back("setCoinitiator:" + id(u)); }
  void qvInMeetingAttendeeFocus(bool focus, const UserPtr& u) override {
    calls.push_back(std::string("focus:") + (focus ? "1" : "0") + ":" + id(u));
  }
  void qvInMeetingAttendeeKick(const UserPtr& u) override { calls.push_back("kick:" + id(u)); }
  void qvInMeetingAttendeeAskMicrophone(const UserPtr& u) override { calls.push_back("askMicrophone:" + id(u)); }
  void qvInMeetingAttendeeAskCamera(const UserPtr& u) override { calls.push_back("askCamera:" + id(u)); }
  void qvInMeetingAttendeeMuteWhenJoin(bool on) override { calls.push_back(std::string("muteWhenJoin:") + (on ? "1" : "0")); }
  void qvInMeetingAttendeeLockMeeting(bool on) override { calls.push_back(std::string("lock:") + (on ? "1" : "0")); }
  void qvInMeetingAttendeeMuteAll() override { calls.push_back("muteAll"); }
  void qvInMeetingAttendeeUnmuteAll() override { calls.push_back("unmuteAll"); }
  void qvInMeetingAttendeeRegainInitiator() override { calls.push_back("regain"); }
  void qvInWaitingOpenWaitRoom(bool on) override { calls.push_back(std::string("openWaitRoom:") + (on ? "1" : "0")); }
  void qvInWaitingAllEnterMeeting() override { calls.push_back("allEnter"); }
  void qvInWaitingAllRemove() override { calls.push_back("allRemove"); }
  void qvInWaitingCallAttendee(const WaitPtr& w) override { calls.push_back("call:" + (w ? w->accountId() : "")); }
  void qvInWaitingDeleteAttendee(const WaitPtr& w) override { calls.push_back("delete:" + (w ? w->accountId() : "")); }

  static std::string id(const UserPtr& user) { return user ? user->userId() : std::string(); }
  Calls calls;
  std::shared_ptr<platform::ui::ViewController> singled;
  bool shownBefore = false;
  bool singledShown = false;
};

// Counts a view's show events.
class ShowCounter final : public QObject {
 public:
  // Being parented to the watched view does not stop a test from making it a local: a QObject
  // removes itself from its parent when destroyed, provided it goes before the view does.
  explicit ShowCounter(QWidget* view, bool* flag) : QObject(view), flag_(flag) { view->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The flag is raised and never lowered here, so it answers "was it shown at least once since
    // the filter was installed". The caller's bool must outlive the filter.
    if (event->type() == QEvent::Show) *flag_ = true;
    // Returning false lets the event go on to the view; true would swallow it and change the
    // behaviour being watched.
    return false;
  }

 private:
  bool* flag_;
};

// Holds one panel in a window 540 high and offers helpers that read the same state from several
// sides: bar model, laid-out strip, and parentage of the pages. Table-driven tests call TearDown
// and SetUp themselves to get a fresh panel per row, so both must stand being run many times in
// one test.
class RightCommunityTest : public testing::Test {
 public:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    // Without an account id the local participant is left out of the set.
    if (manager().myself()->accountId().empty()) manager().myself()->setAccountId("local");
    // Drops participants left over from an earlier test; the queue is then drained so work already
    // posted does not run in the middle of the new one.
    manager().resetUsersForRoomEntry();
    dispatch::runMainQueueUntilIdle();
    panel_ = std::make_shared<RecordingPanel>();
    delegate_ = std::make_shared<RecordingDelegate>();
    panel_->setCommunityDelegate(delegate_);
    window_.resize(QvIMRightCommunityViewController::kPanelWidth, 540);
    panel_->view()->setParent(&window_);
    platform::ui::pinToEdges(panel_->view(), &window_);
    // A QWidget is hidden by setParent, so the view needs its own show() before the window's.
    // Without it every isVisible check on a page would be false.
    panel_->view()->show();
    window_.show();
  }
  void TearDown() override {
    // An open menu is dismissed while the panel still exists. The null check covers a test that
    // ended with the panel already released.
    if (auto menu = panel_ ? panel_->topPopCtrl() : nullptr) menu->dismissSelf();
    panel_.reset();
    manager().resetUsersForRoomEntry();
    menus_test::settle();
    dispatch::runMainQueueUntilIdle();
  }
  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  // The count includes the local user, who is there after the reset, so the loop starts at 1:
  // participants(3) adds u1 and u2. The ASSERT leaves just this helper when it fails; the calling
  // test carries on.
  static void participants(size_t count) {
    manager().resetUsersForRoomEntry();
    for (size_t i = 1; i < count; ++i) manager().addUser("u" + std::to_string(i), "{}");
    dispatch::runMainQueueUntilIdle();
    ASSERT_EQ(manager().userSet().size(), count);
  }

  // Each opened tab also becomes the selected one, so the last type in the list is the selection:
  // open({0, 2}) leaves chat in front.
  void open(const Types& types) {
    for (uint64_t type : types) panel_->reloadTopStackWithType(type);
  }
  // Reads the bar's model, which holds the tabs from left to right, rather than the widgets.
  // shown() below is the counterpart that looks at what was laid out.
  Types barTypes() const {
    Types types;
    for (const auto* button : panel_->collectionArray()) types.push_back(static_cast<uint64_t>(button->type()));
    return types;
  }
  // What the strip shows: each item's frame and its tab.
  struct Shown {
    std::vector<QRect> frames;
    std::vector<bool> dividers;
    std::vector<bool> selected;
  };
  // Walks the strip item by item and checks on the way that each item really contains the tab the
  // model lists at that position. If an item has no tab, its frame is still recorded but its
  // divider and selection are not, so the three lists can differ in length after such a failure.
  Shown shown() const {
    Shown out;
    platform::ui::CollectionView* strip = panel_->topCollection();
    for (int64_t i = 0; i < strip->numberOfItemsInSection(0); ++i) {
      out.frames.push_back(strip->frameForItemAtIndexPath({0, i}).toRect());
      auto* item = strip->itemAtIndexPath({0, i});
      QvIMCommunityTopButton* tab = nullptr;
      if (item) {
        // Just direct children are searched, since the tab is expected to sit immediately inside
        // its item and not deeper.
        for (QWidget* child : item->view()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
          if (auto* found = dynamic_cast<QvIMCommunityTopButton*>(child)) tab = found;
        }
      }
      EXPECT_TRUE(tab) << "item " << i << " holds its tab";
      if (!tab) continue;
      EXPECT_EQ(tab->geometry(), item->view()->rect()) << "the tab fills its item";
      EXPECT_EQ(tab, panel_->collectionArray()[static_cast<size_t>(i)]);
      out.dividers.push_back(!tab->lineView()->isHidden());
      out.selected.push_back(tab->isSelect());
    }
    return out;
  }
  // Maps the type numbers used throughout: 0 subtitles, 1 attendees, and anything else chat. The
  // getters make a page on demand, so merely asking about one can bring it into being.
  platform::ui::ViewController* page(uint64_t type) {
    switch (type) {
      case 0:
        return panel_->subtitleCtrl().get();
      case 1:
        return panel_->attendeeCtrl().get();
      default:
        return panel_->chatCtrl().get();
    }
  }
  // Installed in the panel: view and controller.
  bool installed(uint64_t type) {
    platform::ui::ViewController* p = page(type);
    // Both the widget's parent and the controller's parent are compared, because moving one
    // without the other would leave a page that is drawn but not managed, or managed but not
    // drawn.
    const bool inView = p->view()->parentWidget() == panel_->view();
    const bool child = p->parentViewController() == panel_.get();
    EXPECT_EQ(inView, child) << "view and controller move together, type " << type;
    return inView && child;
  }
  // Uses isHidden, the page's own flag, and not isVisible, so the answer does not depend on
  // whether the window around it is showing.
  bool pageVisible(uint64_t type) { return installed(type) && !page(type)->view()->isHidden(); }
  // Type 1 stands for a received message and 0 for the user's own, as the unread-count rows use
  // them; open tells whether the chat was open when it arrived.
  static std::shared_ptr<QvIMRightChatModel> message(int64_t type, bool open) {
    auto made = std::make_shared<QvIMRightChatModel>();
    made->setType(type);
    made->setIsOpen(open);
    return made;
  }

  // Declared ahead of panel_ so that it is destroyed after it. A QWidget deletes its children, and
  // the panel's view is a child of this window.
  QWidget window_;
  std::shared_ptr<RecordingPanel> panel_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

// Whatever the order of opening, tabs stand in ascending type order and split 360 evenly. Opening
// {2, 0, 1} gives the bar {0, 1, 2} with 120 each; type 1, opened last, is second, so the
// underline starts at 120. A lone tab takes the full width and has no underline, and the first tab
// never has a divider.
TEST_F(RightCommunityTest, TabsKeepTheirOrderAndShareThreeHundredSixtyPoints) {
  struct Row {
    const char* name;
    Types opened;
    Types bar;
    int width;
    std::vector<bool> dividers;
    bool underline;
    int underlineX;
  };
  for (const Row& row : {Row{"ChatSubtitlesAttendees", {2, 0, 1}, {0, 1, 2}, 120, {false, true, true}, true, 120},
                         Row{"AttendeesAlone", {1}, {1}, 360, {false}, false, 0},
                         Row{"ChatThenAttendees", {2, 1}, {1, 2}, 180, {false, true}, true, 0},
                         Row{"SubtitlesThenChat", {0, 2}, {0, 2}, 180, {false, true}, true, 180},
                         Row{"OpenedTwice", {1, 0, 1}, {0, 1}, 180, {false, true}, true, 180}}) {
    SCOPED_TRACE(row.name);
    // gtest runs SetUp once per test, not per row, so the fixture is rebuilt by hand; otherwise
    // the tabs of one row would still be in the bar for the next.
    TearDown();
    SetUp();
    open(row.opened);
    const uint64_t last = row.opened.back();
    EXPECT_EQ(barTypes(), row.bar);
    EXPECT_EQ(panel_->topIndex(), last);
    const Shown strip = shown();
    ASSERT_EQ(strip.frames.size(), row.bar.size());
    for (size_t i = 0; i < row.bar.size(); ++i) {
      EXPECT_EQ(strip.frames[i], QRect(static_cast<int>(i) * row.width, 0, row.width, 32)) << i;
      EXPECT_EQ(strip.selected[i], row.bar[i] == last) << i;
    }
    EXPECT_EQ(strip.dividers, row.dividers);
    EXPECT_EQ(!panel_->slideView()->isHidden(), row.underline);
    if (row.underline) {
      // The underline is one pixel high at y 31, the last row inside the 32-pixel bar, and as wide
      // as one tab.
      EXPECT_EQ(panel_->slideView()->geometry(), QRect(row.underlineX, 31, row.width, 1));
    }
    for (uint64_t type : row.bar) {
      // Every page in the bar stays installed, but just the selected one is unhidden, which is how
      // switching tabs works without rebuilding pages.
      EXPECT_EQ(pageVisible(type), type == last) << "type " << type;
      EXPECT_EQ(page(type)->view()->geometry(), QRect(0, 32, 360, 540 - 32)) << "below the bar, type " << type;
    }
    EXPECT_TRUE(delegate_->calls.empty());
  }
}

// Hit-tests from the panel's view, so anything lying over the strip would be found instead of the
// tab's parts. With three tabs each is 120 wide: for the third, left is 240, the menu button is
// looked for at x 250, the title at 280 and the bare tab at 356.
TEST_F(RightCommunityTest, PointsOnTheStripReachEachTabsTitleAndMenuButton) {
  open({0, 1, 2});
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QvIMCommunityTopButton* tab = panel_->collectionArray()[i];
    const int left = static_cast<int>(i) * 120;
    EXPECT_EQ(panel_->view()->childAt(left + 40, 16), tab->titleLab());
    EXPECT_EQ(panel_->view()->childAt(left + 10, 12), tab->setBtn());
    EXPECT_EQ(panel_->view()->childAt(left + 116, 4), tab) << "beside the title: the tab, which does nothing";
  }
  // A click on what lies there, the chat tab's title, selects it.
  panel_->dealWithTapIndex(0);
  QWidget* title = panel_->view()->childAt(240 + 40, 16);
  chrome_test::sendClick(title, QPointF(4, 4), QPointF(4, 4));
  EXPECT_EQ(panel_->topIndex(), 2u);
}

TEST_F(RightCommunityTest, TheBarIsBuiltWhiteWithItsShadowTopLineAndBlueUnderline) {
  EXPECT_EQ(panel_->topView()->geometry(), QRect(0, 0, 360, 32));
  EXPECT_EQ(panel_->topView()->fillColor(), QColor(Qt::white));
  EXPECT_EQ(panel_->topLine()->geometry(), QRect(0, 0, 360, 1));
  EXPECT_EQ(static_cast<platform::ui::Box*>(panel_->topLine())->fillColor(), QColor(0xe1, 0xe1, 0xe1));
  EXPECT_EQ(static_cast<platform::ui::Box*>(panel_->slideView())->fillColor(), QColor(0x1E, 0x64, 0xFF));
  open({1, 2});
  // A page lies below the bar.
  const QWidgetList order = panel_->view()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // Qt stacks later siblings above earlier ones, so a lower index means the page is underneath the
  // bar and cannot cover its shadow.
  EXPECT_LT(order.indexOf(panel_->chatCtrl()->view()), order.indexOf(panel_->topView()));
  // The tab titles.
  participants(3);
  // Adding participants does not retitle the tab by itself; this event does. The count shown
  // includes the local user.
  panel_->attendeeCountChangeAction();
  EXPECT_EQ(panel_->attendeeBtn()->titleLab()->text(), QStringLiteral("成员·3"));
  EXPECT_EQ(panel_->chatBtn()->titleLab()->text(), QStringLiteral("聊天"));
  EXPECT_EQ(panel_->subtitleBtn()->title(), QStringLiteral("字幕"));
}

// Closing the selected tab moves the selection to the last tab left: from {0, 1, 2} with 0
// selected, closing 0 leaves {1, 2} and selects 2 at x 180. Closing an unselected one keeps the
// selection but may move it: with 1 selected, closing 0 shifts it to x 0. Emptying the bar tells
// the delegate to hide the column and leaves topIndex at its old value.
TEST_F(RightCommunityTest, ClosingTheSelectedTabSelectsTheLastOneClosingAnotherKeepsTheSelection) {
  struct Row {
    const char* name;
    Types opened;
    uint64_t closed;
    Types bar;
    uint64_t selected;
    int underlineX;  // -1: hidden
    Calls calls;
  };
  for (const Row& row :
       {Row{"SelectedChatOfThree", {0, 1, 2}, 2, {0, 1}, 1, 180, {}},
        Row{"SelectedSubtitlesOfThree", {2, 1, 0}, 0, {1, 2}, 2, 180, {}},
        Row{"AnotherBeforeTheSelected", {0, 2, 1}, 0, {1, 2}, 1, 0, {}},
        Row{"AnotherAfterTheSelected", {2, 0}, 2, {0}, 0, -1, {}},
        Row{"TheOnlyTab", {1}, 1, {}, 1, -1, {"hide"}},
        Row{"NotInTheBar", {1, 0}, 2, {0, 1}, 0, 0, {}}}) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    open(row.opened);
    panel_->chatCtrl();  // made, so closing a tab never opened is not skipped for want of a page
    panel_->chatBtn();
    panel_->closeTopButtonWithType(row.closed);
    EXPECT_EQ(barTypes(), row.bar);
    EXPECT_EQ(panel_->topIndex(), row.selected) << "kept also when the bar empties";
    EXPECT_EQ(delegate_->calls, row.calls);
    EXPECT_FALSE(installed(row.closed));
    // The model and the strip are separate, so the strip is asked as well; it would keep showing a
    // closed tab if it were not reloaded.
    EXPECT_EQ(shown().frames.size(), row.bar.size()) << "the strip shows what is left";
    if (row.underlineX < 0) {
      EXPECT_TRUE(panel_->slideView()->isHidden());
    } else {
      EXPECT_FALSE(panel_->slideView()->isHidden());
      EXPECT_EQ(panel_->slideView()->geometry().x(), row.underlineX);
    }
    if (!row.bar.empty()) {
      EXPECT_TRUE(pageVisible(row.selected));
    }
  }
}

// Closing takes a tab out of the bar without discarding it. Comparing pointers proves that
// reopening brings back the same objects, and with them whatever state they hold.
TEST_F(RightCommunityTest, ReopeningAClosedTabShowsTheSamePageAndTab) {
  open({1, 2});
  QvIMCommunityTopButton* chatTab = panel_->chatBtn();
  auto chatPage = panel_->chatCtrl();
  panel_->closeTopButtonWithType(2);
  panel_->reloadTopStackWithType(2);
  EXPECT_EQ(panel_->chatBtn(), chatTab);
  EXPECT_EQ(panel_->chatCtrl(), chatPage);
  EXPECT_EQ(barTypes(), (Types{1, 2}));
  EXPECT_TRUE(pageVisible(2));
  EXPECT_FALSE(pageVisible(1));
}

// Removal differs from closing in two ways: no neighbour is selected, and the delegate is not told
// even when the bar becomes empty. After removing 1 from {0, 1}, page 0 is still installed but
// hidden, and topIndex goes on naming the removed type until something is selected.
TEST_F(RightCommunityTest, RemovingAPageSilentlyLeavesTheOthersHiddenAndTellsNobody) {
  open({0, 1});
  panel_->removeTopButtonWithType(1);
  EXPECT_EQ(barTypes(), (Types{0}));
  EXPECT_EQ(shown().frames, (std::vector<QRect>{QRect(0, 0, 360, 32)})) << "the strip shows only the tab left";
  EXPECT_FALSE(installed(1));
  EXPECT_TRUE(installed(0));
  EXPECT_TRUE(panel_->subtitleCtrl()->view()->isHidden()) << "no other tab is selected";
  EXPECT_EQ(panel_->topIndex(), 1u);
  EXPECT_TRUE(panel_->slideView()->isHidden());
  EXPECT_TRUE(delegate_->calls.empty());
  // The next selection shows the page again.
  panel_->reloadTopStackWithType(0);
  EXPECT_TRUE(pageVisible(0));
  // The last one out still hides nothing and says nothing; nothing is made.
  panel_->removeTopButtonWithType(0);
  panel_->removeTopButtonWithType(2);
  // A type outside the known range is accepted and ignored, as is chat on the line above, which
  // was never opened here.
  panel_->removeTopButtonWithType(7);
  EXPECT_TRUE(barTypes().empty());
  EXPECT_TRUE(shown().frames.empty()) << "nor a tab that is gone";
  EXPECT_TRUE(delegate_->calls.empty());
  // Combined back, the page returns to the panel.
  panel_->reloadTopStackWithType(1);
  EXPECT_TRUE(pageVisible(1));
}

// The child list is checked at the end because the page getters create on demand: a close or
// pop-out that used them carelessly would make a page just to throw it out. Type 5 also shows that
// an unknown type is ignored.
TEST_F(RightCommunityTest, ClosingOrRemovingAPageNeverMadeDoesNothing) {
  panel_->closeTopButtonWithType(2);
  panel_->singlePopAction(0, true);
  panel_->singlePopAction(5, true);
  panel_->removeTopButtonWithType(1);
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_TRUE(panel_->childViewControllers().empty());
}

// Types run from 0 to 2. A refused one must change neither the bar nor the selection, whether the
// bar is empty, where topIndex stays at its initial 0, or already holds chat, where it stays at 2.
TEST_F(RightCommunityTest, TypesPastChatAreRefusedEvenOnAnEmptyBar) {
  testsupport::FlowLogSince log;
  panel_->reloadTopStackWithType(3);
  EXPECT_TRUE(barTypes().empty());
  EXPECT_EQ(panel_->topIndex(), 0u);
  EXPECT_TRUE(panel_->childViewControllers().empty());
  open({2});
  panel_->reloadTopStackWithType(9);
  EXPECT_EQ(barTypes(), (Types{2}));
  EXPECT_EQ(panel_->topIndex(), 2u);
  // Selecting with nothing in the bar does nothing either.
  panel_->closeTopButtonWithType(2);
  // With no tabs left, a tap must not move topIndex to a type that is not in the bar; it stays at
  // the 2 that was closed last.
  panel_->dealWithTapIndex(0);
  EXPECT_EQ(panel_->topIndex(), 2u);
}

// Follows one menu through its life: open, refuse a second, close the chat tab, disappear. A
// second menu then pops out the attendee page, which is by now the only tab.
TEST_F(RightCommunityTest, TheTabMenuOpensOnceClosesOrPopsThePageOut) {
  open({1, 2});
  QWidget* anchor = panel_->chatBtn()->setBtn();
  chrome_test::sendClick(anchor, QPointF(8, 8), QPointF(8, 8));
  auto menu = panel_->topPopCtrl();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->isShown());
  EXPECT_EQ(menu->displaySize(), QSizeF(118, 80));
  ASSERT_EQ(menu->datasource().size(), 2u);
  EXPECT_EQ(menu->datasource()[0]->detailStr(), QStringLiteral("关闭"));
  EXPECT_EQ(menu->datasource()[0]->imgName(), QStringLiteral("qvim_right_close"));
  EXPECT_EQ(menu->datasource()[1]->detailStr(), QStringLiteral("独立弹出"));
  EXPECT_EQ(menu->datasource()[1]->imgName(), QStringLiteral("qvim_right_single"));
  // A second click, also on another tab, opens no second menu.
  {
    const auto popover = menu->popover();
    chrome_test::sendClick(anchor, QPointF(8, 8), QPointF(8, 8));
    panel_->dealWithPopAction(1, panel_->attendeeBtn()->setBtn());
    EXPECT_EQ(panel_->topPopCtrl(), menu);
    EXPECT_EQ(menu->popover(), popover);
  }
  // "关闭" closes the chat tab.
  menus_test::MenuFixture::click(menu->datasource()[0]->cell(), QPoint(60, 16), QPoint(60, 16));
  // The test's own reference goes first, or it would keep the menu alive and hide the fact that
  // nobody else holds it.
  menu.reset();
  menus_test::settle();
  EXPECT_FALSE(panel_->topPopCtrl()) << "gone once closed";
  EXPECT_EQ(barTypes(), (Types{1}));
  EXPECT_TRUE(delegate_->calls.empty());
  // A new menu for the attendee tab, whose page is hidden: "独立弹出" shows it
  // before the delegate gets it, and takes it out of the panel.
  panel_->attendeeCtrl()->view()->hide();
  // Installed after the explicit hide() and before the menu click, so a show event it catches
  // comes from popping out and not from the earlier selection.
  ShowCounter counter(panel_->attendeeCtrl()->view(), &delegate_->shownBefore);
  panel_->dealWithPopAction(1, panel_->attendeeBtn()->setBtn());
  menu = panel_->topPopCtrl();
  ASSERT_TRUE(menu && menu->isShown());
  menus_test::MenuFixture::click(menu->datasource()[1]->cell(), QPoint(60, 16), QPoint(60, 16));
  // The attendee tab was the last one, so taking it out empties the bar and "hide" is sent before
  // the page is handed over. Compare the pop-out test below, where other tabs remain and no "hide"
  // appears.
  EXPECT_EQ(delegate_->calls, (Calls{"hide", "single:1"}));
  EXPECT_EQ(delegate_->singled, panel_->attendeeCtrl());
  EXPECT_TRUE(delegate_->singledShown);
  EXPECT_FALSE(installed(1));
  EXPECT_FALSE(menu->isShown());
}

TEST_F(RightCommunityTest, AMenuLeftOpenOnATabClosedMeanwhileShowsNoStrayWindow) {
  open({1, 2});
  panel_->dealWithPopAction(2, panel_->chatBtn()->setBtn());
  auto menu = panel_->topPopCtrl();
  ASSERT_TRUE(menu && menu->isShown());
  // The foot menu's chat button closes the tab while its menu is still up.
  panel_->closeTopButtonWithType(2);
  QWidget* page = panel_->chatCtrl()->view();
  // Either outcome is accepted: the menu may have gone with its tab, or still be up and take the
  // click. The rule lies in the checks that follow, which must hold both ways.
  if (menu->isShown()) menus_test::MenuFixture::click(menu->datasource()[1]->cell(), QPoint(60, 16), QPoint(60, 16));
  menus_test::settle();
  // A widget without a parent counts as a window in Qt, so showing a page that has left the panel
  // would open it as a separate window on screen.
  EXPECT_FALSE(page->isWindow() && page->isVisible()) << "a page out of the panel is not a window of its own";
  EXPECT_EQ(barTypes(), (Types{1}));
  EXPECT_FALSE(installed(2));
}

// Starts from the bar {0, 1, 2} with 1 selected. Popping out 0 leaves the selection on 1, and
// since tabs remain the delegate gets just the hand-over.
TEST_F(RightCommunityTest, PoppingOutOneOfTwoSelectsTheOtherAndHandsThePageOver) {
  open({0, 2, 1});
  panel_->singlePopAction(0, true);
  EXPECT_EQ(barTypes(), (Types{1, 2}));
  EXPECT_EQ(panel_->topIndex(), 1u);
  EXPECT_EQ(delegate_->calls, (Calls{"single:0"}));
  EXPECT_EQ(delegate_->singled, panel_->subtitleCtrl());
  // Without a delegate the page still leaves.
  panel_->setCommunityDelegate(nullptr);
  // The page must leave the bar and the panel even when there is nobody to receive it.
  panel_->singlePopAction(2, true);
  EXPECT_EQ(barTypes(), (Types{1}));
  EXPECT_FALSE(installed(2));
}

// A received message adds one only while chat is closed; one received while it is open, or the
// user's own message, sets the count to 0. The rows run in sequence on one panel and give 1, 2, 0,
// 1, 0, 0.
TEST_F(RightCommunityTest, ChatUnreadCountRisesForUnseenMessagesAndSelectingChatClearsIt) {
  int cleared = 0;
  panel_->setCallbackWithClearNoReadMsgBlock([&] { ++cleared; });
  struct Row {
    const char* name;
    int64_t type;
    bool open;
    int64_t count;
  };
  // In order: each row starts from the count the row before left.
  for (const Row& row : {Row{"ReceivedWhileClosed", 1, false, 1}, Row{"AnotherOne", 1, false, 2},
                         Row{"ReceivedWhileOpen", 1, true, 0}, Row{"ReceivedAgain", 1, false, 1},
                         Row{"OwnMessage", 0, false, 0}, Row{"OwnWhileOpen", 0, true, 0}}) {
    SCOPED_TRACE(row.name);
    panel_->updateChatWithModel(message(row.type, row.open));
    EXPECT_EQ(panel_->chatBtn()->noReadNum(), row.count);
  }
  EXPECT_EQ(panel_->recordingChat()->calls, Calls(6, "addNewMessage")) << "every message reaches the page";
  EXPECT_TRUE(barTypes().empty()) << "the count lives on a tab not in the bar";
  // 99 and 100 on the badge.
  for (int i = 0; i < 99; ++i) panel_->updateChatWithModel(message(1, false));
  EXPECT_EQ(panel_->chatBtn()->noReadLabel()->titleText(), QStringLiteral("99"));
  panel_->updateChatWithModel(message(1, false));
  EXPECT_EQ(panel_->chatBtn()->noReadLabel()->titleText(), QStringLiteral("99+"));
  EXPECT_FALSE(panel_->chatBtn()->noReadLabel()->isHidden());
  // The count has dropped to 0 several times by now, yet the callback has not fired: it belongs to
  // selecting the tab, not to the count reaching zero.
  EXPECT_EQ(cleared, 0);
  // Selecting chat: count 0 and the callback, every time.
  open({1, 2});
  EXPECT_EQ(panel_->chatBtn()->noReadNum(), 0);
  EXPECT_TRUE(panel_->chatBtn()->noReadLabel()->isHidden());
  EXPECT_EQ(cleared, 1);
  panel_->dealWithTapIndex(2);
  // Chat is already selected here and the count is already 0, but a repeated selection still calls
  // back, which takes cleared from 2 to 3.
  chrome_test::sendClick(panel_->chatBtn()->titleLab(), QPointF(4, 4), QPointF(4, 4));
  EXPECT_EQ(cleared, 3);
  // Selecting another tab clears nothing.
  chrome_test::sendClick(panel_->attendeeBtn()->titleLab(), QPointF(4, 4), QPointF(4, 4));
  EXPECT_EQ(panel_->topIndex(), 1u);
  EXPECT_EQ(cleared, 3);
}

// Two kinds of question are kept apart. The chat and attendee checks need the tab in the bar and
// its page unhidden, while the subtitle check asks for the tab alone: after opening {0, 1, 2}
// subtitles are hidden behind chat and still count as present.
TEST_F(RightCommunityTest, OpenChecksFollowTheBarAndThePagesHiddenState) {
  EXPECT_FALSE(panel_->checkChatIsOpen());
  EXPECT_FALSE(panel_->checkAttendeeIsOpen());
  EXPECT_FALSE(panel_->checkSubtitleIsExistTop());
  open({0, 1, 2});
  EXPECT_TRUE(panel_->checkChatIsOpen());
  EXPECT_FALSE(panel_->checkAttendeeIsOpen()) << "in the bar but hidden";
  EXPECT_TRUE(panel_->checkSubtitleIsExistTop());
  panel_->dealWithTapIndex(1);
  EXPECT_FALSE(panel_->checkChatIsOpen());
  EXPECT_TRUE(panel_->checkAttendeeIsOpen());
  panel_->closeTopButtonWithType(0);
  EXPECT_FALSE(panel_->checkSubtitleIsExistTop());
  EXPECT_FALSE(panel_->isShowWaitRoom());
}

// Events sent before the tab exists are dropped, which loses nothing because the tab reads the
// current number when it is made. After that the title follows the event and not the participant
// set: going from 4 to 3 changes it only once the action is called.
TEST_F(RightCommunityTest, TheAttendeeTitleCountsOnlyOnceTheTabExists) {
  participants(2);
  panel_->attendeeCountChangeAction();
  participants(4);
  panel_->attendeeCountChangeAction();
  open({1});
  EXPECT_EQ(panel_->attendeeBtn()->title(), QStringLiteral("成员·4")) << "the count when the tab is made";
  participants(3);
  EXPECT_EQ(panel_->attendeeBtn()->title(), QStringLiteral("成员·4"));
  panel_->attendeeCountChangeAction();
  EXPECT_EQ(panel_->attendeeBtn()->title(), QStringLiteral("成员·3"));
}

// Each event runs twice, first on a bare panel and then with both pages made. For the info change
// the number picks the reaction of the chat page: 1 passes on the account id for a rename, 0
// refreshes the message list button, and 2 does not reach chat at all.
TEST_F(RightCommunityTest, MeetingEventsReachThePagesThatExistWithTheirLogLines) {
  auto host = std::make_shared<QvMUserModel>();
  host->setUserId("host-1");
  host->setAccountId("acct-7");
  struct Row {
    const char* name;
    std::function<void(QvIMRightCommunityViewController&)> event;
    Calls chat;
    const char* logged;  // nullptr: no log lines
  };
  const std::vector<Row> rows{
      {"Reconnect", [](auto& p) { p.reconnectMeetingUploadAction(); }, {"updateChatMsgListButton"},
       "reconnectMeetingUploadAction"},
      {"Join", [&](auto& p) { p.joinMeetingUploadAction(host); }, {"updateChatMsgListButton"}, "joinMeetingUploadAction:"},
      {"Count", [](auto& p) { p.attendeeCountChangeAction(); }, {"rtcUserJoinOrExitMeet"}, "attendeeCountChangeAction"},
      {"NameChanged", [&](auto& p) { p.attendeeInfoChangeAction(host, 1); }, {"updateTableWithNameChanged:acct-7"},
       "attendeeInfoChangeAction:andType:"},
      {"RoleChanged", [&](auto& p) { p.attendeeInfoChangeAction(host, 0); }, {"updateChatMsgListButton"},
       "attendeeInfoChangeAction:andType:"},
      {"AudioChanged", [&](auto& p) { p.attendeeInfoChangeAction(host, 2); }, {}, "attendeeInfoChangeAction:andType:"},
      {"ChatRange", [](auto& p) { p.chatRangeChangeAction(); }, {"chatRangeDidChage"}, "chatRangeChangeAction"},
      {"Left", [&](auto& p) { p.attendeeLiveRoomInChat(host); }, {"rtcUserRemovedWithUser:host-1"}, nullptr},
      {"MeetSet", [](auto& p) { p.meetSetChange(); }, {}, nullptr},
      {"WaitCount", [](auto& p) { p.waitRoomCountChange(); }, {}, nullptr},
      {"WaitVisible", [](auto& p) { p.waitRoomToVisiable(); }, {}, nullptr},
      {"WaitBottom", [](auto& p) { p.waitRoomUpdateBottomStatu(); }, {}, nullptr},
  };
  // Before any page exists the events are dropped and make nothing.
  for (const Row& row : rows) row.event(*panel_);
  EXPECT_TRUE(panel_->childViewControllers().empty());
  // Searches the whole widget tree, because a tab made by accident need not be a direct child of
  // the panel's view.
  for (QWidget* child : panel_->view()->findChildren<QWidget*>()) {
    EXPECT_FALSE(dynamic_cast<QvIMCommunityTopButton*>(child)) << "no tab made either";
  }
  // With both pages made (not opened).
  panel_->attendeeCtrl();
  RecordingChat* chat = panel_->recordingChat();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    chat->calls.clear();
    // Made anew for each row, so the start and end lines it finds were written by this event and
    // not by an earlier row that logs the same name.
    testsupport::FlowLogSince log;
    row.event(*panel_);
    EXPECT_EQ(chat->calls, row.chat);
    if (row.logged) {
      const std::string start = std::string("[mac-rtc] 右侧社区 - ") + row.logged + " 开始";
      const std::string end = std::string("[mac-rtc] 右侧社区 - ") + row.logged + " 结束";
      EXPECT_TRUE(log.has(start)) << start;
      EXPECT_TRUE(log.has(end)) << end;
      EXPECT_LT(log.text().find(start), log.text().find(end));
    } else {
      EXPECT_FALSE(log.has("右侧社区"));
    }
  }
}

// The bottom bar serves as the detector. The local user's role is raised without telling the page,
// so the bar stays hidden unless the event triggers a role refresh. That happens just for kind 0,
// and just when the user passed in is the host or the local user.
TEST_F(RightCommunityTest, ARoleChangeRefreshesTheAttendeePagesRolesOnlyForTheHostOrTheLocalUser) {
  auto host = std::make_shared<QvMUserModel>();
  host->setUserId("host-2");
  host->setRole(QvMUserModel::kRoleHost);
  auto plain = std::make_shared<QvMUserModel>();
  plain->setUserId("plain-3");
  plain->setRole(QvMUserModel::kRoleAttendee);
  const auto me = manager().myself();
  struct Row {
    const char* proves;
    std::shared_ptr<QvMUserModel> user;
    uint64_t kind;
    bool refreshed;
  };
  const std::vector<Row> rows{
      {"the host's role change", host, 0, true},
      {"the local user's role change", me, 0, true},
      {"another participant's role change", plain, 0, false},
      {"the local user's rename", me, 1, false},
      {"the local user's audio change", me, 2, false},
  };
  open({1});
  auto page = panel_->attendeeCtrl();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Puts the page back to the hidden-bar state before each row; without this the bar shown by
    // one row would make the next appear refreshed.
    me->setRole(QvMUserModel::kRoleAttendee);
    page->reloadForRoleChange();
    ASSERT_TRUE(page->bottomView()->isHidden()) << "a plain attendee has no bottom bar";
    // The local user became co-host (not host, so only being the local
    // user counts); only a role refresh shows the bar.
    me->setRole(QvMUserModel::kRoleCoHost);
    panel_->attendeeInfoChangeAction(row.user, row.kind);
    EXPECT_EQ(!page->bottomView()->isHidden(), row.refreshed);
  }
  // The local user belongs to the shared manager and outlives this test, so its role is put back
  // by hand.
  me->setRole(0);
}

// Needs both a host as local user and somebody waiting, and both are arranged before the page is
// opened. The panel passes the two events on to the attendee page, whose callback comes back
// through the panel to the counter here.
TEST_F(RightCommunityTest, WaitingRoomEventsSwitchTheHostsAttendeePageToItsWaitingList) {
  manager().myself()->setRole(QvMUserModel::kRoleHost);
  auto person = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
  person->setAccountId("w-1");
  QvMeetingCrtRoomInfoMgr::shared().setWaitRoomAttendeeList({person});
  int visible = 0;
  panel_->setWaitRoomVisiableCallback([&] { ++visible; });
  open({1});
  EXPECT_FALSE(panel_->isShowWaitRoom());
  panel_->waitRoomCountChange();
  panel_->waitRoomToVisiable();
  EXPECT_TRUE(panel_->isShowWaitRoom());
  EXPECT_EQ(visible, 1) << "the page's callback reaches the panel's";
  manager().myself()->setRole(0);
  // The waiting list lives in a singleton that the fixture does not reset, so it is emptied here;
  // otherwise w-1 would still be waiting in later tests.
  QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
}

// The page exposes its actions as stored callables, so the first pair of brackets fetches one and
// the second fires it as a button would. Setting and cancelling focus are two actions that share
// one delegate method and differ in its flag, and two further actions are expected to reach no
// delegate method.
TEST_F(RightCommunityTest, EveryAttendeeActionReachesItsDelegateMethod) {
  auto user = std::make_shared<QvMUserModel>();
  user->setUserId("u-9");
  auto person = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
  person->setAccountId("w-3");
  // Holding the page here lets its callbacks be fired after the panel is gone, which is what the
  // last part of the test relies on.
  auto page = panel_->attendeeCtrl();
  struct Row {
    const char* name;
    std::function<void()> fire;
    Calls calls;
  };
  const std::vector<Row> rows{
      {"MuteWhenJoin", [&] { page->muteWhenJoinAction()(true); }, {"muteWhenJoin:1"}},
      {"Lock", [&] { page->lockMeetingAction()(false); }, {"lock:0"}},
      {"OpenWaitRoom", [&] { page->openWaitRoomAction()(true); }, {"openWaitRoom:1"}},
      {"Microphone", [&] { page->cancelMuteAction()(user); }, {"askMicrophone:u-9"}},
      {"Camera", [&] { page->openCameraAction()(user); }, {"askCamera:u-9"}},
      {"Chat", [&] { page->chatAction()(user); }, {"chat:u-9"}},
      {"RenameSwapsTheArguments", [&] { page->changeNameAction()(user, "新名字"); }, {"changeName:新名字:u-9"}},
      {"MakeHost", [&] { page->setInitiatorAction()(user); }, {"setInitiator:u-9"}},
      {"CoHost", [&] { page->setCoinitiatorAction()(user); }, {"setCoinitiator:u-9"}},
      {"Focus", [&] { page->setFocusAction()(user); }, {"focus:1:u-9"}},
      {"CancelFocus", [&] { page->cancelFocusAction()(user); }, {"focus:0:u-9"}},
      {"Remove", [&] { page->deleteMemberAction()(user); }, {"kick:u-9"}},
      {"Admit", [&] { page->callAction()(person); }, {"call:w-3"}},
      {"RemoveWaiting", [&] { page->deleteAction()(person); }, {"delete:w-3"}},
      {"MuteAll", [&] { page->allMuteAction()(); }, {"muteAll"}},
      {"UnmuteAll", [&] { page->cancelAllMuteAction()(); }, {"unmuteAll"}},
      {"Regain", [&] { page->takeBackInitiatorRightAction()(); }, {"regain"}},
      {"RemoveAll", [&] { page->deleteAllAction()(); }, {"allRemove"}},
      {"AdmitAll", [&] { page->callAllAction()(); }, {"allEnter"}},
      {"CameraFirstDoesNothing", [&] { page->cameraFirstAction()(true); }, {}},
      {"LockWindowDoesNothing", [&] { page->lockWindowAction()(user); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    delegate_->calls.clear();
    row.fire();
    EXPECT_EQ(delegate_->calls, row.calls);
  }
  // The waiting-room callback goes to the panel's own, when set.
  page->waitRoomVisiableCallback()();
  int visible = 0;
  panel_->setWaitRoomVisiableCallback([&] { ++visible; });
  page->waitRoomVisiableCallback()();
  EXPECT_EQ(visible, 1);
  // A delegate that implements nothing, then none, then no panel: silence.
  panel_->setCommunityDelegate(std::make_shared<RightCommunityDelegate>());
  for (const Row& row : rows) row.fire();
  panel_->setCommunityDelegate(nullptr);
  for (const Row& row : rows) row.fire();
  // The recorder is put back and cleared before the panel goes. With no delegate attached, an
  // empty call list afterwards would prove nothing about the callbacks outliving their panel.
  panel_->setCommunityDelegate(delegate_);
  delegate_->calls.clear();
  panel_.reset();
  for (const Row& row : rows) row.fire();
  page->waitRoomVisiableCallback()();
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_EQ(visible, 1);
  panel_ = std::make_shared<RecordingPanel>();
}

// Here isVisible is the page controller's own answer, and it has to follow every way of going out
// of sight: never opened, behind another tab, out of the panel, or inside a window that is hidden.
TEST_F(RightCommunityTest, TheAttendeePageRefreshesOnlyWhileItShows) {
  auto page = panel_->attendeeCtrl();
  EXPECT_FALSE(page->isVisible());
  open({1});
  EXPECT_TRUE(page->isVisible());
  open({2});
  EXPECT_FALSE(page->isVisible()) << "hidden behind the chat tab";
  // The argument is a type and not a position: the bar is {1, 2}, and 1 selects the attendee tab
  // standing first.
  panel_->dealWithTapIndex(1);
  EXPECT_TRUE(page->isVisible());
  // Out of the panel, then in a window of its own.
  panel_->removeTopButtonWithType(1);
  EXPECT_FALSE(page->isVisible());
  QWidget detached;
  page->view()->setParent(&detached);
  // Changing the parent hides a QWidget, so the page has to be shown itself; showing the new
  // window alone would leave it invisible.
  page->view()->show();
  detached.show();
  EXPECT_TRUE(page->isVisible());
  detached.hide();
  EXPECT_FALSE(page->isVisible());
  // The view must leave this window before the window goes out of scope, because a QWidget deletes
  // its children and the page would be left with a destroyed view.
  platform::ui::detachFromSuperview(page->view());
  // The panel window hidden (a collapsed column).
  panel_->reloadTopStackWithType(1);
  EXPECT_TRUE(page->isVisible());
  window_.hide();
  EXPECT_FALSE(page->isVisible());
}

// Every tab has been opened, so pages, tabs and their callbacks all exist when the last outside
// reference is dropped. A strong reference back to the panel from one of them would keep it alive
// and the line would be missing; the count of 1 also rules out a repeat.
TEST_F(RightCommunityTest, ThePanelSaysDeallocWhenItGoes) {
  menus_test::ConsoleLines console;
  open({0, 1, 2});
  panel_.reset();
  menus_test::settle();
  EXPECT_EQ(menus_test::ConsoleLines::lines().count(QStringLiteral("-[QvIMRightCommunityViewController dealloc]")), 1);
  panel_ = std::make_shared<RecordingPanel>();
}

}  // namespace
}  // namespace qvim_right_community_test
