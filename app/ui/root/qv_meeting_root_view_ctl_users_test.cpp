/*
 * Drives the meeting's root controller through participant, share, focus video, volume and layout
 * events, and checks what it does with each. Events enter either through the RTC bridge, whose
 * delegate is the controller under test, or by calling the controller's onRtc handlers directly.
 * Results are read from the recorded calls of the test's root subclass, from labels, tiles and
 * toasts, from the room info singleton and from the flow log. Time is a manual clock, so delayed
 * work runs when a test advances it. Many tests are tables that tear the fixture down and set it
 * up again for each row, because the room info and window controller live in singletons.
 */
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_foot_menu_button.h"
#include "app/ui/window_chrome/qvim_header_view.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/window.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace root_users_test {
namespace {

namespace dispatch = platform::dispatch;
using nlohmann::json;
using testsupport::FlowLogSince;
using namespace std::chrono_literals;

// The root controller over a test's own RTC bridge; the targets of later
// parts of the window are recorded.
class UsersRoot final : public QvMeetingRootViewCtl {
 public:
  explicit UsersRoot(QvMeetingManager* manager) { setMeetingManagerForTesting(manager); }

  // Kept in the order the calls came. Several tests compare the whole vector, so a further note()
  // in an override, or a changed text, breaks them as well as the tests that count one entry.
  std::vector<std::string> calls;
  // Answer given by screenShareMenuIsDismissing(). A test sets it before the own share stops, to
  // play a toolbar that is already on its way out.
  bool shareMenuDismissing = false;
  bool settingsOpen = false;
  // Held apart from calls, so the device test levels can be compared without other entries between
  // them.
  std::vector<std::string> settingsLevels;
  // Null until a test creates one. Tests that check the title with the member count assign it
  // before the join or leave that should update it.
  std::shared_ptr<QvIMRightWindow> attendeeWindow;
  // Off: the speaker layout itself swaps the participant into the big view.
  bool recordBigView = true;

  // Matches the whole text, so "bigView:A1:1" does not count "bigView:A1:0". Use called() where
  // the part after the prefix doesn't matter.
  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
  // rfind with start position 0 can match at the very beginning and nowhere else, which makes it a
  // prefix test: "bigView:" matches "bigView:me:0".
  bool called(const std::string& prefix) const {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

  // The note is taken before the base class runs, so the call is recorded in both modes. The last
  // part is isSet: "bigView:F1:1" for a participant being set as focus, "bigView:me:0" when the
  // local user is put back.
  void setFocusViewWithRightModel(const std::shared_ptr<QvMUserModel>& user, bool isSet) override {
    note("bigView:" + user->userId() + (isSet ? ":1" : ":0"));
    if (!recordBigView) QvMeetingRootViewCtl::setFocusViewWithRightModel(user, isSet);
  }
  void attendeeCountChangeAction() override { note("attendeeCount"); }
  void configDownTitleViewClickWithDownModel(const std::shared_ptr<QvDownTitleModel>& row,
                                             const std::shared_ptr<QvMUserModel>& user) override {
    note("tileCommand:" + std::to_string(row->type()) + ":" + user->userId());
  }
  void attendeeLiveRoomInChat(const std::shared_ptr<QvMUserModel>& user) override {
    note("chatLeft:" + user->userId());
  }
  void waitRoomCountChange() override { note("waitRoomCountChange"); }
  void qvimScreenShareCtlMenuDidPressExit() override { note("shareMenuExit"); }
  bool screenShareMenuIsDismissing() const override { return shareMenuDismissing; }
  void screenShareMenuSetNoReadwaitNumber(int64_t count) override { note("shareMenuWait:" + std::to_string(count)); }
  void screenShareMenuRefreshWhenAttendeeCountChange() override { note("shareMenuCount"); }
  // Joins the ids with commas in the order given, so one entry shows both who was passed on and in
  // what order, as in "meters:A1,B1".
  void refreshAttendeeWhenMicInputChange(const std::vector<std::shared_ptr<QvMUserModel>>& users) override {
    std::string ids;
    for (const auto& user : users) ids += (ids.empty() ? "" : ",") + user->userId();
    note("meters:" + ids);
  }
  void screenShareMenuRefreshMicVolume(int64_t index) override { note("shareMenuMic:" + std::to_string(index)); }
  std::shared_ptr<QvIMRightWindow> attendeeVcWindow() const override { return attendeeWindow; }
  bool settingsVcIsOpen() const override { return settingsOpen; }
  void settingsVcOnRtcTestMicVolume(uint32_t volume) override {
    settingsLevels.push_back("mic:" + std::to_string(volume));
  }
  void settingsVcOnRtcTestSpeakerVolume(uint32_t volume) override {
    settingsLevels.push_back("speaker:" + std::to_string(volume));
  }

 protected:
  // Neither the host link nor the RTC entry: the tables drive the bridge's events.
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
};

// Replaces the factory for the root controller, so the real window controller builds its window
// around a UsersRoot. The static_cast in the fixture's root() relies on this.
class UsersWindowCtl final : public QvMeetingWindowCtl {
 public:
  explicit UsersWindowCtl(QvMeetingManager* manager) : manager_(manager) {}

 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<UsersRoot>(manager_); }

