/*
 * Drives the speaker layout against a recording SDK and a hand-moved clock, and compares what the
 * user would see with the video calls that reached the SDK. Participants join and leave through a
 * real meeting manager, whose events pass through a small forwarder to the layout; paging, swaps
 * and full screen are called on the layout directly. The fixture answers two questions again and
 * again: whose tile sits where, read from widget parents, and which remote streams run, replayed
 * from the recorded calls. Queued work runs when a test drains the main queue, and timers need the
 * clock moved as well, so a check made too early sees the old state.
 */
#include "app/ui/video_layout/qv_meeting_focus_view.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/ui/button.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

namespace qv_meeting_focus_view_test {

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;
using UserPtr = std::shared_ptr<QvMUserModel>;
using Ids = std::set<std::string>;
using Calls = std::vector<std::string>;

// Joins the text as it stands, with no JSON escaping, so a name must hold no quote or backslash.
// The ids that join() passes, such as u1, are fine.
std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

// The meeting window as the session configuration knows it.
class MeetingWindowCtl : public QvWindowController {
 public:
  // Keeps a plain pointer and owns nothing, so the widget has to outlive this controller for as
  // long as the configuration may ask for it.
  explicit MeetingWindowCtl(QWidget* window) : window_(window) {}
  QWidget* window() const override { return window_; }

 private:
  QWidget* window_;
};

// Stands in for the root controller: it forwards the bridge's participant
// events and swaps a joining focus participant into the big view first.
class Forwarder : public QvMeetingManager_user_state_delegete {
 public:
  // Null means no layout: the handlers below then drop their event. A test that destroys the
  // layout early clears this first, so that a later event does not reach a dead object.
  QvMeetingFocusView* view = nullptr;
  std::string focusUserId;

  void onRtcUserAdded(const UserPtr& user) override {
    if (!view) return;
    // The swap comes before the added event on purpose. By the time the layout hears of the
    // newcomer it already stands at index 0, so it belongs to the big view and gets no row of its
    // own; in the other order it would be announced as a row first.
    if (user->userId() == focusUserId) view->setFocusViewWithRightModel(user, true);
    view->onRtcUserAdded(user);
  }
  void onRtcUserRemoved(const UserPtr& user, int64_t index) override {
    if (view) view->onRtcUserRemoved(user, index);
  }
  void onRtcUserSubstreamChanged(const UserPtr& user) override {
    if (view) view->onRtcUserSubstreamChanged(user);
  }
};

// A 700 x 550 speaker layout, shown offscreen, over a meeting manager of the
// test's own on the recording SDK; the list starts as at room entry and the
// local user's camera is off, so every stream counted is a remote one.
class FocusViewTest : public testing::Test {
 protected:
  // The manual clock is in place before the manager and the layout exist, so the layout's
  // 30-second timer runs on it and fires when a test advances the time, not by waiting. scoped_ is
  // built from clock_, so clock_ must stay declared ahead of it.
  FocusViewTest() : clock_(std::make_shared<ManualClock>()), scoped_(clock_) {
    WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
    flowLog.openFileAndStart();
    flowLog.flushForTesting();
    // The configuration is shared by the whole process, so an account id set earlier is kept. For
    // that reason the tests know the local user by pointer, as me_, and not by a fixed id.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    cloud_.setDeviceManager(&devices_);
    manager_ = QvMeetingManager::createForTesting();
    manager_->initRtc(&cloud_);
    me_ = manager_->myself();
    manager_->resetUsersForRoomEntry();
    // The layout is not a child of this window. Tests change the window's state to put the meeting
    // in full screen, and the layout learns of it through the controller registered in the
    // configuration.
    meetingWindow_.resize(940, 680);
    meetingCtl_ = std::make_shared<MeetingWindowCtl>(&meetingWindow_);
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meetingCtl_);
    view_ = std::make_unique<QvMeetingFocusView>(QRect(0, 0, 700, 550), *manager_);
    forwarder_->view = view_.get();
    manager_->setUserStateDelegate(forwarder_);
    view_->show();
    view_->reloadFocusView("进入会议");
    drain();
    // Taken last, after the first reload has been drained, so that newLog() and the counts made
    // from it cover the test's own steps and not the setup.
    log_ = std::make_unique<testsupport::FlowLogSince>();
  }
  // The order matters. The shared configuration lets go of the window first, because it outlives
  // the fixture. The layout goes before the manager it holds a reference to. The empty block waits
  // for work already on the device queue, and the extra second and the wait for SDK events flush
  // what is still pending. The manager goes last, while cloud_ and devices_, declared before it,
  // are still alive.
  ~FocusViewTest() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    view_.reset();
    if (manager_->deviceQueue()) manager_->deviceQueue()->sync([] {});
    advance(1s);
    cloud_.waitForEvents();
    manager_.reset();
    drain();
  }

  void drain() { platform::dispatch::runMainQueueUntilIdle(); }
  // Moving the clock only makes timers due; the drain afterwards runs what they put on the main
  // queue. Both are needed before a test looks at the result.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    drain();
  }
  std::string newLog() const { return log_->text(); }

  // Remote participants u<from> ... u<to>, each with the camera on, as the SDK reports them.
  void join(int from, int to) {
    // Both ends are included, and a range with from above to joins nobody: the table tests use
    // join(1, 0) for a meeting of the local user alone. Draining between the two calls lets the
    // layout give the newcomer its place before the camera comes on.
    for (int i = from; i <= to; ++i) {
      const std::string id = "u" + std::to_string(i);
      manager_->addUser(id, userData(id));
      drain();
      manager_->userVideoAvailable(id, true);
      drain();
    }
  }
  UserPtr user(const std::string& id) { return manager_->userForId(id); }
  std::vector<std::string> order() {
    std::vector<std::string> ids;
    // The local user's account id depends on the process, so it is reported as "me" to keep the
    // expected lists fixed.
    for (const auto& entry : manager_->users()) ids.push_back(entry == me_ ? "me" : entry->userId());
    return ids;
  }

  // The remote views the SDK renders now: every start minus every stop.
  Ids pulled() {
    // Replays the calls from the very beginning, whatever clearCalls() has marked. The set is
    // keyed by the SDK's user id, so a camera and a share of one person are the same entry: a
    // share of u6 appears as "u6", and a stop of either removes it.
    Ids out;
    for (const auto& call : cloud_.calls()) {
      if (call.operation == "startRemoteView") out.insert(*call.text(0));
      if (call.operation == "stopRemoteView") out.erase(*call.text(0));
    }
    return out;
  }
  // Video calls since the last mark: "start u6", "stop u1", "big u4", "small u3".
  Calls videoCalls() {
    // Keeps the order in which the SDK got the calls, since tests check that too, for instance
    // that a stream is set to big before it starts. Reading does not move the mark, so a second
    // call returns the same list and more.
    Calls out;
    const auto all = cloud_.calls();
    for (size_t i = mark_; i < all.size(); ++i) {
      const auto& call = all[i];
      if (call.operation == "startRemoteView") out.push_back("start " + *call.text(0));
      if (call.operation == "stopRemoteView") out.push_back("stop " + *call.text(0));
      if (call.operation == "setRemoteVideoStreamType")
        out.push_back((call.number(1) == mervo::MERVOVideoStreamType_BIG ? "big " : "small ") + *call.text(0));
    }
    return out;
  }
  // Moves the mark and deletes nothing; pulled() needs the whole history to work out what is
  // running.
  void clearCalls() { mark_ = cloud_.calls().size(); }
  // Participants whose rows are in sight, by the table's own visible rectangle.
  Ids rowsInSight() {
    // Row r shows users[r + 1], because participant 0 is in the big view. With me, u1, u2 in the
    // list, row 0 is u1. The indexing relies on the table having as many rows as there are
    // participants beyond the first. When the column is out of view the range is empty and so is
    // the result.
    auto* table = view_->tableView();
    const auto range = table->rowsInRect(table->visibleRect());
    const auto list = manager_->users();
    Ids out;
    for (int64_t row = range.location; row < range.location + range.length; ++row)
      out.insert(list[static_cast<size_t>(row + 1)] == me_ ? "me" : list[static_cast<size_t>(row + 1)]->userId());
    return out;
  }
  // The participant whose tile a row shows; a tile left hidden there shows nobody.
  std::string rowOwner(int64_t row) { return ownerIn(view_->tableView()->viewAtRow(row)); }
  std::string bigOwner() { return ownerIn(view_->bigScreenView()); }
  // Finds the tile by its direct parent, so it reports where the widget really is and not where
  // the list says it should be. If two tiles sat in one container, the one earlier in users would
  // be named. isVisible() in Qt also needs every ancestor shown, so a tile in a hidden layout
  // reads as "(hidden)".
  std::string ownerIn(QWidget* container) {
    if (!container) return "(no view)";
    for (const auto& entry : manager_->users()) {
      QvMeetingFocusCell* tile = entry->focusCell();
      if (!tile || tile->parentWidget() != container) continue;
      if (!tile->isVisible()) return "(hidden)";
      return entry == me_ ? "me" : entry->userId();
    }
    return "(none)";
  }
  QColor layerOf(platform::ui::Button* button) {
    // The cast is unchecked: pass only buttons that are chrome layer buttons, as the two paging
    // buttons are.
    return static_cast<qvim_chrome::LayerButton*>(button)->layerBackground();
  }

  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  UserPtr me_;
  QWidget meetingWindow_;
  std::shared_ptr<MeetingWindowCtl> meetingCtl_;
  std::shared_ptr<Forwarder> forwarder_ = std::make_shared<Forwarder>();
  std::unique_ptr<QvMeetingFocusView> view_;
  std::unique_ptr<testsupport::FlowLogSince> log_;
  // Index of the first recorded call that videoCalls() reports; 0 means from the start, setup
  // included.
  size_t mark_ = 0;
};

