/*
 * Drives a QvMeetingManager against a recording SDK, a fake camera device manager and a manual
 * clock, and checks which video calls reach the SDK, which entries stay visible and what the flow
 * log says. The fixture builds the manager and its user list; a test then changes users or flags,
 * drains the main queue so that posted work runs, and compares the recorded calls as short
 * strings. Camera selections on the device queue can be held and released by the fake, and delays
 * pass when the clock is advanced. One test needs no manager and works on a bare user model.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "nq_device_manager.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

namespace qv_meeting_manager_video_test {

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;
using UserPtr = std::shared_ptr<QvMUserModel>;
using Calls = std::vector<std::string>;

// The current camera is "cam-1"; a selection records where it ran and, while
// held, waits until released.
class HeldCameraDevices : public mervo::NqDeviceManager {
 public:
  // Handed out with new by getCurrentDevice, so whoever receives it has to end with release(),
  // which deletes the object; it must not live on the stack.
  struct Camera : mervo::NqDeviceInfo {
    const char* getDeviceName() override { return "Front camera"; }
    const char* getDevicePID() override { return "cam-1"; }
    int32_t IsDefaultDevice() override { return 1; }
    void release() override { delete this; }
  };

  // Makes each selection from now on block its queue inside setCurrentDevice until release() is
  // called. A test that holds must release before it syncs the device queue, or the sync waits for
  // a selection that cannot end.
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    // Notified after the lock is given up, so the woken selection can take the mutex at once.
    released_.notify_all();
  }
  void clearSelections() {
    std::lock_guard<std::mutex> lock(mutex_);
    selections_.clear();
  }
  std::vector<std::string> selections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selections_;
  }

  int32_t setCurrentDevice(int32_t type, const char* deviceId) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before the wait, so a test can see through selections() that the selection has
    // begun while it is still held. Type 2 and cam-1 on the device queue give "2 cam-1 on
    // qvim_device_mgr".
    selections_.push_back(std::to_string(type) + " " + (deviceId ? deviceId : "(null)") + " on " +
                          platform::dispatch::currentQueueLabel());
    // The wait gives the mutex up while it blocks, which lets selections() and release() in from
    // the test's thread; the predicate lets an unheld selection straight through and covers
    // spurious wakeups.
    released_.wait(lock, [this] { return !held_; });
    return 0;
  }
  mervo::NqDeviceInfo* getCurrentDevice(int32_t type) override {
    return type == mervo::kMervoDeviceTypeCamera ? new Camera : nullptr;
  }
  mervo::NqDeviceCollection* getDevicesList(int32_t) override { return nullptr; }
  int32_t setCurrentDeviceVolume(int32_t, int32_t) override { return 0; }
  int32_t getCurrentDeviceVolume(int32_t) override { return 0; }
  int32_t setCurrentDeviceMute(int32_t, bool) override { return 0; }
  bool getCurrentDeviceMute(int32_t) override { return false; }
  int32_t startCameraDeviceTest(void*) override { return 0; }
  int32_t startCameraDeviceTest(const mervo::MERVOVideoRenderFormat*, mervo::NqRTCVideoRenderCallback*) override {
    return 0;
  }
  int32_t stopCameraDeviceTest() override { return 0; }
  int32_t startMicDeviceTest(int32_t) override { return 0; }
  int32_t stopMicDeviceTest() override { return 0; }
  int32_t startSpeakerDeviceTest(const char*) override { return 0; }
  int32_t stopSpeakerDeviceTest() override { return 0; }
  int32_t reservedOperation() override { return 1; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<std::string> selections_;
};

// The JSON text passed to addUser along with the id; u1 gives {"userName":"u1","clientType":"11"}.
// The name goes in unescaped, so it must hold no quote or backslash.
std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

// A manager of the test's own on the recording SDK and a manual clock, its
// list started as at room entry.
class RemoteVideoTest : public testing::Test {
 protected:
  // The manual clock is installed in the initialiser list, before the manager exists, so the
  // manager never sees another clock. The cloud gets the fake devices before initRtc is given the
  // cloud.
  RemoteVideoTest() : clock_(std::make_shared<ManualClock>()), scoped_(clock_) {
    WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
    flowLog.openFileAndStart();
    flowLog.flushForTesting();
    // The local participant has an account id, so the sort does not take it for a share entry.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    cloud_.setDeviceManager(&devices_);
    manager_ = QvMeetingManager::createForTesting();
    manager_->initRtc(&cloud_);
    me_ = manager_->myself();
    manager_->resetUsersForRoomEntry();
    // The flow log is shared by the whole process and may still hold text of earlier tests, so
    // each fixture writes a marker with its own number, and newLog() cuts the text there.
    static int round = 0;
    logMarker_ = "remote video test round " + std::to_string(++round) + " begins";
    WdSDKFlowLogManager::sharedInstance().insertInfoLog(logMarker_);
  }
  ~RemoteVideoTest() override {
    // The order matters. A selection still held would block the sync below for good, so the camera
    // is released first, also after an ASSERT has ended a test early. Delayed starts then run out
    // on the clock, and the manager goes while the fake cloud and devices still exist; the last
    // drain runs what was still queued, with the manager gone.
    devices_.release();
    if (manager_ && manager_->deviceQueue()) manager_->deviceQueue()->sync([] {});
    advance(1s);
    cloud_.waitForEvents();
    manager_.reset();
    drain();
  }

  void drain() { platform::dispatch::runMainQueueUntilIdle(); }
  // The flow log's lines of this test: after its marker.
  std::string newLog() const {
    const std::string text = testsupport::flowLogText();
    const size_t at = text.rfind(logMarker_);
    return at == std::string::npos ? text : text.substr(at);
  }
  // The drain follows the clock so that work that has come due on the main queue has run when this
  // returns.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    drain();
  }
  // Remote participants with their cameras on; the first five start visible.
  void addWithVideo(int count) {
    for (int i = 1; i <= count; ++i) {
      const std::string id = "u" + std::to_string(i);
      manager_->addUser(id, userData(id));
      // Lets the added entry land in the list before userForId looks it up, since the result is
      // used unchecked.
      drain();
      manager_->userForId(id)->setVideoAvailable(true);
    }
  }
  UserPtr user(const std::string& id) { return manager_->userForId(id); }

  // The video calls the SDK got since the last clear, a view named by the
  // entry whose tile it is.
  Calls videoCalls() {
    // Turns each recorded video call into one string, in call order, and leaves out other
    // operations, so a test can compare the whole sequence at once. A small stream start of u1
    // reads "startRemoteView u1 1 view:u1".
    Calls out;
    for (const auto& call : cloud_.calls()) {
      const std::string& op = call.operation;
      if (op == "startRemoteView") {
        out.push_back(op + " " + *call.text(0) + " " + std::to_string(call.number(1)) + " " +
                      viewOwner(call.pointer(2)));
      } else if (op == "stopRemoteView" || op == "setRemoteVideoStreamType") {
        out.push_back(op + " " + *call.text(0) + " " + std::to_string(call.number(1)));
      } else if (op == "setRemoteRenderParams") {
        const auto& params = call.arg<mervo::MERVORenderParams>(2);
        // The four numbers are rotation, fill mode, mirror type and colour space, in this order;
        // started() expects 0/1/2/3 for each remote start.
        out.push_back(op + " " + *call.text(0) + " " + std::to_string(call.number(1)) + " " +
                      std::to_string(params.rotation) + "/" + std::to_string(params.fillMode) + "/" +
                      std::to_string(params.mirrorType) + "/" + std::to_string(params.colorSpace));
      } else if (op == "startLocalPreview") {
        out.push_back(op + " " + viewOwner(call.pointer(0)));
      } else if (op == "stopLocalPreview") {
        out.push_back(op);
      } else if (op == "muteLocalVideo") {
        out.push_back(op + (call.flag(0) ? " true" : " false"));
      }
    }
    return out;
  }
  std::string viewOwner(const void* view) {
    // Null and foreign views get texts of their own, so a wrong view shows up as a readable
    // difference between the calls. The pointer is only compared as an address.
    if (view == nullptr) return "(no view)";
    for (const auto& entry : manager_->users())
      if (entry->videoView() == view) return "view:" + entry->userId();
    return "(unknown view)";
  }
  std::set<std::string> visibleIds() {
    // A set, so a test checks who is visible without depending on the order of the list.
    std::set<std::string> out;
    for (const auto& entry : manager_->visibleUsers()) out.insert(entry->userId());
    return out;
  }
  // Members are built in this order and destroyed in reverse: the clock comes before the scope
  // that installs it, and the devices and the cloud before the manager that works on them.
  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  HeldCameraDevices devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  UserPtr me_;
  std::string logMarker_;
};

// A remote start as the SDK sees it: the id, the SDK's stream type, the entry whose tile is the view.
Calls started(const std::string& id, int type = 1, const std::string& entry = "") {
  // A start is two SDK calls, the view and then its render parameters. The entry differs from the
  // id for a share: started("owner", 2, "owner+sub") expects the owner's id and stream 2 at the
  // SDK, but the view of the share entry's tile.
  const std::string head = id + " " + std::to_string(type);
  return {"startRemoteView " + head + " view:" + (entry.empty() ? id : entry),
          "setRemoteRenderParams " + head + " 0/1/2/3"};
}
// Appends in order, so the starts of several entries can be chained into one expected sequence.
Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Page p of the strip covers indexes 1 + 4p to 4 + 4p, since index 0, myself, is left out: page 1
// is 5 to 8. Page 2 would be 9 to 12, but the list ends at 9, so the range moves back to 6 to 9 to
// keep four entries; page 1000 ends there too.
TEST_F(RemoteVideoTest, FocusStripPagesFromEntryOneAndKeepsItsLastPageFull) {
  addWithVideo(9);  // with myself: 10 entries, indexes 0 to 9
  struct Step {
    const char* name;
    int64_t page, oldPage;
    Calls calls;
    std::set<std::string> visible;
  } steps[] = {
      {"page 0 to 1: entries 5 to 8 start, 1 to 4 leave the strip",
       1,
       0,
       started("u5") + started("u6") + started("u7") + started("u8"),
       {"u5", "u6", "u7", "u8"}},
      {"page 1 to 2: the last page is full, 6 to 9; only 5 stops",
       2,
       1,
       Calls{"stopRemoteView u5 1"} + started("u9"),
       {"u6", "u7", "u8", "u9"}},
      {"page 2 back to 1: 9 stops, 5 to 8 again",
       1,
       2,
       Calls{"stopRemoteView u9 1"} + started("u5"),
       {"u5", "u6", "u7", "u8"}},
      {"the same page refreshed: every showing entry stops, then starts again",
       1,
       1,
       Calls{"stopRemoteView u5 1", "stopRemoteView u6 1", "stopRemoteView u7 1", "stopRemoteView u8 1"} +
           started("u5") + started("u6") + started("u7") + started("u8"),
       {"u5", "u6", "u7", "u8"}},
      {"a page far beyond the list, moving forward, is the last full page",
       1000,
       1,
       Calls{"stopRemoteView u5 1"} + started("u9"),
       {"u6", "u7", "u8", "u9"}},
      {"a negative page does nothing", -1, 1, {}, {"u6", "u7", "u8", "u9"}},
  };
  // The steps share one list, and each starts from what the step before left showing. That is why
  // the first one records no stop: entries 1 to 4 were visible but had never been started.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    cloud_.clearCalls();
    manager_->tryRefreshForPage(step.page, step.oldPage, 4);
    EXPECT_EQ(videoCalls(), step.calls);
    EXPECT_EQ(visibleIds(), step.visible);
  }
  EXPECT_FALSE(me_->isVisible()) << "myself is never paged";
  const std::string log = newLog();
  // The range logged for the new page is the whole page, 6 to 9, although 9 is the only entry that
  // had to start; 6 to 8 were already showing and went on without a break.
  EXPECT_NE(log.find("[mac-rtc][mac-mervo] 老页面停止拉流 5 - 5"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-mervo] 新页面开始拉流 6 - 9"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-mervo] 老页面停止拉流 9 - 9"), std::string::npos);
}

// The first call finds a list of one entry, myself, and the second a page size of 0. Both must
// return before they log a new page, which the unchanged count of that line shows in addition to
// the missing SDK calls.
TEST_F(RemoteVideoTest, FocusStripWithOnlyMyselfOrABadSizeDoesNothing) {
  const size_t before = testsupport::occurrences(newLog(), "新页面开始拉流");
  manager_->tryRefreshForPage(1, 0, 4);
  addWithVideo(2);
  manager_->tryRefreshForPage(1, 0, 0);
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_EQ(testsupport::occurrences(newLog(), "新页面开始拉流"), before);
}

// Here page p covers indexes 4p to 4p + 3, and myself, at index 0, takes a place on page 0
// although paging skips it. With 9 entries page 2 is the single index 8: unlike the focus strip,
// the gallery does not move a short last page back to fill it.
TEST_F(RemoteVideoTest, GalleryPagesOverEveryEntryFromIndexZero) {
  struct Row {
    const char* name;
    int remotes;
    std::vector<std::pair<int64_t, int64_t>> before;  // pages turned first, their calls not checked
    int64_t page, oldPage;
    Calls calls;
    std::set<std::string> visible;
  } rows[] = {
      {"3 entries, page size 4: fewer than a page, nothing", 2, {}, 1, 0, {}, {"u1", "u2"}},
      {"9 entries, page 0 to 2: 0 to 7 stop (myself kept), 8 starts",
       8,
       {{0, 0}},
       2,
       0,
       Calls{"stopRemoteView u1 1", "stopRemoteView u2 1", "stopRemoteView u3 1"} + started("u8"),
       {"u8"}},
      {"9 entries, page 2 back to 0: 8 stops, myself skipped, 1 to 3 start",
       8,
       {{0, 0}, {2, 0}},
       0,
       2,
       Calls{"stopRemoteView u8 1"} + started("u1") + started("u2") + started("u3"),
       {"u1", "u2", "u3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A rebuilt list drops the entries of the row before. The turns in before then bring the list
    // to the wanted page, and clearing the calls leaves just those of the turn under test.
    manager_->resetUsersForRoomEntry();
    addWithVideo(row.remotes);
    for (const auto& [page, oldPage] : row.before) manager_->galleryRefreshForPage(page, oldPage, 4);
    cloud_.clearCalls();
    manager_->galleryRefreshForPage(row.page, row.oldPage, 4);
    EXPECT_EQ(videoCalls(), row.calls);
    EXPECT_EQ(visibleIds(), row.visible);
  }
  const std::string log = newLog();
  // Turning from page 0 to 2 logs 0 to 7 as the old range, pages 0 and 1 together, yet u1 to u3
  // alone get a stop call: u4 to u7 had not been started.
  EXPECT_NE(log.find("[mac-rtc][mac-gallery] 老页面停止拉流 0 - 7"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-gallery] 新页面开始拉流 8 - 8"), std::string::npos);
}

// Camera availability is checked before visibility, so with both missing the log gives the camera
// as the reason. The rows run in order on one entry: the fifth is refused because the fourth has
// started it.
TEST_F(RemoteVideoTest, StartIsRefusedInOrderWithItsLogLine) {
  addWithVideo(1);
  struct Row {
    const char* name;
    std::function<void(QvMUserModel&)> prepare;
    std::string line;  // the refusal, or empty for a start
  } rows[] = {
      {"camera off", [](QvMUserModel& u) { u.setVideoAvailable(false); },
       "startRemoteView:u1, video available:0-取消（视频流不可用）"},
      {"camera off wins over not visible",
       [](QvMUserModel& u) {
         u.setVideoAvailable(false);
         u.setIsVisible(false);
       },
       "startRemoteView:u1, video available:0-取消（视频流不可用）"},
      {"not visible", [](QvMUserModel& u) { u.setIsVisible(false); },
       "startRemoteView:u1-取消（视频窗口在不可见区域）"},
      {"started", [](QvMUserModel&) {}, ""},
      {"a second start", [](QvMUserModel&) {}, "startRemoteView:u1-取消（已经在拉流）"},
  };
  auto u1 = user("u1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both flags go back on for each row, so that prepare alone decides what is missing.
    u1->setVideoAvailable(true);
    u1->setIsVisible(true);
    row.prepare(*u1);
    cloud_.clearCalls();
    // A successful start has no refusal line, so its own line with the view size is counted
    // instead; either way exactly one line must be added.
    const size_t before = testsupport::occurrences(newLog(), row.line.empty() ? "viewSize:160.00,98.00" : row.line);
    manager_->startVideoForUser(u1);
    EXPECT_EQ(videoCalls(), row.line.empty() ? started("u1") : Calls{});
    EXPECT_EQ(testsupport::occurrences(newLog(), row.line.empty() ? "viewSize:160.00,98.00" : row.line), before + 1);
  }
  EXPECT_NE(newLog().find("[mac-rtc][mac-mervo] startRemoteView:u1 - viewSize:160.00,98.00 - type(0big,1small,2sub):1"),
            std::string::npos);
  // After setIgnoreCmds a stop is dropped whole: no SDK call goes out, and the entry still counts
  // as showing.
  manager_->setIgnoreCmds();
  cloud_.clearCalls();
  manager_->stopVideoForUser(u1);
  EXPECT_TRUE(videoCalls().empty()) << "nothing once leaving";
  EXPECT_TRUE(u1->isShowing());
}

// userSubstreamAvailable adds an entry under the owner's id with "+sub", and its start follows 100
// ms later. Whether the share is still on and the entry still in the list is looked at when the
// delay ends, so a change in the meantime turns into a refusal with its own reason.
TEST_F(RemoteVideoTest, ShareEntryStartsATenthOfASecondAfterItAppears) {
  enum class Meanwhile { kNothing, kShareStops, kListRebuilt };
  struct Row {
    const char* name;
    bool layoutShowsIt;   // the layout marks the new entry visible when told of it
    Meanwhile meanwhile;  // within the tenth of a second
    Calls calls;
    std::string line;
  } rows[] = {
      {"visible: the share stream of the owner's id", true, Meanwhile::kNothing, started("owner", 2, "owner+sub"),
       "startRemoteView:owner - viewSize:160.00,98.00 - type(0big,1small,2sub):2"},
      {"invisible: refused", false, Meanwhile::kNothing, {}, "startRemoteView:owner+sub-取消（视频窗口在不可见区域）"},
      {"the share stopped: refused as unavailable",
       true,
       Meanwhile::kShareStops,
       {},
       "startRemoteView:owner+sub, sub available:0-取消（共享流不可用）"},
      {"the list rebuilt by a re-entry: the entry is gone",
       true,
       Meanwhile::kListRebuilt,
       {},
       "startRemoteView:owner+sub-取消（用户已经不存在）"},
  };
  // Plays a layout that reacts to a new share by showing it. The check of substreamAvailable keeps
  // it from marking an entry visible when the share has ended.
  struct ShowShares : QvMeetingManager_user_state_delegete {
    bool show = false;
    void onRtcUserSubstreamChanged(const UserPtr& sub) override {
      if (show && sub->substreamAvailable()) sub->setIsVisible(true);
    }
  };
  auto layout = std::make_shared<ShowShares>();
  manager_->setUserStateDelegate(layout);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager_->resetUsersForRoomEntry();
    manager_->addUser("owner", userData("owner"));
    drain();
    layout->show = row.layoutShowsIt;
    cloud_.clearCalls();
    const size_t before = testsupport::occurrences(newLog(), row.line);
    manager_->userSubstreamAvailable("owner", true);
    drain();
    // The entry of a stopped share is still in the list when the 100 ms are over, so the refusal
    // says unavailable; a rebuilt list has lost the entry, and the refusal says it no longer
    // exists.
    if (row.meanwhile == Meanwhile::kShareStops) manager_->userSubstreamAvailable("owner", false);
    if (row.meanwhile == Meanwhile::kListRebuilt) manager_->resetUsersForRoomEntry();
    drain();
    // 99 ms and then 1 ms more pin the delay to 100 ms from both sides.
    advance(99ms);
    EXPECT_TRUE(videoCalls().empty()) << "nothing before the delay";
    advance(1ms);
    EXPECT_EQ(videoCalls(), row.calls);
    EXPECT_EQ(testsupport::occurrences(newLog(), row.line), before + 1);
    // Lets whatever the row has left on the clock run out before the next one rebuilds the list.
    advance(1s);
  }
}

// The SDK reports a first frame by user id and stream type, and the manager turns the pair into an
// entry: u2 with the SUB type is "u2+sub", u1 with the small type is "u1". A mix-up would hide the
// loading mark of a tile that has no picture yet.
TEST_F(RemoteVideoTest, FirstFrameHidesTheLoadingViewOfTheEntryOfItsStream) {
  addWithVideo(1);
  auto u1 = user("u1");
  manager_->addUser("u2", userData("u2"));
  drain();
  manager_->userSubstreamAvailable("u2", true);
  drain();
  auto sub = user("u2+sub");
  // Marked visible and started by hand: without the mark the start would be refused, and the
  // entry's own delayed start does not come while the clock stands still.
  sub->setIsVisible(true);
  manager_->startVideoForUser(u1);
  manager_->startVideoForUser(sub);
  ASSERT_TRUE(u1->focusCell() && sub->focusCell());
  EXPECT_TRUE(u1->focusCell()->isLoadingShown());
  EXPECT_TRUE(sub->focusCell()->isLoadingShown());
  EXPECT_TRUE(u1->focusCell()->userSureNameLabel()->isHidden()) << "the loading mark stands in for the avatar";
  manager_->userVideoFirstFrameType("u2", mervo::MERVOVideoStreamType_SUB, 1280, 720);
  drain();
  EXPECT_FALSE(sub->focusCell()->isLoadingShown());
  EXPECT_TRUE(u1->focusCell()->isLoadingShown()) << "the share's frame is not the camera's";
  manager_->userVideoFirstFrameType("u1", mervo::MERVOVideoStreamType_SMALL, 320, 180);
  drain();
  EXPECT_FALSE(u1->focusCell()->isLoadingShown());
}

// A camera that goes off stops the view, clears the showing state and brings back the avatar
// label. As the entry then no longer shows, a second stop sends nothing to the SDK and just adds
// its log line.
TEST_F(RemoteVideoTest, CameraOffStopsTheViewAndShowsTheAvatar) {
  addWithVideo(1);
  auto u1 = user("u1");
  manager_->startVideoForUser(u1);
  cloud_.clearCalls();
  manager_->userVideoAvailable("u1", false);
  drain();
  EXPECT_EQ(videoCalls(), Calls{"stopRemoteView u1 1"});
  EXPECT_FALSE(u1->isShowing());
  EXPECT_FALSE(u1->focusCell()->userSureNameLabel()->isHidden());
  const std::string refused = "stopRemoteView - userid:u1 - 发现原本没有开始拉流";
  const size_t before = testsupport::occurrences(newLog(), refused);
  cloud_.clearCalls();
  manager_->stopVideoForUser(u1);
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_EQ(testsupport::occurrences(newLog(), refused), before + 1);
}

// The entry's stream type and the SDK's are numbered differently: 1 on the entry goes with 0, big,
// at the SDK, and 2 with 1, small. typeAfter holds the entry's number, the calls hold the SDK's.
TEST_F(RemoteVideoTest, BigOrSmallStreamOnlyForARemoteCameraThatHasTheOther) {
  addWithVideo(1);
  manager_->addUser("s", userData("s"));
  drain();
  manager_->userSubstreamAvailable("s", true);
  drain();
  auto u1 = user("u1");
  manager_->startVideoForUser(u1);
  struct Row {
    const char* name;
    bool big;
    UserPtr who;
    Calls calls;
    uint64_t typeAfter;
  } rows[] = {
      {"small to big", true, u1, {"setRemoteVideoStreamType u1 0"}, 1},
      {"big asked of a big stream: nothing", true, u1, {}, 1},
      {"big to small", false, u1, {"setRemoteVideoStreamType u1 1"}, 2},
      {"small asked of a small stream: nothing", false, u1, {}, 2},
      {"myself: nothing", true, me_, {}, QvMUserModel::kStreamLocalCamera},
      {"a share entry: nothing", true, user("s+sub"), {}, QvMUserModel::kStreamScreenShare},
  };
  // The rows build on each other: the second asks for the big stream the first has set, and the
  // fourth for the small one the third has set, so neither may reach the SDK.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.clearCalls();
    manager_->trySwitchBigRemoteStream(row.big, row.who);
    EXPECT_EQ(videoCalls(), row.calls) << "a running view switches without a restart";
    EXPECT_EQ(row.who->streamType(), row.typeAfter);
  }
  EXPECT_TRUE(u1->isShowing());
  cloud_.clearCalls();
  manager_->stopVideoForUser(u1);
  EXPECT_EQ(videoCalls(), Calls{"stopRemoteView u1 1"}) << "stopped on the stream it has now";
  EXPECT_NE(newLog().find("[mac-rtc][mac-mervo] setRemoteVideoStreamType - userid:u1 - type(0big,1small,2sub):0"),
            std::string::npos);
}

// tryStopVideoGoneInvisible is given the ids still in the area and stops other visible entries;
// stopVideoInvisibleWhenSwitch gets no list and stops u2 as well. A camera entry stopped by either
// also loses its visible mark.
TEST_F(RemoteVideoTest, VisibleAreaKeepsMyselfShareEntriesAndTheBigView) {
  struct Row {
    const char* name;
    std::function<void(QvMeetingManager&)> run;
    Calls calls;
    std::set<std::string> visible;
  } rows[] = {
      {"gone invisible: u2 is still in the area",
       [](QvMeetingManager& m) { m.tryStopVideoGoneInvisible({"u2"}); },
       {"stopRemoteView u1 1", "stopRemoteView u3 1"},
       {"old+sub", "new+sub", "local", "u2"}},
      {"layout switch: every other visible entry stops",
       [](QvMeetingManager& m) { m.stopVideoInvisibleWhenSwitch(); },
       {"stopRemoteView u1 1", "stopRemoteView u2 1", "stopRemoteView u3 1"},
       {"old+sub", "new+sub", "local"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager_->resetUsersForRoomEntry();
    me_->setIsVisible(true);
    addWithVideo(3);
    for (const char* owner : {"old", "new"}) {
      manager_->addUser(owner, userData(owner));
      drain();
      manager_->userSubstreamAvailable(owner, true);
      drain();
      user(std::string(owner) + "+sub")->setIsVisible(true);
    }
    // Lets the delayed starts of both shares happen now, before the calls are cleared, so they do
    // not mix with those of the row.
    advance(100ms);
    // The newest share, at index 0, is stopping: no share stream any more,
    // but it stays the big view until it leaves the list.
    manager_->userSubstreamAvailable("new", false);
    drain();
    // The cameras have to be running for their stops to show up as calls, since stopping an entry
    // that is not showing sends nothing.
    for (const char* id : {"u1", "u2", "u3"}) manager_->startVideoForUser(user(id));
    cloud_.clearCalls();
    row.run(*manager_);
    EXPECT_EQ(videoCalls(), row.calls);
    // The rows write "local" for myself, but the fixture sets that account id only when none is
    // there yet, so the real id is put in its place.
    std::set<std::string> expected = row.visible;
    expected.erase("local");
    expected.insert(me_->userId());
    EXPECT_EQ(visibleIds(), expected);
    advance(1s);
  }
  const std::string log = newLog();
  EXPECT_NE(log.find("[mac-rtc][mac-mervo] 进入不可见区域用户 - u3, u3"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-mervo] 切换模式 停止拉流 - u2, u2"), std::string::npos);
}

// Starting my own camera takes two hops: the device queue selects the camera again, then a
// completion on the main queue sends the unmute, if one is due, and the preview. The entry counts
// as showing at once, while no video call goes out until the selection has ended.
TEST_F(RemoteVideoTest, LocalPreviewWaitsForTheCameraAndUnmutesAfterAStop) {
  me_->setIsVisible(true);
  me_->setVideoAvailable(true);
  const std::string me = "view:" + me_->userId();
  struct Row {
    const char* name;
    bool start;
    Calls calls;
    bool muteAfter;
  } rows[] = {
      {"first start: the preview only", true, {"startLocalPreview " + me}, false},
      {"stop: muted, the view shown again", false, {"muteLocalVideo true", "stopLocalPreview"}, true},
      {"start after a stop: unmuted first", true, {"muteLocalVideo false", "startLocalPreview " + me}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.clearCalls();
    // Selections of an earlier row would satisfy the wait below at once, before this row's own
    // selection has begun.
    devices_.clearSelections();
    if (row.start) {
      devices_.hold();
      manager_->startVideoForUser(me_);
      EXPECT_TRUE(me_->isShowing()) << "counts as showing while the camera is selected";
      // The selection runs on another queue, so the test waits until it is recorded; checked
      // earlier, the absence of a preview would prove nothing.
      ASSERT_TRUE(testsupport::waitUntil([&] { return !devices_.selections().empty(); }));
      EXPECT_TRUE(videoCalls().empty()) << "the preview waits for the camera selection";
      devices_.release();
      // The empty sync returns once the selection ahead of it is done, and the drain then runs the
      // completion sent to the main queue. The other way round, the drain could come too early and
      // find nothing.
      manager_->deviceQueue()->sync([] {});
      drain();
      EXPECT_EQ(devices_.selections(), std::vector<std::string>{"2 cam-1 on qvim_device_mgr"});
    } else {
      manager_->stopVideoForUser(me_);
      EXPECT_FALSE(me_->isShowing());
    }
    EXPECT_EQ(videoCalls(), row.calls);
    EXPECT_EQ(manager_->isMyVideoMute(), row.muteAfter);
    EXPECT_FALSE(me_->videoView()->isHidden());
  }
  const std::string log = newLog();
  EXPECT_NE(log.find("[mac-rtc] 开摄像头之前，重复设置一次当前摄像头"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-mervo] startLocalPreview:" + me_->userId() + " viewSize:160.00,98.00 - 准备开始"),
            std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-mervo]startLocalPreview:" + me_->userId() + " - 完成"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-mervo] stopLocalPreview - userid:" + me_->userId() + " - type(0big,1small,2sub):1"),
            std::string::npos);
}

// The manager is destroyed while the camera selection is blocked, so its destructor must not wait
// for the device queue, or the test would hang. The completion that follows has to notice that the
// manager is gone.
TEST_F(RemoteVideoTest, PreviewCompletionAfterTheManagerWentDoesNothing) {
  me_->setIsVisible(true);
  me_->setVideoAvailable(true);
  devices_.hold();
  manager_->startVideoForUser(me_);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !devices_.selections().empty(); }));
  // Taken before the reset, as the test still needs the queue afterwards to wait for the
  // selection.
  auto queue = manager_->deviceQueue();
  manager_.reset();
  devices_.release();
  queue->sync([] {});
  drain();
  EXPECT_TRUE(cloud_.calls("startLocalPreview").empty());
}

}  // namespace qv_meeting_manager_video_test

namespace qv_meeting_manager_video_test {

// The camera is turned off while its re-selection still runs: the preview
// must not come on behind the user's back.
TEST_F(RemoteVideoTest, PreviewStoppedWhileTheCameraIsSelectedStaysOff) {
  me_->setIsVisible(true);
  me_->setVideoAvailable(true);
  const std::string me = "view:" + me_->userId();
  struct Row {
    const char* name;
    std::vector<bool> actions;  // true start, false stop, all before the selections end
    Calls calls;
    bool showingAfter;
  } rows[] = {
      {"start, stop: stays off and muted", {true, false}, {"muteLocalVideo true", "stopLocalPreview"}, false},
      {"start, stop, start: the last start alone comes on",
       {true, false, true},
       {"muteLocalVideo true", "stopLocalPreview", "muteLocalVideo false", "startLocalPreview " + me},
       true},
  };
  // In the second row the first start finds the camera muted by the row before, yet the expected
  // calls have no unmute ahead of the stop. Unmute and preview both wait for the completion, and
  // that of a start stopped in the meantime must send neither.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (me_->isShowing()) manager_->stopVideoForUser(me_);
    cloud_.clearCalls();
    devices_.hold();
    // The main queue is not drained between the actions, so no completion can slip in before the
    // last of them.
    for (bool start : row.actions) {
      if (start) {
        manager_->startVideoForUser(me_);
      } else {
        manager_->stopVideoForUser(me_);
      }
    }
    devices_.release();
    manager_->deviceQueue()->sync([] {});
    drain();
    // After start, stop, start the entry is showing again when the completions run, so the showing
    // state alone cannot tell the outdated start from the current one; a check of just that could
    // send the preview twice.
    EXPECT_EQ(videoCalls(), row.calls);
    EXPECT_EQ(me_->isShowing(), row.showingAfter);
  }
}

}  // namespace qv_meeting_manager_video_test

namespace qv_meeting_manager_video_test {

// The tile is a widget, and Qt lets widgets be handled only on the GUI thread. When the model's
// last reference goes on another thread, the tile is therefore detached from the model there, and
// its deletion is left to the GUI thread's events.
TEST(QvMUserModelTile, ALastReferenceOnAnotherThreadLeavesTheTileToTheGuiThread) {
  auto model = std::make_shared<QvMUserModel>();
  model->setUserId("far");
  model->setIsVisible(true);
  // QPointer turns null by itself when the tile is deleted, which tells a tile still waiting for
  // its deletion from one that is gone.
  QPointer<QvMeetingFocusCell> cell = model->focusCell();
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->model(), model.get());
  EXPECT_FALSE(model->setupCell()) << "one tile per model";
  // The reference moves into the thread and leaves model empty here, so the reset in there drops
  // the last one; the join has it finished before the checks.
  std::thread([held = std::move(model)]() mutable { held.reset(); }).join();
  EXPECT_TRUE(cell) << "not deleted off the GUI thread";
  EXPECT_EQ(cell->model(), nullptr) << "the tile no longer points at the model";
  // Runs the deletions that are waiting, as the test has no event loop running that would come
  // round to them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(cell);
}

}  // namespace qv_meeting_manager_video_test

namespace qv_meeting_manager_video_test {

// A layout may start a share entry while it is being removed: its stream is
// gone, and a view started now would never be stopped.
TEST_F(RemoteVideoTest, ShareEntryBeingRemovedIsNotStartedByALayout) {
  manager_->addUser("owner", userData("owner"));
  drain();
  manager_->userSubstreamAvailable("owner", true);
  drain();
  // Holding the entry and marking it visible takes the other reasons for a refusal away, so that
  // the start is turned down for the ended share.
  auto sub = user("owner+sub");
  sub->setIsVisible(true);
  manager_->userSubstreamAvailable("owner", false);
  drain();
  cloud_.clearCalls();
  const std::string refused = "startRemoteView:owner+sub, sub available:0-取消（共享流不可用）";
  const size_t before = testsupport::occurrences(newLog(), refused);
  manager_->startVideoForUser(sub);
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_FALSE(sub->isShowing());
  EXPECT_EQ(testsupport::occurrences(newLog(), refused), before + 1);
}

}  // namespace qv_meeting_manager_video_test

namespace qv_meeting_manager_video_test {

// The preview re-selects the camera as an ordinary switch does: with its log
// lines, and a camera marked failed that works again loses its mark.
TEST_F(RemoteVideoTest, PreviewReselectsTheCameraAsASwitchDoes) {
  me_->setIsVisible(true);
  me_->setVideoAvailable(true);
  manager_->markCamError(true, "cam-1");
  // The mark is set by way of the device queue, so the sync has to come before it is read.
  manager_->deviceQueue()->sync([] {});
  ASSERT_TRUE(manager_->isErrorCam("cam-1"));
  manager_->startVideoForUser(me_);
  // The switch's own completion queues the mark's removal behind it.
  manager_->deviceQueue()->sync([] {});
  manager_->deviceQueue()->sync([] {});
  drain();
  EXPECT_EQ(cloud_.calls("startLocalPreview").size(), 1u);
  // The fake answers the selection with 0, so the camera counts as working: its mark goes, and the
  // last of the lines below ends in that 0.
  EXPECT_FALSE(manager_->isErrorCam("cam-1"));
  const std::string log = newLog();
  // The id and name in these lines come from the fake Camera. Each line is searched for on its
  // own, so their order in the log is not checked.
  for (const char* line : {"[mac-rtc][mac-mervo] 当前摄像头(pid:cam-1, name:Front camera)",
                           "[mac-rtc][mac-mervo] 设置摄像头(cam-1) - 准备dispatch",
                           "[mac-rtc][mac-mervo] 设置摄像头(cam-1) - 即将调用API",
                           "[mac-rtc][mac-mervo] 设置摄像头(cam-1) 结果:0"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace qv_meeting_manager_video_test