 private:
  // Borrowed, not owned. The fixture declares its manager before the window controller, so the
  // manager is destroyed after it.
  QvMeetingManager* manager_;
};

// The foot menu's attendee button redraws with the count.
constexpr const char* kFootMenuCountLine = "[mac-rtc] 底部工具栏 - 成员数量变动";

// Builds the JSON text that addUser() takes with an id. Just the name varies between participants;
// the client type is the same for everyone who joins through it.
std::string userData(const std::string& name) {
  return json{{"userName", name}, {"clientType", "11"}}.dump();
}

// Joins a test-made bridge, a recording RTC cloud and a real window with its header and foot menu.
// SetUp() and TearDown() are also called from inside table tests, so both must work several times
// on one fixture object, while the clock, the cloud and the manager live on from row to row.
class RootUsersTest : public ::testing::Test {
 protected:
  // The order matters: the room info model has to exist before anything asks for the focus, and
  // the local user needs its id before the user list is reset for room entry. The window comes
  // after both, because its root controller is built over this manager.
  void SetUp() override {
    roottest::resetMeetingState();
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(std::make_shared<QvMeetingSocketModel_MeetingInfo>());
    cloud_.setDeviceManager(&devices_);
    manager_->setRtcCloud(&cloud_);
    manager_->myself()->setUserId("me");
    manager_->myself()->setAccountId("me");
    manager_->myself()->setName("Me");
    // The manager survives a TearDown() in the middle of a test. Participants of an earlier table
    // row have to be dropped here, or counts such as the title "成员·2" would grow with each row.
    manager_->resetUsersForRoomEntry();
    windowCtl_ = std::make_shared<UsersWindowCtl>(manager_.get());
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    // A failed fatal assertion returns from SetUp() at once, before the following lines
    // dereference root().
    ASSERT_NE(root(), nullptr);
    // With the controller as delegate, what join(), leave() and share() tell the manager comes
    // back as calls on the recording root.
    manager_->setUserStateDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(root()->shared_from_this()));
    manager_->setMeetingStateDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(root()->shared_from_this()));
    // The header and the foot menu are built explicitly because speakingLabel() and micImage()
    // read their widgets without a null check.
    root()->setupHeaderView();
    root()->setupFootMenu();
    idle();
  }

  // The window goes first, then the handler and the share state, and idle() lets work that was
  // already queued run out. The room info is reset last, so such late work still finds it as the
  // test left it.
  void TearDown() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    QvMeetingScreenShareState::resetForTesting();
    idle();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  // Null once the window controller is released. The pointer belongs to the window controller, so
  // one fetched before a TearDown() must not be used after the next SetUp().
  UsersRoot* root() const { return windowCtl_ ? static_cast<UsersRoot*>(windowCtl_->rootViewCtl()) : nullptr; }
  QWidget* window() const { return windowCtl_->window(); }
  QvMeetingManager& manager() { return *manager_; }
  std::shared_ptr<QvMUserModel> me() { return manager_->myself(); }

  // Qt's events are handled first, then the dispatch main queue, so blocks posted by an event
  // handler run in the same call.
  void idle() {
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
  }
  // Draining before the clock moves lets queued work start its timers at the old time. Draining
  // afterwards runs what the new time has made due.
  void advance(dispatch::Duration by) {
    idle();
    clock_->advance(by);
    idle();
  }

  // A remote participant joins the RTC room as the bridge reports it.
  std::shared_ptr<QvMUserModel> join(const std::string& id, const std::string& name) {
    // The model is looked up after idle(), so the caller gets the participant as it stands once
    // the controller's handling of the join has run.
    manager_->addUser(id, userData(name));
    idle();
    return manager_->userForId(id);
  }
  void leave(const std::string& id) {
    manager_->removeUser(id);
    idle();
  }
  // A remote share starts or ends; its entry comes and goes after the bridge's delay.
  void share(const std::string& id, bool on) {
    // The delay is passed twice, so work that the first step schedules with the same delay is also
    // done on return. The share shows up as an entry of its own whose id is the sharer's with
    // "+sub" added, such as "S1+sub".
    manager_->userSubstreamAvailable(id, on);
    advance(QvMeetingManager::kSubStreamDelay);
    advance(QvMeetingManager::kSubStreamDelay);
  }
  void setFocus(const std::string& id) { QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->setFocusUserId(id); }
  std::string focus() const { return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->focusUserId(); }

  // The leading :: picks the free helper of the same name. Without it the member would hide the
  // helper and the call would not compile.
  int toastsSaying(const std::string& text) const { return ::toastsSaying(*window(), text); }
  // Gives -1 for a participant without a tile, a value that matches neither the 2 of a speaker's
  // frame nor the 0 of no frame. A missing tile therefore fails the comparison instead of passing
  // as "no frame".
  static double talkingBorder(const std::shared_ptr<QvMUserModel>& user) {
    return user->focusCell() ? user->focusCell()->talkingCoverView()->borderWidth() : -1;
  }
  // Needs a tile: unlike talkingBorder() it dereferences focusCell() unchecked.
  static std::string tileMicImage(const std::shared_ptr<QvMUserModel>& user) {
    return qvim_chrome::imageNameOf(user->focusCell()->userInfoBtn_icon()).toStdString();
  }
  std::string speakingLabel() const { return root()->headerView()->voiceVolumeLabel()->text().toStdString(); }
  std::string micImage() const {
    return qvim_chrome::imageNameOf(root()->qvimFootMenu()->microphone()->iconImgView()).toStdString();
  }

  // Declaration order counts from here down. The scoped clock takes this clock and is in place
  // before the manager is created. Destruction runs the other way: window, manager, cloud,
  // devices, and the clock last.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_ = QvMeetingManager::createForTesting();
  std::shared_ptr<UsersWindowCtl> windowCtl_;
};