// Counts like join(), both ends included: ids(2, 6) is u2 to u6, five ids.
Ids ids(int from, int to) {
  Ids out;
  for (int i = from; i <= to; ++i) out.insert("u" + std::to_string(i));
  return out;
}

// One meeting grows from row to row, so the order of the table matters. The local user counts as a
// participant, so n participants make n - 1 rows. The scroll view is as high as its rows, at least
// one and at most five: 4 rows give 392, 5 or more give 490, and none still gives 98.
TEST_F(FocusViewTest, TheColumnFollowsTheNumberOfParticipants) {
  struct Row {
    const char* name;
    int participants;
    int64_t rows;
    double offset;
    int scrollHeight;
    bool upShown, downShown;
    Ids inSight, pulled;
  } rows[] = {
      {"alone: no rows, the column out of view", 1, 0, 180, 98, false, false, {}, {}},
      {"two: one row 98 high", 2, 1, 0, 98, false, false, {"u1"}, {"u1"}},
      {"five: four rows, no more than their height", 5, 4, 0, 392, false, false, ids(1, 4), ids(1, 4)},
      {"six: one full page", 6, 5, 0, 490, false, false, ids(1, 5), ids(1, 5)},
      {"seven: two pages, only the down button", 7, 6, 0, 490, false, true, ids(1, 5), ids(1, 5)},
      {"eleven: two pages", 11, 10, 0, 490, false, true, ids(1, 5), ids(1, 5)},
  };
  // Serves as the head count and as the next id to join, because the local user takes one place:
  // with 2 in the meeting, u1 is there and u2 is next. Going from 2 to 5 calls join(2, 4).
  int joined = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    join(joined, row.participants - 1);
    joined = row.participants;
    EXPECT_EQ(view_->tableView()->numberOfRows(), row.rows);
    EXPECT_EQ(view_->rightViewConstraint_right(), row.offset);
    // The column is 176 wide in a layout 700 wide, so it starts at 524 when shown. Alone, the
    // offset of 180 puts it at 704, past the right edge.
    EXPECT_EQ(view_->rightView()->x(), 700 - 176 + static_cast<int>(row.offset));
    EXPECT_EQ(view_->mainScroll()->height(), row.scrollHeight);
    EXPECT_EQ(view_->pageUp()->isHidden(), !row.upShown);
    EXPECT_EQ(view_->pageDown()->isHidden(), !row.downShown);
    EXPECT_EQ(rowsInSight(), row.inSight);
    EXPECT_EQ(pulled(), row.pulled);
    EXPECT_EQ(bigOwner(), "me");
    for (int64_t r = 0; r < row.rows && r < 5; ++r) EXPECT_EQ(rowOwner(r), "u" + std::to_string(r + 1));
  }
}

