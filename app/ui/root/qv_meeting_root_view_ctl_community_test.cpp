// The meeting window's right-hand column seen from the foot menu: the
// window widening and narrowing with it, its tabs, the tabs' own windows in
// full screen and while sharing, combining them back, and the counts the
// buttons clear.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_attendee_view_controller.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_community_top_button.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace root_community_test {
namespace {

namespace dispatch = platform::dispatch;
using nlohmann::json;
using testsupport::FlowLogSince;

constexpr uint64_t kSubtitles = QvIMRightCommunityViewController::kTypeSubtitle;
constexpr uint64_t kAttendees = QvIMRightCommunityViewController::kTypeAttendee;
constexpr uint64_t kChat = QvIMRightCommunityViewController::kTypeChat;

// The root controller over a test's own RTC bridge and screen width, with
// neither host link nor room entry.
class CommunityRoot final : public QvMeetingRootViewCtl {
 public:
  // The test's manager is put in during construction, so the root already has it when the window
  // controller first uses it.
  explicit CommunityRoot(QvMeetingManager* manager) { setMeetingManagerForTesting(manager); }
  // Public and changeable, so a row can pick its screen after SetUp has already built the window.
  double screenWidth = 1920;

 protected:
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
  double mainScreenWidth() const override { return screenWidth; }
};

// Makes the window controller build a CommunityRoot, which is what lets the fixture downcast its
// root view controller.
class CommunityWindowCtl final : public QvMeetingWindowCtl {
 public:
  explicit CommunityWindowCtl(QvMeetingManager* manager) : manager_(manager) {}

 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override {
    return std::make_shared<CommunityRoot>(manager_);
  }

 private:
  // Not owned. The fixture declares its manager before the window controller, so the manager is
  // destroyed after it.
  QvMeetingManager* manager_;
};

// Public: the tables' rows act on the fixture.
class RootCommunityTest : public ::testing::Test {
 public:
  // Table tests call TearDown and SetUp again for each row, so this has to work repeatedly within
  // one test and start from reset state each time.
  void SetUp() override {
    roottest::resetMeetingState();
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(std::make_shared<QvMeetingSocketModel_MeetingInfo>());
    manager_->setRtcCloud(&cloud_);
    // The local user is filled in before the user set is reset for room entry. It counts as a
    // participant, which is why the titles below are one higher than the number of users added.
    manager_->myself()->setUserId("me");
    manager_->myself()->setAccountId("me");
    manager_->myself()->setName("Me");
    manager_->resetUsersForRoomEntry();
    windowCtl_ = std::make_shared<CommunityWindowCtl>(manager_.get());
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    ASSERT_NE(root(), nullptr);
    const auto self = std::static_pointer_cast<QvMeetingRootViewCtl>(root()->shared_from_this());
    manager_->setUserStateDelegate(self);
    manager_->setMeetingStateDelegate(self);
    // The header and foot menu are set up by hand because the tests press the foot menu's buttons
    // and read its counts.
    root()->setupHeaderView();
    root()->setupFootMenu();
    idle();
  }

  // The order matters: the shared config and the fixture let go of the window controller first,
  // then the queue is drained so that windows waiting there are freed, and the shared state is
  // reset last.
  void TearDown() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    idle();
    // Qt's processEvents doesn't deliver deferred deletes, so widgets passed to deleteLater are
    // flushed here and don't linger into the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The sharing test switches this shared flag on and relies on this reset to switch it off.
    QvMeetingScreenShareState::resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  CommunityRoot* root() const {
    // Null once the window controller is gone. The cast holds because makeRootViewCtl above
    // creates a CommunityRoot.
    return windowCtl_ ? static_cast<CommunityRoot*>(windowCtl_->rootViewCtl()) : nullptr;
  }
  std::shared_ptr<platform::ui::Window> mainWindow() const { return root()->mainWindow(); }
  std::shared_ptr<QvIMRightCommunityViewController> panel() const { return root()->attendeeListVc(); }
  bool columnOpen() const { return !root()->attendeeVcItem()->isCollapsed(); }
  double width() const { return mainWindow()->frame().width(); }
  QvIMFootMenu* foot() const { return root()->qvimFootMenu(); }