TEST_F(RootUsersTest, AJoinTakesTheServicesEarlierRecordBeforeTheAttendeeOrderIsBuilt) {
  join("A1", "Ann");
  // Bob's record came over the meeting socket before the RTC room told of him: he is the host.
  QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary()["B1"] =
      QvMeetingSocketModel_Attendee::fromJson({{"accountId", "B1"}, {"name", "Bob Service"}, {"role", 2}});
  FlowLogSince log;
  const auto bob = join("B1", "Bob RTC");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->name(), "Bob Service");
  EXPECT_TRUE(bob->isInitiator());
  ASSERT_TRUE(bob->sortHelper());
  const auto set = manager().userSet();
  // Three are the local user, Ann and Bob.
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.front(), bob) << "the merged host role decided the order";
  // The merge has to fall between the begin and end lines. Merged any later, Bob's host role would
  // come too late for the order that the join builds.
  EXPECT_TRUE(log.inOrder({QvMeetingRootViewCtl::kLogUserAddedBegin, QvMeetingRootViewCtl::kLogCachedAttendeeMerged,
                           QvMeetingRootViewCtl::kLogUserAddedEnd}));
  const auto ann = manager().userForId("A1");
  EXPECT_EQ(ann->name(), "Ann") << "no record, nothing merged";
}

TEST_F(RootUsersTest, AJoinedParticipantsJoinTimeIsTheHeadersMeetingTime) {
  advance(3s);
  advance(1s);
  // Must be above zero, or a join time left at its default of 0 could pass the comparison below.
  // The clock stands still between this reading and the join, so the two values can be compared
  // exactly.
  const int64_t now = root()->headerView()->returnTimeCount();
  ASSERT_GT(now, 0);
  const auto ann = join("A1", "Ann");
  EXPECT_EQ(ann->joinTime(), static_cast<double>(now));
}