// The steps build on each other. The second page of six rows is not a lone row: the content is 588
// high and the view 490, so scrolling ends at 98 and shows rows 1 to 5. Hence one stream stops and
// one starts. With ten rows the end is at 490, rows 5 to 9, and all five change. Stops come before
// starts, which keeps the number of streams from rising above a full page in between.
TEST_F(FocusViewTest, PagingDownAndUpMovesOnePageOfStreams) {
  struct Step {
    const char* name;
    int participants;  // joined before the step
    bool down;
    Ids inSight;
    Calls calls;
    bool upShown, downShown;
  } steps[] = {
      {"alone, down: no page to go to", 1, true, {}, {}, false, false},
      {"seven, down: rows 1-5 show, row 0 stops and row 5 starts",
       7,
       true,
       ids(2, 6),
       {"stop u1", "start u6"},
       true,
       false},
      {"seven, up: back to rows 0-4", 7, false, ids(1, 5), {"stop u6", "start u1"}, false, true},
      {"eleven, down: rows 5-9, a whole page changes",
       11,
       true,
       ids(6, 10),
       {"stop u1", "stop u2", "stop u3", "stop u4", "stop u5", "start u6", "start u7", "start u8", "start u9",
        "start u10"},
       true,
       false},
      {"eleven, down on the last page: nothing moves", 11, true, ids(6, 10), {}, true, false},
      {"eleven, up",
       11,
       false,
       ids(1, 5),
       {"stop u6", "stop u7", "stop u8", "stop u9", "stop u10", "start u1", "start u2", "start u3", "start u4",
        "start u5"},
       false,
       true},
  };
  int joined = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    join(joined, step.participants - 1);
    joined = step.participants;
    // Marked after the joins, so the starts that newcomers cause are not taken for the effect of
    // the click.
    clearCalls();
    if (step.down) {
      view_->pageDown()->click();
    } else {
      view_->pageUp()->click();
    }
    drain();
    EXPECT_EQ(rowsInSight(), step.inSight);
    EXPECT_EQ(videoCalls(), step.calls);
    EXPECT_EQ(pulled(), step.inSight);
    EXPECT_EQ(view_->pageUp()->isHidden(), !step.upShown);
    EXPECT_EQ(view_->pageDown()->isHidden(), !step.downShown);
    // No step has more than two pages, so the up button showing is the same as being on page 1.
    EXPECT_EQ(view_->page(), step.upShown ? 1 : 0);
    // The visible-video rule agrees with the page: it has nothing to add.
    clearCalls();
    // A second pass right after paging must find nothing to do. If paging and the visible-video
    // rule disagreed, streams would flicker on the next refresh.
    view_->refreshVideoInVisibleRect();
    EXPECT_EQ(videoCalls(), Calls{});
  }
  const std::string log = newLog();
  // Both lines are for page 1 of 2; they differ in the index of the last row, 5 with six rows and
  // 9 with ten.
  EXPECT_NE(log.find("[mac-rtc] 视频列表 向下翻页: 1, lastIdx:5, 总页数:2"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc] 视频列表 向下翻页: 1, lastIdx:9, 总页数:2"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc] 视频列表 向上翻页: 0"), std::string::npos);
}

// The swap turns me, u1, u2, u3 into u2, u1, me, u3. When u2 leaves, the list closes up and u1
// becomes participant 0, so its tile has to move from its row to the big view. Its stream keeps
// running, and the local user is now row 0.
TEST_F(FocusViewTest, RemovingParticipantZeroRebuildsTheBigViewWithTheNextOne) {
  join(1, 3);
  view_->setFocusViewWithRightModel(user("u2"), true);
  ASSERT_EQ(order(), (std::vector<std::string>{"u2", "u1", "me", "u3"}));
  QvMeetingFocusCell* u1Tile = user("u1")->focusCell();
  manager_->removeUser("u2");
  drain();
  EXPECT_EQ(order(), (std::vector<std::string>{"u1", "me", "u3"}));
  EXPECT_EQ(bigOwner(), "u1");
  EXPECT_EQ(user("u1")->focusCell(), u1Tile) << "the tile moved, it was not rebuilt";
  EXPECT_EQ(view_->tableView()->numberOfRows(), 2);
  EXPECT_EQ(rowOwner(0), "me");
  EXPECT_EQ(rowOwner(1), "u3");
  EXPECT_EQ(pulled(), (Ids{"u1", "u3"}));
  EXPECT_NE(newLog().find("focusview - reloadFocusView:左侧大画面被移除 --- 当前人数:3 结束"), std::string::npos);

  // With a row below the page, the rows moving up bring it into sight.
  join(4, 7);
  // The rows are now me, u3, u4, u5, u6 and then u7, which is below the page and has no stream.
  // Removing u1 brings the local user into the big view and moves each row up by one, so u7 comes
  // into sight and must start.
  ASSERT_EQ(pulled(), (Ids{"u1", "u3", "u4", "u5", "u6"}));
  manager_->removeUser("u1");
  drain();
  EXPECT_EQ(bigOwner(), "me");
  EXPECT_EQ(rowsInSight(), (Ids{"u3", "u4", "u5", "u6", "u7"}));
  EXPECT_EQ(pulled(), (Ids{"u3", "u4", "u5", "u6", "u7"}));
}