  // Handles pending Qt events, then drains the main queue. Released tab windows are freed only by
  // the second step, so checks on their lifetime need this call first.
  void idle() {
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
  }
  void setWidth(double width) {
    QRectF frame = mainWindow()->frame();
    frame.setWidth(width);
    mainWindow()->setFrame(frame);
    idle();
  }
  void enterFullScreen() {
    mainWindow()->toggleFullScreen();
    // Full screen may not take effect at once, so this polls until both the app's own flag and the
    // window's mode agree. The idle call inside the poll lets the change go through. A failed
    // ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(testsupport::waitUntil([&] {
      idle();
      return WdSDKCommonTool::meetRootWindowIsFull() &&
             QvMeetingRootViewCtl::isWindowInFullScreenMode(mainWindow().get());
    }));
  }
  // The tabs in the bar, left to right.
  std::vector<uint64_t> tabs() const {
    std::vector<uint64_t> types;
    for (const QvIMCommunityTopButton* button : panel()->collectionArray()) types.push_back(button->type());
    return types;
  }
  void addParticipant(const std::string& id) {
    // The id doubles as the name. The idle call afterwards lets queued participant events reach
    // the panel before the test looks.
    manager_->addUser(id, json{{"userName", id}, {"clientType", "11"}}.dump());
    idle();
  }

  // Declared before the manager, which is given its address, so that it is destroyed after the
  // manager.
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_ = QvMeetingManager::createForTesting();
  std::shared_ptr<CommunityWindowCtl> windowCtl_;
};

TEST_F(RootCommunityTest, TheWindowCtlHoldsTheOnePanelInItsCollapsedColumn) {
  const auto split = root()->splitVc();
  ASSERT_TRUE(split);
  ASSERT_EQ(split->splitViewItems().size(), 2u);
  // The second split item is the right-hand column; it must hold the same panel that
  // attendeeListVc returns, not another instance.
  EXPECT_EQ(split->splitViewItems()[1]->viewController(), panel());
  EXPECT_EQ(root()->attendeeListVc(), panel()) << "made once";
  EXPECT_FALSE(columnOpen());
  // Compared as the delegate base, since with several base classes the same object can have
  // different addresses.
  EXPECT_EQ(panel()->communityDelegate().get(), static_cast<RightCommunityDelegate*>(root()));
}

TEST_F(RootCommunityTest, TheAttendeeButtonOpensTheColumnAndWidensTheWindowAsTheScreenAllows) {
  struct Row {
    const char* name;
    double screen;
    double before;
    double after;
  };
  // A window 1000 wide leaves 920 on a 1920 screen, enough for the 360 column, so it ends at 1360.
  // On a 1200 screen only 200 is left and the window stops at 1300, wider than the pretended
  // screen. At 1350 on 1400 only 50 is left, and since the window is past 1300 already it keeps
  // its width.
  const Row rows[] = {
      {"room beside the window: 360 more", 1920, 1000, 1360},
      {"too little room, window under 1300: up to 1300", 1200, 1000, 1300},
      {"too little room, window over 1300: as it is", 1400, 1350, 1350},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Restarts the fixture, so no row inherits the width, tabs or column of the one before. The
    // framework's own SetUp and TearDown still frame the whole loop.
    TearDown();
    SetUp();
    root()->screenWidth = row.screen;
    setWidth(row.before);
    const QRectF before = mainWindow()->frame();
    // Created right before the press, so an older log line can't satisfy the check below.
    FlowLogSince log;
    root()->qvimFootMenuDidPressAttendee();
    idle();
    EXPECT_TRUE(columnOpen());
    EXPECT_EQ(width(), row.after);
    // The origin stays (within the offscreen platform's frame margin).
    EXPECT_NEAR(mainWindow()->frame().x(), before.x(), 2);
    EXPECT_EQ(mainWindow()->frame().y(), before.y());
    EXPECT_EQ(tabs(), std::vector<uint64_t>{kAttendees});
    EXPECT_EQ(panel()->topIndex(), kAttendees);
    EXPECT_TRUE(root()->checkAttendeeIsOpen());
    EXPECT_TRUE(log.has("[mac-rtc] 右侧社区点击 :1 （0:字幕 1:成员列表 2:聊天）"));
  }
}