TEST_F(RootUsersTest, TheFocusVideoOfAJoiningParticipant) {
  struct Row {
    const char* name;
    const char* roomFocus;    // the room's focus video before the join
    bool recordSaysFocus;     // the service's record marks the person as focus
    bool someoneShares;
    bool focusAfter;          // the participant's own mark
    const char* roomFocusAfter;
    bool toast;
    bool bigView;
  } rows[] = {
      {"the room's focus joins while nobody shares: big view", "F1", false, false, true, "F1", true, true},
      {"the room's focus joins while someone shares: toast only", "F1", false, true, true, "F1", true, false},
      {"the record marks the focus: the room learns it", "", true, false, true, "F1", true, true},
      {"another participant is the focus: nothing", "X9", false, false, false, "X9", false, false},
      {"no focus at all: nothing", "", false, false, false, "", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The framework has already run SetUp() once, so each row begins by undoing that or the
    // previous row's state.
    TearDown();
    SetUp();
    if (row.someoneShares) {
      join("S1", "Sue");
      share("S1", true);
    }
    // Set before Fay joins, since the join is what compares her id with the room's focus. In the
    // third row it stays empty and her record, stored under her account id, brings the mark
    // instead.
    setFocus(row.roomFocus);
    if (row.recordSaysFocus)
      QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary()["F1"] =
          QvMeetingSocketModel_Attendee::fromJson({{"accountId", "F1"}, {"name", "Fay"}, {"focusVideoStatus", true}});
    // Without the focus mark Zed's name stands before Fay's.
    const auto zed = join("Z1", "Zed");
    root()->calls.clear();
    const auto fay = join("F1", "Fay");
    EXPECT_EQ(fay->focusVideoStatus(), row.focusAfter);
    const auto set = manager().userSet();
    // Compares positions in the attendee order. Zed joins in every row, so the result is a real
    // comparison of two entries; in the rows without a focus mark he is expected ahead of Fay.
    const bool fayFirst = std::find(set.begin(), set.end(), fay) < std::find(set.begin(), set.end(), zed);
    EXPECT_EQ(fayFirst, row.focusAfter) << "the focus video stands before the others in the attendee order";
    EXPECT_EQ(focus(), row.roomFocusAfter);
    EXPECT_EQ(toastsSaying("\"Fay\"已被设为全员焦点视频"), row.toast ? 1 : 0);
    EXPECT_EQ(root()->count("bigView:F1:1"), row.bigView ? 1 : 0);
  }
}

TEST_F(RootUsersTest, CountsAfterAJoinAndAnAdmissionFromTheWaitingRoom) {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  for (const char* id : {"W1", "W2", "W3"})
    room.waitRoomAddAttendee(QvMeetingSocketModel_InWaitRoomAttendee::fromJson({{"accountId", id}}));
  // Created before the join, as the title is written while the join is handled.
  root()->attendeeWindow = QvIMRightWindow::create();
  join("A1", "Ann");
  EXPECT_EQ(root()->count("attendeeCount"), 1);
  EXPECT_FALSE(root()->called("waitRoomCountChange")) << "Ann was not waiting";
  // The local user counts as well: with Ann that makes 2, and after Wes is let in it makes 3.
  EXPECT_EQ(root()->attendeeWindow->title().toStdString(), "成员·2");

  root()->calls.clear();
  FlowLogSince log;
  join("W2", "Wes");
  EXPECT_FALSE(room.waitRoomHasAttendee("W2"));
  EXPECT_EQ(room.waitRoomCount(), 2);
  // Admitting W2 takes one from the three waiting and also one from the unread number, which
  // leaves 2 for both.
  EXPECT_EQ(room.waitRoomUnRead(), 2);
  EXPECT_EQ(root()->qvimFootMenu()->waitNoReadNum(), 2);
  EXPECT_EQ(root()->qvimFootMenu()->attendee()->model()->noReadNum(), 2) << "the attendee button shows the waiting";
  // The exact list pins the order too: the member count first, then the waiting room, then the
  // share menu's two updates with the new number 2.
  EXPECT_EQ(root()->calls, (std::vector<std::string>{"attendeeCount", "waitRoomCountChange", "shareMenuWait:2",
                                                     "shareMenuCount"}));
  // One redraw is expected although both the member count and the waiting number changed.
  EXPECT_EQ(testsupport::occurrences(log.text(), kFootMenuCountLine), 1u);
  EXPECT_EQ(root()->attendeeWindow->title().toStdString(), "成员·3");
}

TEST_F(RootUsersTest, ALeavingParticipantTakesTheFocusVideoAndItsRecordAlong) {
  struct Row {
    const char* name;
    const char* leaving;
    bool remoteShareShown;
    const char* roomFocusAfter;
    bool bigViewToMyself;
  } rows[] = {
      {"the focus leaves: the local user takes the big view", "F1", false, "", true},
      {"someone else leaves: the focus stays", "A1", false, "F1", false},
      // Mended: the share stays in the big view rather than giving way to the local camera.
      {"the focus leaves while a remote share is shown: the share keeps the big view", "F1", true, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    join("A1", "Ann");
    if (row.remoteShareShown) share("A1", true);
    setFocus("F1");
    join("F1", "Fay");
    // Stored after the join, so nothing is merged into the participant; the entry is there just to
    // see that leaving removes it.
    QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary()[row.leaving] =
        QvMeetingSocketModel_Attendee::fromJson({{"accountId", row.leaving}});
    root()->attendeeWindow = QvIMRightWindow::create();
    root()->calls.clear();
    FlowLogSince log;
    leave(row.leaving);
    EXPECT_EQ(focus(), row.roomFocusAfter);
    // The trailing 0 is isSet: the local user fills the empty place and is not marked as the focus
    // video.
    EXPECT_EQ(root()->count("bigView:me:0"), row.bigViewToMyself ? 1 : 0);
    const bool focusLeft = std::string(row.leaving) == "F1";
    EXPECT_EQ(testsupport::occurrences(log.text(), QvMeetingRootViewCtl::kLogRemovedIsFocus), focusLeft ? 1u : 0u);
    EXPECT_EQ(root()->count("chatLeft:" + std::string(row.leaving)), 1);
    EXPECT_EQ(root()->count("attendeeCount"), 1);
    EXPECT_EQ(root()->count("shareMenuCount"), 1);
    EXPECT_EQ(testsupport::occurrences(log.text(), kFootMenuCountLine), 1u);
    EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary().count(row.leaving), 0u);
    // Local user plus Ann and Fay, less the one who left, gives 2. In the last row Ann's share is
    // still listed as "A1+sub" but is not counted as a member.
    EXPECT_EQ(root()->attendeeWindow->title().toStdString(), "成员·2");
  }
}

TEST_F(RootUsersTest, AShareShownInTheBigViewStaysThereWhenTheFocusParticipantLeaves) {
  // Lets the base class really change the user list, so users().front(), the entry in the big
  // view, can be checked rather than just the recorded request.
  root()->recordBigView = false;
  join("A1", "Ann");
  share("A1", true);
  setFocus("F1");
  join("F1", "Fay");
  const auto shown = manager().users().front();
  ASSERT_EQ(shown->userId(), "A1+sub") << "the focus joined while a share was shown";
  leave("F1");
  EXPECT_EQ(focus(), "");
  EXPECT_EQ(manager().users().front(), shown);
}

TEST_F(RootUsersTest, ASwitchedOnDeviceMovesTheParticipantUpTheAttendeeList) {
  const auto ann = join("A1", "Ann");
  const auto bob = join("B1", "Bob");
  advance(5s);
  struct Row {
    const char* name;
    bool camera;  // else the microphone
    bool on;
    bool moved;
  } rows[] = {
      {"camera on", true, true, true},
      {"camera off", true, false, false},
      {"microphone on", false, true, true},
      {"microphone off", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set back for each row, so a value above 0 can come from this row's switch alone. The rows
    // share one participant and build on each other: each "off" row follows the "on" row of the
    // same device.
    ann->setDeviceOperationTime(0);
    root()->calls.clear();
    if (row.camera) {
      manager().userVideoAvailable("A1", row.on);
    } else {
      manager().userAudioAvailable("A1", row.on);
    }
    idle();
    EXPECT_EQ(ann->deviceOperationTime() > 0, row.moved);
    // The member count action is expected for switching off too, although the operation time then
    // stays 0.
    EXPECT_EQ(root()->count("attendeeCount"), 1);
  }
  (void)bob;
}

TEST_F(RootUsersTest, WhoSwitchedADeviceOnLastStandsFirstAmongEquals) {
  for (const bool camera : {true, false}) {
    SCOPED_TRACE(camera ? "camera" : "microphone");
    TearDown();
    SetUp();
    const auto ann = join("A1", "Ann");
    const auto bob = join("B1", "Bob");
    const auto switchOn = [&](const std::string& id) {
      if (camera) {
        manager().userVideoAvailable(id, true);
      } else {
        manager().userAudioAvailable(id, true);
      }
      idle();
    };
    advance(3s);
    switchOn("B1");
    advance(3s);
    switchOn("A1");
    // Bob switched on at 3 s and Ann at 6 s. Checking the times first shows whether a failure lies
    // in the stamps or in the sorting.
    ASSERT_GT(ann->deviceOperationTime(), bob->deviceOperationTime());
    const auto set = manager().userSet();
    EXPECT_LT(std::find(set.begin(), set.end(), ann), std::find(set.begin(), set.end(), bob));
  }
}

TEST_F(RootUsersTest, AMicrophoneChangeRedrawsTheShareTileToo) {
  join("S1", "Sam");
  share("S1", true);
  FlowLogSince log;
  manager().userAudioAvailable("S1", true);
  idle();
  // The event names S1, but the share is a separate entry with its own tile. The log line shows
  // that this second tile was given its model again.
  EXPECT_TRUE(log.has("focuscell S1+sub - setModel: 开始"));
}

TEST_F(RootUsersTest, MicrophoneLevelsRedrawTheTilesAndTheAttendeeList) {
  const auto ann = join("A1", "Ann");
  const auto bob = join("B1", "Bob");
  // Gives both participants their tiles, which the image checks below dereference.
  root()->reloadFocusView("test");
  idle();
  ASSERT_TRUE(ann->focusCell() && bob->focusCell());
  ann->setAudioAvailable(true);
  ann->setCurrentVolume(55);
  bob->setAudioAvailable(true);
  bob->setCurrentVolume(100);
  root()->calls.clear();
  root()->onRtcUserInputVolume({ann, bob});
  // Tile images follow the level in tens: 55 shows image 5 and 100 shows image 10. The local
  // microphone counts differently, as 55 there has index 6.
  EXPECT_EQ(tileMicImage(ann), "qvim_focus_micro_5");
  EXPECT_EQ(tileMicImage(bob), "qvim_focus_micro_10");
  EXPECT_EQ(root()->calls, std::vector<std::string>{"meters:A1,B1"});
}

TEST_F(RootUsersTest, ARemoteShareStartingAndEnding) {
  join("S1", "Sam");
  setFocus("S1");
  root()->calls.clear();
  FlowLogSince log;
  share("S1", true);
  EXPECT_EQ(toastsSaying("您正在观看\"Sam\"的屏幕"), 1);
  // A copy of the log up to here, so the counts below leave out what Tia's join and share add
  // later.
  const std::string started = log.text();
  EXPECT_EQ(testsupport::occurrences(started, QvMeetingRootViewCtl::kLogShareStarted), 1u);
  EXPECT_EQ(testsupport::occurrences(started, "reloadFocusStatu:S1+sub"), 1u) << "the sharer is the focus";
  EXPECT_EQ(root()->count("attendeeCount"), 1);
  join("T1", "Tia");
  share("T1", true);
  EXPECT_EQ(testsupport::occurrences(log.text(), "reloadFocusStatu:T1+sub"), 0u) << "Tia is not the focus";
  // Tia's share ends before the second log begins, so Sam's is the one remaining share when it
  // ends.
  share("T1", false);

  root()->calls.clear();
  FlowLogSince ended;
  share("S1", false);
  EXPECT_EQ(toastsSaying("\"Sam\"的共享已结束"), 1);
  // Sam is the room's focus but stands in the column when his share goes, so the handler logs the
  // end, finds a focus, sees that it is not in the big view and asks for the swap.
  EXPECT_TRUE(ended.inOrder({QvMeetingRootViewCtl::kLogShareEnded, QvMeetingRootViewCtl::kLogHasFocus,
                           QvMeetingRootViewCtl::kLogFocusNotInBigView}));
  EXPECT_EQ(root()->count("bigView:S1:1"), 1);
}

TEST_F(RootUsersTest, AfterAShareEndsTheFocusVideoReturnsToTheBigViewOnlyWhenNeeded) {
  struct Row {
    const char* name;
    const char* roomFocus;
    const char* focusLine;  // the log's verdict
    const char* bigView;    // or null
  } rows[] = {
      {"no focus video", "", QvMeetingRootViewCtl::kLogNoFocus, nullptr},
      {"a null text is no focus video", "(null)", QvMeetingRootViewCtl::kLogNoFocus, nullptr},
      {"the focus participant is already first", "me", QvMeetingRootViewCtl::kLogHasFocus, nullptr},
      {"the focus participant is not in the room", "Z9", QvMeetingRootViewCtl::kLogHasFocus, nullptr},
      {"the focus participant is in the column", "A1", QvMeetingRootViewCtl::kLogHasFocus, "bigView:A1:1"},
  };
  // Sam's share is what ends in each row; the rows differ in whom the room names as focus. For
  // "me" the local user is first again once the share is gone, so no swap is asked for, and "Z9"
  // matches nobody in the list.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    join("A1", "Ann");
    join("S1", "Sam");
    share("S1", true);
    setFocus(row.roomFocus);
    root()->calls.clear();
    FlowLogSince log;
    share("S1", false);
    EXPECT_EQ(testsupport::occurrences(log.text(), row.focusLine), 1u);
    if (row.bigView) {
      // Comparing the whole list shows that the swap comes before the member count action and that
      // nothing else is called.
      EXPECT_EQ(root()->calls, (std::vector<std::string>{row.bigView, "attendeeCount"}));
    } else {
      EXPECT_FALSE(root()->called("bigView:"));
    }
  }
}

TEST_F(RootUsersTest, TheOwnShareEnding) {
  struct Row {
    const char* name;
    int32_t reason;
    bool toolbarDismissing;
    bool exitRuns;
    bool windowClosedToast;
  } rows[] = {
      {"stopped by the user", 0, false, true, false},
      {"the shared window closed", QvMeetingRootViewCtl::kShareStoppedWindowClosed, false, true, true},
      {"the toolbar is already closing", QvMeetingRootViewCtl::kShareStoppedWindowClosed, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    join("A1", "Ann");
    setFocus("A1");
    root()->onRtcMyScreenShareStarted();
    EXPECT_TRUE(me()->substreamAvailable());
    EXPECT_TRUE(me()->isScreenSharing());
    // Set after the start and before the stop, as the stop handler is where the answer matters. A
    // closing toolbar suppresses the second exit, while the toast still depends on the reason
    // alone.
    root()->shareMenuDismissing = row.toolbarDismissing;
    root()->calls.clear();
    root()->onRtcMyScreenShareStopped(row.reason);
    idle();
    EXPECT_FALSE(me()->substreamAvailable());
    EXPECT_FALSE(me()->isScreenSharing());
    EXPECT_EQ(root()->count("shareMenuExit"), row.exitRuns ? 1 : 0);
    EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kOwnShareWindowClosedTip), row.windowClosedToast ? 1 : 0);
    EXPECT_EQ(root()->count("bigView:A1:1"), 1) << "the focus video comes back after the own share too";
  }
}

