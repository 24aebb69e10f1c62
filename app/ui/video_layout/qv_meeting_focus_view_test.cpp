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
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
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

std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

// The meeting window as the session configuration knows it.
class MeetingWindowCtl : public QvWindowController {
 public:
  explicit MeetingWindowCtl(QWidget* window) : window_(window) {}
  QWidget* window() const override { return window_; }

 private:
  QWidget* window_;
};

// Stands in for the root controller: it forwards the bridge's participant
// events and swaps a joining focus participant into the big view first.
class Forwarder : public QvMeetingManager_user_state_delegete {
 public:
  QvMeetingFocusView* view = nullptr;
  std::string focusUserId;

  void onRtcUserAdded(const UserPtr& user) override {
    if (user->userId() == focusUserId) view->setFocusViewWithRightModel(user, true);
    view->onRtcUserAdded(user);
  }
  void onRtcUserRemoved(const UserPtr& user, int64_t index) override { view->onRtcUserRemoved(user, index); }
  void onRtcUserSubstreamChanged(const UserPtr& user) override { view->onRtcUserSubstreamChanged(user); }
};

// A 700 x 550 speaker layout, shown offscreen, over a meeting manager of the
// test's own on the recording SDK; the list starts as at room entry and the
// local user's camera is off, so every stream counted is a remote one.
class FocusViewTest : public testing::Test {
 protected:
  FocusViewTest() : clock_(std::make_shared<ManualClock>()), scoped_(clock_) {
    WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
    flowLog.openFileAndStart();
    flowLog.flushForTesting();
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    cloud_.setDeviceManager(&devices_);
    manager_ = QvMeetingManager::createForTesting();
    manager_->initRtc(&cloud_);
    me_ = manager_->myself();
    manager_->resetUsersForRoomEntry();
    meetingWindow_.resize(940, 680);
    meetingCtl_ = std::make_shared<MeetingWindowCtl>(&meetingWindow_);
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meetingCtl_);
    view_ = std::make_unique<QvMeetingFocusView>(QRect(0, 0, 700, 550), *manager_);
    forwarder_->view = view_.get();
    manager_->setUserStateDelegate(forwarder_);
    view_->show();
    view_->reloadFocusView("进入会议");
    drain();
    log_ = std::make_unique<testsupport::FlowLogSince>();
  }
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
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    drain();
  }
  std::string newLog() const { return log_->text(); }

  // Remote participants u<from> ... u<to>, each with the camera on, as the SDK reports them.
  void join(int from, int to) {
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
    for (const auto& entry : manager_->users()) ids.push_back(entry == me_ ? "me" : entry->userId());
    return ids;
  }

  // The remote views the SDK renders now: every start minus every stop.
  Ids pulled() {
    Ids out;
    for (const auto& call : cloud_.calls()) {
      if (call.operation == "startRemoteView") out.insert(*call.text(0));
      if (call.operation == "stopRemoteView") out.erase(*call.text(0));
    }
    return out;
  }
  // Video calls since the last clear: "start u6", "stop u1", "big u4", "small u3".
  Calls videoCalls() {
    Calls out;
    for (const auto& call : cloud_.calls()) {
      if (call.operation == "startRemoteView") out.push_back("start " + *call.text(0));
      if (call.operation == "stopRemoteView") out.push_back("stop " + *call.text(0));
      if (call.operation == "setRemoteVideoStreamType")
        out.push_back((call.number(1) == mervo::MERVOVideoStreamType_BIG ? "big " : "small ") + *call.text(0));
    }
    return out;
  }
  void clearCalls() { cloud_.clearCalls(); }
  // Participants whose rows are in sight, by the table's own visible rectangle.
  Ids rowsInSight() {
    auto* table = view_->tableView();
    const auto range = table->rowsInRect(table->visibleRect());
    const auto list = manager_->users();
    Ids out;
    for (int64_t row = range.location; row < range.location + range.length; ++row)
      out.insert(list[static_cast<size_t>(row + 1)] == me_ ? "me" : list[static_cast<size_t>(row + 1)]->userId());
    return out;
  }
  // The participant whose tile a row shows.
  std::string rowOwner(int64_t row) {
    QWidget* container = view_->tableView()->viewAtRow(row);
    if (!container) return "(no view)";
    for (const auto& entry : manager_->users())
      if (entry->focusCell() && entry->focusCell()->parentWidget() == container)
        return entry == me_ ? "me" : entry->userId();
    return "(empty)";
  }
  std::string bigOwner() {
    for (const auto& entry : manager_->users())
      if (entry->focusCell() && entry->focusCell()->parentWidget() == view_->bigScreenView())
        return entry == me_ ? "me" : entry->userId();
    return "(none)";
  }
  QColor layerOf(platform::ui::Button* button) {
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
};

Ids ids(int from, int to) {
  Ids out;
  for (int i = from; i <= to; ++i) out.insert("u" + std::to_string(i));
  return out;
}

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
      {"six: one full page", 6, 5, 0, 490, false, false, ids(1, 5), ids(1, 5)},
      {"seven: two pages, only the down button", 7, 6, 0, 490, false, true, ids(1, 5), ids(1, 5)},
      {"eleven: two pages", 11, 10, 0, 490, false, true, ids(1, 5), ids(1, 5)},
  };
  int joined = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    join(joined, row.participants - 1);
    joined = row.participants;
    EXPECT_EQ(view_->tableView()->numberOfRows(), row.rows);
    EXPECT_EQ(view_->rightViewConstraint_right(), row.offset);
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

}  // namespace qv_meeting_focus_view_test