TEST_F(RootCommunityTest, PressingTheSelectedTabsButtonClosesItAndTheLastTabTakesTheColumnWithIt) {
  setWidth(1000);
  root()->qvimFootMenuDidPressChat();
  // Attendees is pressed second yet stands left of chat, so the bar's order isn't the order of
  // pressing.
  root()->qvimFootMenuDidPressAttendee();
  idle();
  ASSERT_EQ(tabs(), (std::vector<uint64_t>{kAttendees, kChat})) << "attendees added beside chat";
  EXPECT_EQ(panel()->topIndex(), kAttendees);
  // Only opening the column widens the window: 1000 + 360 = 1360, and the second tab adds nothing.
  ASSERT_EQ(width(), 1360);

  root()->qvimFootMenuDidPressChat();
  idle();
  EXPECT_EQ(panel()->topIndex(), kChat) << "chat was not the selected tab: selected, nothing closed";
  EXPECT_EQ(tabs(), (std::vector<uint64_t>{kAttendees, kChat}));

  root()->qvimFootMenuDidPressChat();
  idle();
  EXPECT_EQ(tabs(), std::vector<uint64_t>{kAttendees}) << "the selected tab closes";
  EXPECT_EQ(panel()->topIndex(), kAttendees);
  EXPECT_TRUE(columnOpen());
  EXPECT_EQ(width(), 1360);
  EXPECT_FALSE(root()->checkChatIsOpen());

  // Attendees became the selected tab when chat closed, so this single press closes it.
  root()->qvimFootMenuDidPressAttendee();
  idle();
  EXPECT_TRUE(tabs().empty());
  EXPECT_FALSE(columnOpen()) << "the only tab closed the column";
  EXPECT_EQ(width(), 1000) << "narrowed by the column's width";
  EXPECT_FALSE(root()->checkAttendeeIsOpen());

  // Hiding the column again changes no width.
  root()->qvInMeetingCtrlHideRightCtrl();
  idle();
  EXPECT_EQ(width(), 1000);
}

TEST_F(RootCommunityTest, InFullScreenTheButtonsOpenTheTabsOwnWindowAndASecondPressClosesIt) {
  struct Row {
    const char* name;
    uint64_t type;
    bool inColumnBefore;
    const char* title;
  };
  // The attendee title shows 2 for the local user and u2. Rows with a tab in the column beforehand
  // check that the tab is taken out of the bar when its window opens.
  const Row rows[] = {
      {"chat, never opened", kChat, false, "聊天"},
      {"chat, its tab in the column before full screen", kChat, true, "聊天"},
      {"attendees", kAttendees, true, "成员·2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    addParticipant("u2");
    auto press = [&] {
      if (row.type == kChat) {
        root()->qvimFootMenuDidPressChat();
      } else {
        root()->qvimFootMenuDidPressAttendee();
      }
      idle();
    };
    // Opened before full screen, so the collapse leaves a tab behind in the bar for the next press
    // to deal with.
    if (row.inColumnBefore) {
      press();
      ASSERT_TRUE(columnOpen());
    }
    enterFullScreen();
    EXPECT_FALSE(columnOpen()) << "full screen collapses the column";

    press();
    auto window = row.type == kChat ? root()->chatVcWindow() : root()->attendeeVcWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title().toStdString(), row.title);
    const QRectF screen = platform::ui::mainScreenFrame();
    // Centred across the screen, with the y value 350 above the middle: a screen 800 by 800 at the
    // origin would give x 220 and y 50.
    EXPECT_EQ(window->frame(), QRectF(screen.x() + (screen.width() - 360) / 2, screen.height() / 2 - 350, 360, 540));
    EXPECT_EQ(window->minSize(), QSizeF(360, 480));
    EXPECT_FALSE(columnOpen());
    EXPECT_TRUE(tabs().empty()) << "the tab lives in its window, not in the column";
    EXPECT_TRUE(row.type == kChat ? root()->checkChatIsOpen() : root()->checkAttendeeIsOpen());
    const auto page = row.type == kChat ? std::static_pointer_cast<platform::ui::ViewController>(panel()->chatCtrl())
                                        : std::static_pointer_cast<platform::ui::ViewController>(panel()->attendeeCtrl());
    EXPECT_EQ(window->contentViewController(), page);
    // Asks about visibility relative to the tab's window, so it fails if the page's view was left
    // hidden when it moved over.
    EXPECT_TRUE(page->view()->isVisibleTo(window->widget()));

    const std::weak_ptr<QvIMRightWindow> weakWindow = window;
    // The test gives up its own reference, so that only the controller and then the queued block
    // can keep the window alive.
    window.reset();
    press();
    EXPECT_FALSE(row.type == kChat ? root()->chatVcWindow() : root()->attendeeVcWindow());
    // The window may already be freed at this point or merely hidden; both pass. The check after
    // the next idle call demands that it is gone.
    EXPECT_FALSE(weakWindow.lock() && weakWindow.lock()->isVisible());
    idle();
    EXPECT_FALSE(weakWindow.lock()) << "released";
    EXPECT_FALSE(row.type == kChat ? root()->checkChatIsOpen() : root()->checkAttendeeIsOpen());
    EXPECT_FALSE(columnOpen());
  }
}