TEST_F(RootUsersTest, TheOwnSharePausedAndResumedSaySo) {
  root()->onRtcMyScreenSharePaused();
  idle();
  EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kOwnSharePausedTip), 1);
  root()->onRtcMyScreenShareResumed();
  idle();
  EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kOwnShareResumedTip), 1);
}

TEST_F(RootUsersTest, APauseOfTwoRemoteSharesMarksOnlyTheFirstInTheList) {
  join("S1", "Sam");
  join("T1", "Tia");
  share("S1", true);
  share("T1", true);
  // The newest share stands first.
  ASSERT_EQ(manager().users().front()->userId(), "T1+sub");
  FlowLogSince log;
  // The handler gets no user id, so it has to choose from the list itself: it takes the first
  // share, Tia's, and leaves Sam's untouched.
  root()->onRtcOtherScreenSharePaused();
  std::string text = log.text();
  EXPECT_EQ(testsupport::occurrences(text, "Tia的共享已暂停"), 1u);
  EXPECT_EQ(testsupport::occurrences(text, "Sam的共享已暂停"), 0u);
  const auto tia = manager().userForId("T1+sub"), sam = manager().userForId("S1+sub");
  ASSERT_TRUE(tia->focusCell() && sam->focusCell());
  EXPECT_TRUE(tia->focusCell()->sharePause());
  EXPECT_FALSE(sam->focusCell()->sharePause());
  // Resuming also goes to the first share. The list order has not changed since the pause, so the
  // tile that was marked is the one that is cleared.
  root()->onRtcOtherScreenShareResumed();
  text = log.text();
  EXPECT_EQ(testsupport::occurrences(text, "Tia的共享已恢复"), 1u);
  EXPECT_EQ(testsupport::occurrences(text, "Sam的共享已恢复"), 0u);
  EXPECT_FALSE(tia->focusCell()->sharePause());
}