// Row r holds u(r + 1) at first, so u9 is row 8, beyond the limit of 5 that the log prints for
// page 0, and no visible row changes. Taking u3 out of row 2 pulls u6 up into row 4. That is why
// the last case removes u6 from row 4 and expects u7 to follow. The cases depend on running in
// this order.
TEST_F(FocusViewTest, ARemovalRefreshesTheVisibleVideoOnlyOnOrBeforeTheCurrentPage) {
  join(1, 10);
  struct Row {
    const char* name;
    const char* id;
    const char* line;
    Calls calls;
    Ids pulled;
  } rows[] = {
      {"beyond the page: only the table changes",
       "u9",
       "[mac-rtc] 视频列表 table 移除行:8, 最大可见行:5 (当前页数:0), （不触发）可见范围刷新",
       {},
       ids(1, 5)},
      {"on the page: the next participant moves up and starts",
       "u3",
       "[mac-rtc] 视频列表 table 移除行:2, 最大可见行:5 (当前页数:0), （触发）可见范围刷新",
       {"stop u3", "start u6"},
       {"u1", "u2", "u4", "u5", "u6"}},
      {"the page's last row: on it",
       "u6",
       "[mac-rtc] 视频列表 table 移除行:4, 最大可见行:5 (当前页数:0), （触发）可见范围刷新",
       {"stop u6", "start u7"},
       {"u1", "u2", "u4", "u5", "u7"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearCalls();
    manager_->removeUser(row.id);
    drain();
    EXPECT_NE(newLog().find(row.line), std::string::npos);
    EXPECT_EQ(videoCalls(), row.calls);
    EXPECT_EQ(pulled(), row.pulled);
  }
}

// After the swap the list is u1, me, u2 to u6, so the page shows me and u2 to u5, and with the big
// view five streams run. In full screen the four row streams must stop, and neither showing the
// layout again nor the periodic check may bring them back.
TEST_F(FocusViewTest, FullScreenHidesTheColumnAndTheCheckKeepsOnlyTheBigView) {
  join(1, 6);
  view_->setFocusViewWithRightModel(user("u1"), true);
  ASSERT_EQ(pulled(), ids(1, 5));
  meetingWindow_.setWindowState(Qt::WindowFullScreen);
  view_->updateSubviewsLayout();
  EXPECT_EQ(pulled(), Ids{"u1"}) << "the column's streams stop as it goes";
  view_->refreshWhenShow();
  EXPECT_EQ(pulled(), Ids{"u1"}) << "showing the layout again in full screen pulls no page";
  view_->onMainWindowFullScreen(true);
  EXPECT_EQ(view_->rightViewConstraint_right(), 180);
  // The big view ends where the column begins. With the column pushed out that is 700 - 176 + 180
  // = 704, and the margins above and below are gone.
  EXPECT_EQ(view_->bigScreenView()->geometry(), QRect(0, 0, 704, 550));
  EXPECT_EQ(rowsInSight(), Ids{});
  clearCalls();
  advance(30s);
  EXPECT_NE(newLog().find("[mac-rtc][mac-check] 定时检查视频显示状态"), std::string::npos);
  EXPECT_EQ(pulled(), Ids{"u1"});
  // Stops and stream-type changes are allowed here; what the check must not do is start anything.
  // rfind with position 0 tests just the beginning of the string.
  for (const std::string& call : videoCalls()) EXPECT_EQ(call.rfind("start", 0), std::string::npos) << call;
  EXPECT_EQ(user("u1")->streamType(), QvMUserModel::kStreamRemoteBig);

  meetingWindow_.setWindowState(Qt::WindowNoState);
  view_->updateSubviewsLayout();
  view_->onMainWindowFullScreen(false);
  // With the column back the width is 524, and the height is 550 less 32 above and 56 below, which
  // is 462.
  EXPECT_EQ(view_->bigScreenView()->geometry(), QRect(0, 32, 524, 550 - 32 - 56));
  EXPECT_EQ(rowsInSight(), (Ids{"me", "u2", "u3", "u4", "u5"}));
  EXPECT_EQ(pulled(), ids(1, 5));
}

// The streams are stopped through the manager, behind the layout's back, so nothing but the
// periodic check can notice. The rows are me, u2, u3 with u1 large: u2 is found running, u3 and
// the big view are found stopped and are started again.
TEST_F(FocusViewTest, TheCheckRestartsTheVideoOfTheBigViewAndOfARowThatStopped) {
  join(1, 3);
  view_->setFocusViewWithRightModel(user("u1"), true);
  for (const char* id : {"u1", "u3"}) manager_->stopVideoForUser(user(id));
  ASSERT_EQ(pulled(), Ids{"u2"});
  // 29 seconds and then one more place the repair at the 30-second mark exactly. The joins drain
  // the queue but do not move the clock, so the timer's count is still at its start here.
  advance(29s);
  EXPECT_EQ(pulled(), Ids{"u2"}) << "not before 30 seconds";
  advance(1s);
  EXPECT_EQ(pulled(), ids(1, 3));
  const std::string log = newLog();
  const std::string tag = "[mac-rtc] 视频窗口(检查可见范围视频状态) - ";
  // The first row in sight and the number of rows: from 0, three of them.
  EXPECT_NE(log.find(tag + "0, 3"), std::string::npos);
  EXPECT_NE(log.find(tag + "isMyself:1, isSubstream:0"), std::string::npos);
  EXPECT_NE(log.find(tag + "正常 - u2,u2,videoAvailable:1,isShowing:1"), std::string::npos);
  EXPECT_NE(log.find(tag + "异常 - u3,u3,videoAvailable:1,isShowing:0"), std::string::npos);
  EXPECT_NE(log.find(tag + "大视图 - u1,u1,videoAvailable:1,isShowing:0"), std::string::npos);
  advance(30s);
  EXPECT_EQ(testsupport::occurrences(newLog(), "[mac-rtc][mac-check] 定时检查视频显示状态"), 2u) << "every 30 seconds";
}

// Six rows on the second page show rows 1 to 5, which are u2 to u6. u7 arrives as row 6, just
// below, though the page is the last one. The scroll position stays, so u7 must wait. Paging up
// and down scrolls to the new end, 7 x 98 - 490 = 196, which is row 2, and u3 to u7 are in sight.
TEST_F(FocusViewTest, AParticipantJoiningBelowTheLastPageInSightPullsNoVideo) {
  join(1, 6);
  view_->setFocusViewWithRightModel(user("u1"), true);
  view_->pageDownAction();
  ASSERT_EQ(pulled(), ids(1, 6));
  join(7, 7);
  EXPECT_FALSE(user("u7")->isVisible());
  EXPECT_EQ(pulled(), ids(1, 6)) << "the big view and five rows, no seventh stream";
  // Paging up and down again brings it into sight.
  view_->pageUpAction();
  view_->pageDownAction();
  EXPECT_EQ(rowsInSight(), ids(3, 7));
  EXPECT_EQ(pulled(), (Ids{"u1", "u3", "u4", "u5", "u6", "u7"}));
}

// The local user is in the big view, so with the column gone there is no remote stream at all. The
// newcomer would have fitted on the page; it stays without video because the column is out of
// view, and starts with the others when the column returns.
TEST_F(FocusViewTest, AParticipantJoiningWhileTheColumnIsOutOfViewPullsNoVideoUntilItShows) {
  join(1, 2);
  meetingWindow_.setWindowState(Qt::WindowFullScreen);
  view_->updateSubviewsLayout();
  ASSERT_EQ(pulled(), Ids{});
  join(3, 3);
  EXPECT_FALSE(user("u3")->isVisible());
  EXPECT_EQ(pulled(), Ids{}) << "no row is in sight in full screen";
  meetingWindow_.setWindowState(Qt::WindowNoState);
  view_->updateSubviewsLayout();
  EXPECT_EQ(pulled(), ids(1, 3));
}

TEST_F(FocusViewTest, PagingButtonsHoverAndFollowTheChrome) {
  join(1, 6);
  platform::ui::Button* down = view_->pageDown();
  // The scroll view is centred 7 above the middle: 275 - 7 = 268, less half of 490 gives a top of
  // 23. The down button sits 3 below its end, at 516, and the up button 3 above its top, at 0.
  // Both are 48 wide in a 176 column, hence x = 64.
  EXPECT_EQ(down->geometry(), QRect(64, 550 / 2 - 7 - 245 + 490 + 3, 48, 20));
  EXPECT_EQ(view_->pageUp()->geometry(), QRect(64, 550 / 2 - 7 - 245 - 3 - 20, 48, 20));
  chrome_test::sendEnter(down, QPointF(10, 10));
  EXPECT_EQ(layerOf(down), QColor(0x14, 0x14, 0x14));
  chrome_test::sendLeave(down);
  EXPECT_EQ(layerOf(down), QColor(Qt::transparent));
  view_->showVideoPageButton(false);
  EXPECT_TRUE(down->isHidden());
  // Allowing the buttons again does not show both. Each still has to have a page to go to, so the
  // up button stays hidden on page 0.
  view_->showVideoPageButton(true);
  EXPECT_FALSE(down->isHidden());
  EXPECT_TRUE(view_->pageUp()->isHidden()) << "the first page keeps the up button hidden";
  EXPECT_FALSE(view_->mainScroll()->scrollWheelEnabled()) << "the column moves by its buttons only";
  // A row: the tile fills the 160-point container, 4 in from top and bottom.
  EXPECT_EQ(user("u1")->focusCell()->geometry(), QRect(0, 4, 160, 90));
  // The row container is 160 wide and centred in the 176 column, 8 from either side; its 98 height
  // leaves 90 for the tile.
  EXPECT_EQ(view_->tableView()->viewAtRow(0)->geometry(), QRect(8, 0, 160, 98));
  // A button that hides under the pointer loses its hover colour.
  join(7, 7);
  // Seven rows make two pages, so this click hides the down button and shows the up button. No
  // leave event is sent before the next click hides the up button again, so the layout itself has
  // to reset the colour; otherwise the button would come back looking hovered.
  view_->pageDown()->click();
  platform::ui::Button* up = view_->pageUp();
  chrome_test::sendEnter(up, QPointF(10, 10));
  ASSERT_EQ(layerOf(up), QColor(0x14, 0x14, 0x14));
  up->click();
  EXPECT_TRUE(up->isHidden());
  EXPECT_EQ(layerOf(up), QColor(Qt::transparent));
  chrome_test::sendEnter(down, QPointF(10, 10));
  down->click();
  down->click();
  EXPECT_TRUE(down->isHidden());
  EXPECT_EQ(layerOf(down), QColor(Qt::transparent));
}

TEST_F(FocusViewTest, TilesCarryTheirPlaceAndTheirCommandsReachTheRootController) {
  join(1, 2);
  std::vector<std::string> commands;
  int fullScreens = 0;
  // The callbacks capture locals by reference, so they are good only until the test body ends;
  // nothing may send a command after that.
  view_->setCallbackWithFocusViewDidClick(
      [&](const std::shared_ptr<QvDownTitleModel>& row, const UserPtr& target, int64_t videoType) {
        commands.push_back(std::to_string(row->type()) + " " + target->userId() + " " + std::to_string(videoType));
      });
  view_->setCallbackWithMeetFocusViewDidClick([&] { ++fullScreens; });
  QvMeetingFocusCell* big = me_->focusCell();
  QvMeetingFocusCell* row = user("u1")->focusCell();
  EXPECT_TRUE(big->displayedAsFocusView());
  EXPECT_FALSE(row->displayedAsFocusView());
  EXPECT_FALSE(big->isGalleryMode());
  EXPECT_FALSE(row->isGalleryMode());

  big->doubleClickGestureRecognizerClicked();
  row->doubleClickGestureRecognizerClicked();
  EXPECT_EQ(fullScreens, 1) << "the large tile asks for full screen";
  // The 2 at the end is the layout's kVideoType, which tells the receiver where the command came
  // from.
  EXPECT_EQ(commands, (std::vector<std::string>{std::to_string(QvDownTitleModel::kPinVideo) + " u1 2"}))
      << "a row pins its participant";

  // The swap turns the tiles round; a tile whose participant left sends nothing.
  view_->setFocusViewWithRightModel(user("u1"), true);
  EXPECT_TRUE(row->displayedAsFocusView());
  EXPECT_FALSE(big->displayedAsFocusView());
  // Held here so that the raw pointer passed below still points at a live object after the
  // removal. The command must be dropped because u2 is no longer in users, not because the pointer
  // is dead.
  const UserPtr gone = user("u2");
  manager_->removeUser("u2");
  drain();
  commands.clear();
  view_->qvmFocusCellDidCommandAction(std::make_shared<QvDownTitleModel>("x", false, 4), gone.get());
  EXPECT_TRUE(commands.empty());

  // Full screen: the big tile takes the whole area; back again it does not.
  meetingWindow_.setWindowState(Qt::WindowFullScreen);
  view_->updateSubviewsLayout();
  EXPECT_TRUE(row->userViewFullMode());
  // A swap in full screen: the tile that leaves the big view for a row is small again.
  view_->setFocusViewWithRightModel(me_, false);
  EXPECT_TRUE(big->userViewFullMode());
  EXPECT_FALSE(row->userViewFullMode());
  view_->setFocusViewWithRightModel(user("u1"), true);
  EXPECT_TRUE(row->userViewFullMode());
  EXPECT_FALSE(big->userViewFullMode());
  meetingWindow_.setWindowState(Qt::WindowNoState);
  view_->updateSubviewsLayout();
  EXPECT_FALSE(row->userViewFullMode());
}

// The event is handed to the layout directly, since the forwarder does not pass audio changes on.
// The model is set first: the call carries no on or off value, just the participant.
TEST_F(FocusViewTest, AnAudioChangeSetsTheMicrophoneMark) {
  join(1, 1);
  const UserPtr u1 = user("u1");
  for (bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "on" : "off");
    u1->setAudioAvailable(audio);
    view_->onRtcUserAudioChanged(u1);
    EXPECT_EQ(qvim_chrome::imageNameOf(u1->focusCell()->userInfoBtn_icon()),
              audio ? "qvim_icon_microphone" : "qvim_icon_microphone_nosound");
  }
}

TEST_F(FocusViewTest, NameAndRoleChangesReachTheTiles) {
  join(1, 3);
  manager_->userSubstreamAvailable("u2", true);
  drain();
  // Draining does not run work that waits for a later time on the manual clock, so the clock is
  // moved before the share's entry and its tile are looked for.
  advance(200ms);
  const UserPtr share = user("u2+sub");
  ASSERT_TRUE(share && share->focusCell());
  user("u2")->setName("Renamed");
  // Opened just before the update, because building the tiles logs the same lines. From here u2's
  // share must be given its model once and the unrelated u1 not at all.
  testsupport::FlowLogSince since;
  view_->updateCellUiForUser("u2");
  EXPECT_EQ(user("u2")->focusCell()->userInfoBtn_name()->text(), "Renamed");
  // The share's tile shows its sharer (through the process-wide manager): it is given its model again.
  EXPECT_EQ(testsupport::occurrences(since.text(), "focuscell u2+sub - setModel: 开始"), 1u);
  EXPECT_EQ(testsupport::occurrences(since.text(), "focuscell u1 - setModel: 开始"), 0u);

  // Changing the model's role is not enough for this test; the call below has to reach every tile.
  // u3 gets no role and shows that the mark is hidden when there is none.
  user("u1")->setRole(QvMUserModel::kRoleHost);
  user("u2")->setRole(QvMUserModel::kRoleCoHost);
  view_->reloadFocusViewWhenRoleChange();
  const std::map<std::string, QString> marks = {
      {"u1", "qvim_focus_initial"}, {"u2", "qvim_focus_coinitiator"}};
  for (const auto& [id, mark] : marks) {
    SCOPED_TRACE(id);
    EXPECT_EQ(qvim_chrome::imageNameOf(user(id)->focusCell()->roleImageView()), mark);
    EXPECT_FALSE(user(id)->focusCell()->roleImageView()->isHidden());
  }
  EXPECT_TRUE(user("u3")->focusCell()->roleImageView()->isHidden());
  EXPECT_NE(newLog().find("[mac-rtc][mac-ui] focusview - 角色更新"), std::string::npos);
}

// A share is inserted in front and not swapped in, so everybody moves back by one and keeps their
// order: me, who was large, becomes row 0. When the sharer leaves, two entries go, the share and
// the camera, and the result must have neither twice nor left over.
TEST_F(FocusViewTest, ARemoteShareTakesTheBigViewAndItsOwnersDepartureLeavesEverybodyOnce) {
  join(1, 3);
  manager_->userSubstreamAvailable("u2", true);
  drain();
  advance(200ms);
  EXPECT_EQ(order(), (std::vector<std::string>{"u2+sub", "me", "u1", "u2", "u3"}));
  EXPECT_EQ(bigOwner(), "u2+sub");
  ASSERT_EQ(view_->tableView()->numberOfRows(), 4);
  for (int64_t row = 0; row < 4; ++row) EXPECT_EQ(rowOwner(row), order()[static_cast<size_t>(row + 1)]);
  const UserPtr share = user("u2+sub");
  bool shareShown = false;
  // The SDK knows a share by its owner's id and the SUB stream type, so the search is for "u2" and
  // not "u2+sub". The view pointer must be the share's own, or the picture would go to another
  // tile.
  for (const auto& call : cloud_.calls("startRemoteView"))
    shareShown |= *call.text(0) == "u2" && call.number(1) == mervo::MERVOVideoStreamType_SUB &&
                  call.pointer(2) == share->videoView();
  EXPECT_TRUE(shareShown) << "the share renders into the big tile";
  EXPECT_NE(newLog().find("reloadFocusView:u2+sub 远端共享可用:1"), std::string::npos);

  // The sharer leaves with the share shown: the share goes, then the sharer.
  manager_->removeUser("u2");
  drain();
  advance(200ms);
  EXPECT_EQ(order(), (std::vector<std::string>{"me", "u1", "u3"}));
  EXPECT_EQ(bigOwner(), "me");
  ASSERT_EQ(view_->tableView()->numberOfRows(), 2);
  EXPECT_EQ(rowOwner(0), "u1");
  EXPECT_EQ(rowOwner(1), "u3");
  EXPECT_EQ(pulled(), (Ids{"u1", "u3"}));
}

// u6 is row 5 at first, below the page. Its share takes the big view and pushes the rows down by
// one, so me and u1 to u4 are in sight and u5 has to stop. When the share ends the rows move up
// again and u5 must restart without anybody paging.
TEST_F(FocusViewTest, AShareStartingOrEndingMovesTheStreamsWithTheRows) {
  join(1, 6);
  ASSERT_EQ(pulled(), ids(1, 5));
  struct Step {
    const char* name;
    bool available;
    Ids inSight, pulled;  // u6's camera stays off the page: "u6" is its share
  } steps[] = {
      {"the share comes in large: the last row leaves sight and stops",
       true,
       {"me", "u1", "u2", "u3", "u4"},
       {"u1", "u2", "u3", "u4", "u6"}},
      {"the share ends: the rows move back and the last one starts again", false, ids(1, 5), ids(1, 5)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    manager_->userSubstreamAvailable("u6", step.available);
    drain();
    advance(200ms);
    EXPECT_EQ(bigOwner(), step.available ? "u6+sub" : "me");
    EXPECT_EQ(rowsInSight(), step.inSight);
    EXPECT_EQ(pulled(), step.pulled);
  }
}

TEST_F(FocusViewTest, ShowingAgainRestartsTheBigViewAndThePage) {
  join(1, 2);
  view_->setFocusViewWithRightModel(user("u1"), true);
  // The layout was hidden (another layout's switch stopped every stream).
  manager_->stopVideoInvisibleWhenSwitch();
  manager_->stopVideoForUser(user("u1"));
  ASSERT_EQ(pulled(), Ids{});
  view_->refreshWhenShow();
  EXPECT_EQ(pulled(), (Ids{"u1", "u2"}));
  EXPECT_NE(newLog().find("[mac-rtc][mac-focus] 切换触发刷新 - 左侧大流 - u1,u1"), std::string::npos);
}

// Qt deletes the children of a destroyed widget, so the layout has to take the tiles out of its
// containers before it goes. They must come out as the same objects, without a parent and hidden.
TEST_F(FocusViewTest, TheCheckStopsWithTheLayoutAndTheTilesStayWithTheirParticipants) {
  join(1, 2);
  const std::map<std::string, QvMeetingFocusCell*> tiles = {
      {"me", me_->focusCell()}, {"u1", user("u1")->focusCell()}, {"u2", user("u2")->focusCell()}};
  // Cleared before the layout is destroyed, so the forwarder has nothing left to call. The 60
  // seconds that follow would be enough for two checks if the timer still ran.
  forwarder_->view = nullptr;
  view_.reset();
  advance(60s);
  EXPECT_EQ(newLog().find("定时检查视频显示状态"), std::string::npos);
  for (const auto& [id, tile] : tiles) {
    SCOPED_TRACE(id);
    const UserPtr entry = id == "me" ? me_ : user(id);
    EXPECT_EQ(entry->focusCell(), tile) << "the SDK may still render into it";
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->parentWidget(), nullptr);
    EXPECT_TRUE(tile->isHidden());
  }
}

// Each step starts from the order the last one left. A swap exchanges two places and moves nobody
// else: with u3 large, bringing in u6 from row 5 puts u3 into row 5, off the page, so u3 stops. In
// the next step u6 goes to row 4, in sight, and keeps running as a small stream. The former
// participant is made small before the new one is made big.
TEST_F(FocusViewTest, SwapsExchangeTheBigViewWithARowAndSwitchTheirStreams) {
  join(1, 6);
  const QvMeetingFocusCell* u3Tile = user("u3")->focusCell();
  struct Step {
    const char* name;
    const char* id;  // "me" for the local user
    bool doubleClick;
    Calls calls;
    std::vector<std::string> order;
  } steps[] = {
      {"the big view's own participant: nothing", "me", false, {}, {"me", "u1", "u2", "u3", "u4", "u5", "u6"}},
      {"a row comes in large, the local user takes its row",
       "u3",
       false,
       {"big u3"},
       {"u3", "u1", "u2", "me", "u4", "u5", "u6"}},
      {"a participant off the page starts at once, the former one goes small and stops off the page",
       "u6",
       false,
       {"small u3", "big u6", "start u6", "stop u3"},
       {"u6", "u1", "u2", "me", "u4", "u5", "u3"}},
      {"a double click swaps the same way",
       "u5",
       true,
       {"small u6", "big u5"},
       {"u5", "u1", "u2", "me", "u4", "u6", "u3"}},
      {"a double click on the big view's own participant rebuilds, no stream changes",
       "u5",
       true,
       {},
       {"u5", "u1", "u2", "me", "u4", "u6", "u3"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const UserPtr target = std::string(step.id) == "me" ? me_ : user(step.id);
    clearCalls();
    if (step.doubleClick) {
      view_->reloadFocusViewWithRightSelectModel(target);
    } else {
      view_->setFocusViewWithRightModel(target, true);
    }
    drain();
    EXPECT_EQ(videoCalls(), step.calls);
    EXPECT_EQ(order(), step.order);
    EXPECT_EQ(bigOwner(), step.order.front());
    for (int64_t row = 0; row < 5; ++row) EXPECT_EQ(rowOwner(row), step.order[static_cast<size_t>(row + 1)]);
  }
  // The views the SDK was given to render into moved with their tiles and show in their new places.
  for (const auto& entry : manager_->users()) {
    if (entry == me_ || !entry->isShowing()) continue;
    SCOPED_TRACE(entry->userId());
    const void* given = nullptr;
    for (const auto& call : cloud_.calls("startRemoteView"))
      if (*call.text(0) == entry->userId()) given = call.pointer(2);
    EXPECT_EQ(given, entry->videoView());
    EXPECT_TRUE(entry->videoView()->isVisible());
  }
  // A double click only switches streams: a row whose video is not running stays without it.
  manager_->stopVideoForUser(user("u4"));
  clearCalls();
  view_->reloadFocusViewWithRightSelectModel(user("u4"));
  drain();
  EXPECT_EQ(videoCalls(), (Calls{"small u5", "big u4"}));
  EXPECT_EQ(bigOwner(), "u4");
  EXPECT_EQ(user("u3")->focusCell(), u3Tile) << "tiles move between containers, never rebuilt";
  const std::string log = newLog();
  // Two and not three, because the focus on the participant already large did nothing. The double
  // click on the large one did rebuild, so that count is three: u5 twice and u4 once.
  EXPECT_EQ(testsupport::occurrences(log, "reloadFocusView:焦点切换视图 --- 当前人数:7 开始"), 2u);
  EXPECT_EQ(testsupport::occurrences(log, "reloadFocusView:双击切换视图 --- 当前人数:7 开始"), 3u);
}

// With u1 large the seven rows are me and u2 to u7, and the second page shows rows 2 to 6, which
// are u3 to u7. The swap with u2 puts u1 into row 1, above the page, so it must stop even though
// it was running a moment before. Clearing the focus puts u2 into row 0 with the same result.
TEST_F(FocusViewTest, AFocusSwapLeavesNoStreamInARowOutOfSight) {
  join(1, 7);
  view_->setFocusViewWithRightModel(user("u1"), true);
  view_->pageDownAction();
  ASSERT_EQ(rowsInSight(), ids(3, 7));
  struct Step {
    const char* name;
    const char* id;  // "me" for the local user
    std::vector<std::string> order;
    Ids pulled;
  } steps[] = {
      {"a focus from above the page: the former one lands above it and stops",
       "u2",
       {"u2", "me", "u1", "u3", "u4", "u5", "u6", "u7"},
       {"u2", "u3", "u4", "u5", "u6", "u7"}},
      {"the focus cleared: the local user comes back, the former one leaves sight",
       "me",
       {"me", "u2", "u1", "u3", "u4", "u5", "u6", "u7"},
       ids(3, 7)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    view_->setFocusViewWithRightModel(std::string(step.id) == "me" ? me_ : user(step.id), true);
    drain();
    EXPECT_EQ(order(), step.order);
    EXPECT_EQ(rowsInSight(), ids(3, 7));
    EXPECT_EQ(pulled(), step.pulled);
  }
}

// The swap runs before the added event, so u3 is already participant 0 and the local user has
// taken the last place. Three rows are right for four participants; an inserted row on top of the
// reload would make the table disagree with the list.
TEST_F(FocusViewTest, AJoiningFocusParticipantTakesTheBigViewAndInsertsNoRow) {
  join(1, 2);
  forwarder_->focusUserId = "u3";
  testsupport::FlowLogSince since;
  join(3, 3);
  EXPECT_EQ(order(), (std::vector<std::string>{"u3", "u1", "u2", "me"}));
  EXPECT_EQ(bigOwner(), "u3");
  EXPECT_EQ(view_->tableView()->numberOfRows(), 3);
  EXPECT_EQ(rowOwner(0), "u1");
  EXPECT_EQ(rowOwner(1), "u2");
  EXPECT_EQ(rowOwner(2), "me");
  EXPECT_EQ(since.text().find("table insert row"), std::string::npos);
  EXPECT_EQ(pulled(), ids(1, 3));
  EXPECT_EQ(user("u3")->streamType(), QvMUserModel::kStreamRemoteBig);
}

// Walks every page down and back with a remote participant in the big view:
// the big view and the rows in sight pull video, nobody else.
class ManyParticipantsTest : public FocusViewTest {
 protected:
  // The local user takes u1's place as row 0, so the first page pulls four rows and the big view,
  // five streams. The sixth is reached on a later page with five remote rows. Checking both the
  // upper bound and that six occurs shows that the walk did meet a full page.
  void walk(int participants) {
    join(1, participants - 1);
    view_->setFocusViewWithRightModel(user("u1"), true);
    // Rounds up: 50 participants make 49 rows and (49 + 4) / 5 = 10 pages, 500 make 499 rows and
    // 100 pages.
    const int64_t pages = (participants - 1 + 4) / 5;
    size_t most = 0;
    auto check = [&](const std::string& where) {
      SCOPED_TRACE(where);
      const Ids now = pulled();
      most = std::max(most, now.size());
      Ids expected = rowsInSight();
      expected.erase("me");
      expected.insert("u1");
      EXPECT_EQ(now, expected);
    };
    check("start");
    for (int64_t page = 1; page < pages; ++page) {
      view_->pageDownAction();
      check("down to " + std::to_string(page));
    }
    EXPECT_EQ(view_->page(), pages - 1);
    EXPECT_TRUE(view_->pageDown()->isHidden());
    // The periodic check uses its own pass over the rows in sight, so it is run on the last page
    // too, where it must not bring back streams of earlier pages.
    advance(30s);
    check("the check on the last page");
    while (view_->page() > 0) {
      view_->pageUpAction();
      check("up to " + std::to_string(view_->page()));
    }
    EXPECT_LE(most, 6u);
    EXPECT_EQ(most, 6u) << "the big view and a full page";
  }
};

TEST_F(ManyParticipantsTest, FiftyNeverPullMoreThanSixStreams) { walk(50); }
TEST_F(ManyParticipantsTest, FiveHundredNeverPullMoreThanSixStreams) { walk(500); }

// Two windows have the same kind of content, and what separates them is that one belongs to the
// configured meeting controller. The third has no content controller, which the log gives as
// (null), and has to stay visible.
TEST_F(FocusViewTest, TheCheckHidesStrayMeetingWindowsAndLeavesAnotherInstanceRunning) {
  auto meeting = platform::ui::Window::create(platform::ui::Window::kTitled);
  meeting->setContentViewController(std::make_shared<platform::ui::SplitViewController>());
  meeting->setTitle("meeting");
  meeting->makeKeyAndOrderFront();
  auto stray = platform::ui::Window::create(platform::ui::Window::kTitled);
  stray->setContentViewController(std::make_shared<platform::ui::SplitViewController>());
  stray->setTitle("stray");
  stray->makeKeyAndOrderFront();
  auto other = platform::ui::Window::create(platform::ui::Window::kTitled);
  other->setTitle("settings");
  other->makeKeyAndOrderFront();
  auto meetingCtl = std::make_shared<MeetingWindowCtl>(meeting->widget());
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(meetingCtl);

  // A second instance of this very program.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends by itself should the test not get to end it.
    alarm(60);
    for (;;) pause();
  }
  advance(30s);
  int status = 0;
  // With WNOHANG, 0 means the child exists and has not ended. Signal 0 in the next line sends
  // nothing and just asks whether the process can be signalled.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the other instance still runs";
  EXPECT_EQ(kill(child, 0), 0);

  EXPECT_TRUE(meeting->isVisible());
  EXPECT_FALSE(stray->isVisible());
  EXPECT_TRUE(other->isVisible());
  const std::string log = newLog();
  EXPECT_EQ(testsupport::occurrences(log, "[mac-rtc][mac-check] 检测到应用中存在异常窗口，将其隐藏"), 1u);
  EXPECT_NE(log.find("[mac-rtc][mac-check] 未检测到应用中存在异常窗口 - title:settings - class:(null)"),
            std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-check] running app - 当前 Mac 进程数: "), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-check] running app - 异常进程信息 名称:"), std::string::npos);
  EXPECT_NE(log.find("不结束它 - pid:" + std::to_string(child) + ","), std::string::npos);
  // Every other instance listed is counted (test processes of this program may run beside it).
  const std::string total = "[mac-rtc][mac-check] running app - 本次检查结束，共发现异常进程数: ";
  const size_t at = log.find(total);
  // Must stop the test if the line is absent, because the position is used below to find the
  // number. stoul reads the digits there and ignores the rest of the log.
  ASSERT_NE(at, std::string::npos);
  const size_t listed = testsupport::occurrences(log, "[mac-rtc][mac-check] running app - 异常进程信息 名称:");
  EXPECT_GE(listed, 1u);
  EXPECT_EQ(std::stoul(log.substr(at + total.size())), listed);
  EXPECT_EQ(log.find("杀进程"), std::string::npos);

  // The child never ends its wait by itself before the alarm, so it is killed here, and the
  // blocking waitpid collects it so that no zombie stays behind for later tests.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  for (auto& window : {meeting, stray, other}) window->close();
}

}  // namespace qv_meeting_focus_view_test