TEST_F(RootCommunityTest, SwitchingSubtitlesOnBringsUpTheTranscriptAndSwitchingOffLeavesIt) {
  struct Row {
    const char* name;
    bool fullScreen;
  };
  const Row rows[] = {{"in the column", false}, {"in full screen: its own window", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->setAttendeeSubtitlesStatus(true);
    // With the status off, the press below counts as switching on.
    QvIMSubtitleManager::shared().setSubtitleStatus(false);
    if (row.fullScreen) enterFullScreen();

    root()->qvimFootMenuDidPressSubtitle();
    idle();
    EXPECT_TRUE(root()->checkSubtitleIsOpen());
    if (row.fullScreen) {
      ASSERT_TRUE(root()->subtitleVcWindow());
      EXPECT_EQ(root()->subtitleVcWindow()->title().toStdString(), "字幕");
      EXPECT_FALSE(columnOpen());
    } else {
      EXPECT_TRUE(columnOpen());
      EXPECT_EQ(tabs(), std::vector<uint64_t>{kSubtitles});
      EXPECT_EQ(panel()->topIndex(), kSubtitles);
    }

    // The service's answer switched them on; the next press switches off
    // and the transcript stays for reading.
    QvIMSubtitleManager::shared().setSubtitleStatus(true);
    root()->qvimFootMenuDidPressSubtitle();
    idle();
    EXPECT_TRUE(root()->checkSubtitleIsOpen());
    // The subtitle manager is shared and TearDown doesn't reset it, so the row switches it back
    // off.
    QvIMSubtitleManager::shared().setSubtitleStatus(false);
  }
}

TEST_F(RootCommunityTest, WhileSharingTheChatButtonOpensItsWindowAndCombiningOnlyClosesIt) {
  struct Row {
    const char* name;
    bool chatInColumnBefore;
  };
  for (const Row& row : {Row{"column collapsed", false}, Row{"chat open in the column when the share began", true}}) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    setWidth(1000);
    if (row.chatInColumnBefore) {
      root()->qvimFootMenuDidPressChat();
      idle();
      ASSERT_TRUE(columnOpen());
    }
    // Read after the column has opened: 1360 in the second row, which must fall to 1000, and 1000
    // in the first, which must stay.
    const double before = width();
    // Set after the column was opened, because the same press during a share would have gone to a
    // window.
    QvMeetingScreenShareState::setAmiScreenSharing(true);
    root()->qvimFootMenuDidPressChat();
    idle();
    const auto window = root()->chatVcWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(columnOpen());
    EXPECT_TRUE(tabs().empty()) << "the chat tab moved into its window";
    EXPECT_EQ(width(), row.chatInColumnBefore ? before - 360 : before) << "the column's width given back";
    // Runs the window's combine block. The reference held above keeps the window alive after its
    // slot is emptied, so its visibility can still be read.
    window->clickSetAction();
    idle();
    EXPECT_FALSE(root()->chatVcWindow());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(columnOpen()) << "the meeting window is hidden for the share";
    EXPECT_TRUE(tabs().empty());
  }
}