TEST_F(RootUsersTest, TheSpeakingLabel) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  // Sixteen characters but 48 bytes in UTF-8. Staying whole shows that the limit counts characters
  // and not bytes.
  const std::string sixteenChinese = "一二三四五六七八九十一二三四五六";
  struct Row {
    const char* name;
    std::string speaker;
    bool audio;
    std::string label;
  } rows[] = {
      {"a 20-character name is cut to 16 and ...", twenty, true, "正在说话：ABCDEFGHIJKLMNOP..."},
      {"16 characters stay whole", sixteenChinese, true, "正在说话：" + sixteenChinese},
      {"17 characters are cut", sixteenChinese + "七", true, "正在说话：" + sixteenChinese + "..."},
      {"a short name", "Ann", true, "正在说话：Ann"},
      {"a muted participant is no speaker", "Ann", false, "正在说话："},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const auto user = join("A1", row.speaker);
    user->setAudioAvailable(row.audio);
    // Starts from the bare prefix, so the muted row can tell "left alone" from "written": its
    // expected label is this same text.
    root()->headerView()->voiceVolumeLabel()->setText(QString::fromUtf8(QvMeetingRootViewCtl::kSpeakingLabel));
    root()->onRtcUserVolume(user);
    EXPECT_EQ(speakingLabel(), row.label);
    // A muted participant must not become the current speaker, so the equality is expected to be
    // false in that row.
    EXPECT_EQ(root()->crtSpeaker() == user, row.audio);
  }
}

TEST_F(RootUsersTest, TheSpeakerMutingEmptiesTheLabelAndOnlyTheSpeaker) {
  const auto ann = join("A1", "Ann");
  const auto bob = join("B1", "Bob");
  // Both microphones go on first, because a level from a muted participant is ignored.
  manager().userAudioAvailable("A1", true);
  manager().userAudioAvailable("B1", true);
  idle();
  root()->onRtcUserVolume(ann);
  ASSERT_EQ(speakingLabel(), "正在说话：Ann");
  EXPECT_EQ(tileMicImage(ann), "qvim_icon_microphone");
  EXPECT_EQ(talkingBorder(ann), 2);
  root()->onRtcUserVolume(bob);
  EXPECT_EQ(speakingLabel(), "正在说话：Bob");
  EXPECT_EQ(talkingBorder(ann), 0) << "the green frame moves to the new speaker";
  EXPECT_EQ(talkingBorder(bob), 2);
  root()->onRtcUserVolume(ann);
  // The same speaker twice in a row: clearing the previous speaker's frame must not clear the new
  // one when both are the same person.
  root()->onRtcUserVolume(ann);
  EXPECT_EQ(talkingBorder(ann), 2) << "a speaker heard twice keeps the frame";
  EXPECT_EQ(talkingBorder(bob), 0);
  // Bob spoke earlier, but Ann is the current speaker by now, so his muting leaves the label
  // alone.
  manager().userAudioAvailable("B1", false);
  idle();
  EXPECT_EQ(speakingLabel(), "正在说话：Ann") << "Bob was not speaking";
  manager().userAudioAvailable("A1", false);
  idle();
  EXPECT_EQ(speakingLabel(), "正在说话：");
  EXPECT_EQ(tileMicImage(ann), "qvim_icon_microphone_nosound");
  EXPECT_EQ(talkingBorder(ann), 0);
  EXPECT_EQ(root()->crtSpeaker(), ann) << "the speaker is remembered until the next one";
  root()->onRtcUserVolume(bob);
  EXPECT_EQ(speakingLabel(), "正在说话：") << "a muted participant takes no label";
}

TEST_F(RootUsersTest, TheLocalLevelIndex) {
  struct Row {
    int64_t level;
    int64_t index;
  } rows[] = {{0, 1}, {9, 1}, {10, 2}, {55, 6}, {89, 9}, {90, 10}, {95, 10}, {100, 10}, {250, 10}, {-5, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    EXPECT_EQ(QvMeetingRootViewCtl::micVolumeIndex(row.level), row.index);
  }
  me()->setAudioAvailable(true);
  for (const auto& [level, image] : std::vector<std::pair<int64_t, std::string>>{
           {95, "qvim_footmenu_mic_10"}, {0, "qvim_footmenu_mic_1"}, {42, "qvim_footmenu_mic_5"}}) {
    SCOPED_TRACE(level);
    root()->calls.clear();
    root()->onRtcLocalMicVolume(level);
    EXPECT_EQ(micImage(), image);
    // The text after the last underscore is the index, so "qvim_footmenu_mic_10" expects
    // "shareMenuMic:10". The foot menu and the share menu must show the same step.
    EXPECT_EQ(root()->calls, std::vector<std::string>{"shareMenuMic:" + image.substr(image.rfind('_') + 1)});
  }
  // With the microphone off the meters stay.
  me()->setAudioAvailable(false);
  root()->calls.clear();
  root()->onRtcLocalMicVolume(95);
  // Image 5 is left from the last loop step, where level 42 gave 42 / 10 + 1 = 5. Level 95 would
  // have shown image 10.
  EXPECT_EQ(micImage(), "qvim_footmenu_mic_5");
  EXPECT_TRUE(root()->calls.empty());
}

TEST_F(RootUsersTest, TheLocalLevelIsLoggedOnceInTenSeconds) {
  me()->setAudioAvailable(true);
  // Counts by the fixed start of the line, whatever index follows it.
  const auto lines = [](const std::string& text) {
    return testsupport::occurrences(text, "[mac-rtc] rootctrl onRtcLocalMicVolume - ");
  };
  FlowLogSince log;
  root()->onRtcLocalMicVolume(95);
  advance(1s);
  root()->onRtcLocalMicVolume(0);
  EXPECT_EQ(lines(log.text()), 1u);
  // The logged number is the index, not the level: 95 is written as 10. The newline ends the
  // match, so a longer number starting with the same digits would not count.
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] rootctrl onRtcLocalMicVolume - 10\n"), 1u);
  advance(8s);
  root()->onRtcLocalMicVolume(30);
  EXPECT_EQ(lines(log.text()), 1u) << "9 s after the first";
  // Now 10 s after the first line (1 + 8 + 1), so the next level is logged, as index 4 for level
  // 30. The calls at 1 s and 9 s did not restart the interval.
  advance(1s);
  root()->onRtcLocalMicVolume(30);
  EXPECT_EQ(lines(log.text()), 2u);
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] rootctrl onRtcLocalMicVolume - 4\n"), 1u);
}

TEST_F(RootUsersTest, DeviceTestLevelsReachOnlyAnOpenSettingsWindow) {
  root()->onRtcTestMicVolume(37);
  root()->onRtcTestSpeakerVolume(80);
  EXPECT_TRUE(root()->settingsLevels.empty());
  // Levels that came while the window was closed are dropped, not kept: after opening, just the
  // two new ones are recorded. They arrive as raw values, 37 and not a step from 1 to 10.
  root()->settingsOpen = true;
  root()->onRtcTestMicVolume(37);
  root()->onRtcTestSpeakerVolume(100);
  EXPECT_EQ(root()->settingsLevels, (std::vector<std::string>{"mic:37", "speaker:100"}));
}