TEST_F(RootCommunityTest, CombiningPutsTheTabBackIntoTheColumnLeavingFullScreenFirst) {
  struct Row {
    const char* name;
    bool fullScreen;
  };
  for (const Row& row : {Row{"in a window", false}, Row{"in full screen", true}}) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    setWidth(1000);
    if (row.fullScreen) enterFullScreen();
    // The page may be null because the handler looks only at the type.
    root()->qvInMeetingCtrlSingleWith(nullptr, kChat);
    idle();
    const auto window = root()->chatVcWindow();
    ASSERT_TRUE(window);
    window->clickSetAction();
    idle();
    EXPECT_FALSE(root()->chatVcWindow());
    EXPECT_FALSE(window->isVisible());
    if (row.fullScreen) {
      // Leaving full screen may or may not be finished by now. If it isn't, the remembered tab
      // must still be pending.
      EXPECT_TRUE(root()->needReselect() || !WdSDKCommonTool::meetRootWindowIsFull());
      ASSERT_TRUE(testsupport::waitUntil([&] {
        idle();
        return !WdSDKCommonTool::meetRootWindowIsFull() && columnOpen();
      })) << "full screen left, then the tab opened in the column";
      // The remembered choice has been used up once the tab is back in the column.
      EXPECT_FALSE(root()->needReselect());
    }
    EXPECT_TRUE(columnOpen());
    EXPECT_EQ(tabs(), std::vector<uint64_t>{kChat});
    EXPECT_EQ(panel()->topIndex(), kChat);
    EXPECT_TRUE(root()->checkChatIsOpen());
  }
}

TEST_F(RootCommunityTest, ATabsMenuPopOutMovesItsPageIntoAWindowTitledByTheRoomsCount) {
  addParticipant("u2");
  addParticipant("u3");
  setWidth(1000);
  root()->qvimFootMenuDidPressAttendee();
  idle();
  ASSERT_EQ(width(), 1360);
  FlowLogSince log;
  // Goes in through the panel, so the log line and the window together show that the panel's
  // delegate call reaches the root controller.
  panel()->singlePopAction(kAttendees, true);
  idle();
  EXPECT_TRUE(log.has("[mac-rtc] 右侧社区 独立弹出 :1 （0:字幕 1:成员列表 2:聊天）"));
  const auto window = root()->attendeeVcWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title().toStdString(), "成员·3");
  EXPECT_FALSE(columnOpen()) << "its last tab left the column";
  // The attendee tab was the only one, so the column goes with it: 1360 - 360 = 1000.
  EXPECT_EQ(width(), 1000);
  EXPECT_TRUE(root()->checkAttendeeIsOpen());

  // The title follows the room.
  addParticipant("u4");
  EXPECT_EQ(window->title().toStdString(), "成员·4");

  // The window's own close releases it; the list is no longer open anywhere.
  window->clickCloseAction();
  idle();
  EXPECT_FALSE(root()->attendeeVcWindow());
  EXPECT_FALSE(root()->checkAttendeeIsOpen());
}

TEST_F(RootCommunityTest, TheChatButtonAndAChatPopOutClearTheUnreadCountTheWaitingPartClearsTheWaitingOnes) {
  ASSERT_TRUE(foot());
  struct Row {
    const char* name;
    // The fixture is passed in as an argument, so the actions need no capture and work on whatever
    // SetUp built last.
    std::function<void(RootCommunityTest&)> act;
  };
  const Row rows[] = {
      {"the chat button opening the chat", [](RootCommunityTest& t) { t.root()->qvimFootMenuDidPressChat(); }},
      {"the chat button closing it",
       [](RootCommunityTest& t) {
         t.root()->qvimFootMenuDidPressChat();
         // The first press has already cleared the count, so it is raised again to prove that the
         // closing press clears it too.
         t.foot()->setNoReadNum(7);
         t.root()->qvimFootMenuDidPressChat();
         ASSERT_FALSE(t.columnOpen());
       }},
      {"the chat popped out", [](RootCommunityTest& t) { t.root()->qvInMeetingCtrlSingleWith(nullptr, kChat); }},
      {"the chat tab selected in the column",
       [](RootCommunityTest& t) {
         t.root()->qvimFootMenuDidPressChat();
         t.root()->qvimFootMenuDidPressAttendee();
         t.foot()->setNoReadNum(7);
         // Selects the chat from the panel's side without the foot menu, so the count can only be
         // cleared through the callback given to the panel.
         t.panel()->dealWithTapIndex(kChat);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // Starts from a count other than zero; otherwise the check for 0 would pass without anything
    // being cleared.
    foot()->setNoReadNum(7);
    row.act(*this);
    idle();
    EXPECT_EQ(foot()->noReadNum(), 0);
  }

  // Uses the fixture left by the last row. The waiting room callback is called directly, and 4
  // must drop to 0.
  foot()->setWaitNoReadNum(4);
  panel()->waitRoomVisiableCallback()();
  EXPECT_EQ(foot()->waitNoReadNum(), 0);
}

TEST_F(RootCommunityTest, OpenTestsAnswerForTheColumnAndTheWindows) {
  EXPECT_FALSE(root()->checkSubtitleIsOpen());
  EXPECT_FALSE(root()->checkAttendeeIsOpen());
  EXPECT_FALSE(root()->checkChatIsOpen());
  root()->toggleCommunityViewWithTopIndex(kSubtitles);
  // The column is already open on subtitles, so this adds attendees and selects it. Subtitles must
  // still count as open although its tab is no longer the selected one.
  root()->toggleCommunityViewWithTopIndex(kAttendees);
  idle();
  EXPECT_TRUE(root()->checkSubtitleIsOpen());
  EXPECT_TRUE(root()->checkAttendeeIsOpen());
  EXPECT_FALSE(root()->checkChatIsOpen());
  // Collapsed with its tabs still in the bar: not open.
  root()->attendeeVcItem()->setCollapsed(true);
  EXPECT_FALSE(root()->checkSubtitleIsOpen());
  EXPECT_FALSE(root()->checkAttendeeIsOpen());
  // A window counts, column or not.
  root()->showSubtitleInWindow();
  EXPECT_TRUE(root()->checkSubtitleIsOpen());
  root()->showAttendeeListInWindow();
  EXPECT_TRUE(root()->checkAttendeeIsOpen());
  root()->showChatInWindow();
  EXPECT_TRUE(root()->checkChatIsOpen());
}

TEST_F(RootCommunityTest, LeavingClosesAndReleasesEveryTabWindow) {
  root()->showSubtitleInWindow();
  root()->showAttendeeListInWindow();
  root()->showChatInWindow();
  idle();
  // Weak pointers, so that the list itself doesn't keep the windows alive and spoil the last
  // check.
  const std::vector<std::weak_ptr<QvIMRightWindow>> windows{root()->subtitleVcWindow(), root()->attendeeVcWindow(),
                                                           root()->chatVcWindow()};
  for (const auto& window : windows) ASSERT_TRUE(window.lock() && window.lock()->isVisible());
  root()->cleanSubModule();
  // The slots must be empty before anything queued has run; the windows themselves are expected to
  // be gone only after the idle call.
  EXPECT_FALSE(root()->subtitleVcWindow() || root()->attendeeVcWindow() || root()->chatVcWindow());
  idle();
  for (const auto& window : windows) EXPECT_FALSE(window.lock());
}

TEST_F(RootCommunityTest, ParticipantsComingAndGoingReachThePanel) {
  root()->qvimFootMenuDidPressAttendee();
  idle();
  const std::string begins = "[mac-rtc] 右侧社区 - ";
  FlowLogSince joined;
  addParticipant("u2");
  EXPECT_TRUE(joined.has(begins + "attendeeCountChangeAction 开始"));
  // A second log capture, so the line from u2 joining can't stand in for the one expected when u2
  // leaves.
  FlowLogSince left;
  manager_->removeUser("u2");
  idle();
  EXPECT_TRUE(left.has(begins + "attendeeCountChangeAction 开始"));
}

}  // namespace
}  // namespace root_community_test