TEST_F(RootUsersTest, TheSpeakerLayoutHearsJoinsAndLeavesAndTheFocusVideoTakesItsBigView) {
  root()->recordBigView = false;
  join("A1", "Ann");
  join("B1", "Bob");
  QvMeetingFocusView* layout = root()->meetingFocusView();
  // Of three participants the local user has the big view, which leaves two rows.
  ASSERT_EQ(layout->tableView()->numberOfRows(), 2) << "the column holds the remote participants";
  setFocus("F1");
  const auto fay = join("F1", "Fay");
  EXPECT_EQ(manager().users().front(), fay) << "the focus video went into the big view";
  // Four participants with Fay in the big view: the local user has moved into the column beside
  // Ann and Bob.
  EXPECT_EQ(layout->tableView()->numberOfRows(), 3);
  leave("F1");
  EXPECT_EQ(focus(), "");
  EXPECT_EQ(manager().users().front(), me()) << "the local user takes the big view back";
  EXPECT_EQ(layout->tableView()->numberOfRows(), 2);
}

TEST_F(RootUsersTest, MovesOverTheBarsAndTheVideoKeepTheBarsShown) {
  join("A1", "Ann");
  root()->reloadFocusView("test");
  idle();
  // Sends the event straight to the widget, so the result doesn't depend on the real pointer. No
  // button is held, which makes it a plain hover.
  const auto moveOver = [](QWidget* widget) {
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
  };
  QvIMFootMenu* foot = root()->qvimFootMenu();
  struct Row {
    const char* name;
    QWidget* over;
  } rows[] = {
      {"a tile", manager().userForId("A1")->focusCell()},
      {"a foot-menu button", foot->microphone()},
      {"the header", root()->headerView()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.over, nullptr);
    // The previous row ended with the bars hidden, so a move over the layout brings them back
    // first.
    moveOver(root()->meetingFocusView());
    ASSERT_FALSE(foot->isHidden());
    advance(3s);
    moveOver(row.over);
    // Six seconds after the first move but three after the second. The bars are still there
    // because the move over this row's widget restarted the wait.
    advance(3s);
    EXPECT_FALSE(foot->isHidden()) << "the pointer moved 3 s ago";
    EXPECT_FALSE(root()->headerView()->isHidden());
    // Five seconds after the last move the bars are gone, so the hiding delay lies above 3 s and
    // at most at 5 s.
    advance(2s);
    EXPECT_TRUE(foot->isHidden()) << "the pointer rested";
  }
}

TEST_F(RootUsersTest, AResizeLaysTheTilesOutAgainOnlyInTheSpeakerLayout) {
  join("A1", "Ann");
  struct Row {
    const char* name;
    uint64_t videoType;
    bool hidden;
    size_t layouts;
  } rows[] = {
      {"the speaker layout", QvMeetingRootViewCtl::kVideoTypeFocus, false, 1},
      {"another layout", QvMeetingRootViewCtl::kVideoTypeFocus + 1, false, 0},
      {"the focus view hidden", QvMeetingRootViewCtl::kVideoTypeFocus, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one window, so each sets both the layout type and the visibility and takes
    // nothing over from the row before.
    root()->setVideoType(row.videoType);
    root()->meetingFocusView()->setHidden(row.hidden);
    FlowLogSince log;
    root()->windowFrameResizeActionWithFrameSize(QSizeF(900, 600));
    EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc][mac-ui] focusview - updateSubviewsLayout 开始"),
              row.layouts);
  }
}

TEST_F(RootUsersTest, DoubleClicksOnTheTilesReachTheController) {
  const auto ann = join("A1", "Ann");
  root()->reloadFocusView("test");
  idle();
  ASSERT_TRUE(me()->focusCell() && ann->focusCell());
  // Moved away from the speaker layout's value, so the check below shows that the double click
  // itself set it.
  root()->setVideoType(0);
  root()->calls.clear();
  FlowLogSince log;
  ann->focusCell()->doubleClickGestureRecognizerClicked();
  const std::string pin = "tileCommand:" + std::to_string(QvDownTitleModel::kPinVideo) + ":A1";
  EXPECT_EQ(root()->calls, std::vector<std::string>{pin}) << "a small tile asks for the pin";
  EXPECT_EQ(root()->videoType(), static_cast<uint64_t>(QvMeetingFocusView::kVideoType));
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] 视频窗口 [A1->固定视频窗口]"), 1u);

  // False beforehand, so the true value after the second double click can be put down to that
  // click. Ann's click on a small tile has not touched it.
  EXPECT_FALSE(root()->omitFullScreenAction());
  // The local user has the big view here, so the same gesture leads to full screen instead of a
  // pin.
  me()->focusCell()->doubleClickGestureRecognizerClicked();
  EXPECT_EQ(testsupport::occurrences(log.text(), QvMeetingRootViewCtl::kLogTileEntersFullScreen), 1u)
      << "the big tile asks for full screen";
  EXPECT_TRUE(root()->omitFullScreenAction()) << "the guarded switch ran";
}

TEST_F(RootUsersTest, ARemoteShareEntersFullScreenOnlyWhenTheUserAskedForIt) {
  for (const bool needFull : {false, true}) {
    SCOPED_TRACE(needFull);
    TearDown();
    SetUp();
    // Set after SetUp() and before the share starts, as the share's arrival is when the setting
    // decides about full screen.
    WdSDKCommonTool::setScreenShareNeedFull(needFull);
    join("S1", "Sam");
    share("S1", true);
    EXPECT_EQ(root()->omitFullScreenAction(), needFull);
  }
  // The setting is static and outlives the fixture, so it is put back for the tests that run
  // later.
  WdSDKCommonTool::setScreenShareNeedFull(false);
}

}  // namespace
}  // namespace root_users_test
