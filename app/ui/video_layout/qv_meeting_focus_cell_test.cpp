#include "app/ui/video_layout/qv_meeting_focus_cell.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/video_layout/qv_custom_popover.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv_meeting_focus_cell_test {
namespace {

namespace dispatch = platform::dispatch;
constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;

// Compares images by name rather than by pixels. The std::string lets gtest print a readable
// difference against the literals in the tables.
std::string shownImage(const QWidget* view) { return qvim_chrome::imageNameOf(view).toStdString(); }

// What Qt shows for a tooltip text.
QString shownTooltip(const QString& tip) {
  // Qt renders a tooltip that looks like markup as rich text. A raw <b>x</b> would come out of
  // this as x, while an escaped one comes out as <b>x</b>, so the result tells whether the tile
  // escaped the name.
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// Tiles hold their delegate weakly, so a test must keep its shared_ptr for as long as it expects
// calls. Rows are kept alive here and can be read after the menu has closed; users are bare
// pointers meant for comparing identity.
class RecordingCellDelegate final : public QvMeetingFocusCellDelegate {
 public:
  void qvmFocusCellDidCommandFullScreen() override { ++fullScreens; }
  void qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row, QvMUserModel* user) override {
    rows.push_back(row);
    users.push_back(user);
  }
  int fullScreens = 0;
  std::vector<std::shared_ptr<QvDownTitleModel>> rows;
  std::vector<QvMUserModel*> users;
};

// Stands in for the meeting window so that a test can switch its window state to full screen. The
// cast is needed because window() is const yet hands out a mutable widget, and the widget is a
// plain member.
class MeetingWindow final : public QvWindowController {
 public:
  MeetingWindow() { window_.resize(940, 680); }
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

// Tiles of the process-wide participant list, on the manual clock, with the
// pointer parked away from every tile.
class FocusCellTest : public testing::Test {
 public:
  // Runs with the manual clock already installed, since the clock members are built with the
  // fixture object. Role and list are reset here as well as in TearDown, so a test does not depend
  // on which one ran before it.
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    // The local participant lives as long as the process, so its account id is filled in by the
    // first test and kept by the later ones.
    if (manager().myself()->accountId().empty()) manager().myself()->setAccountId("local");
    static auto* cloud = [] {
      auto* stand_in = new testsupport::RecordingRtcCloud;
      stand_in->setDeviceManager(new testsupport::RecordingDeviceManager);
      manager().initRtc(stand_in);
      return stand_in;
    }();
    (void)cloud;
    manager().resetUsersForRoomEntry();
    manager().myself()->setRole(kAttendee);
    // Refreshing a shown tile takes the real pointer position into account when it shows or hides
    // the menu container. A cursor that happened to rest over a tile would otherwise change
    // results.
    QCursor::setPos(-5000, -5000);
  }
  void TearDown() override {
    // The local participant is shared by the whole process, so a role, volume or sharing flag left
    // on it would reach the next test. A flag that a new test sets on this user needs its reset
    // here too.
    for (QvMUserModel* user : {manager().myself().get()}) {
      user->setRole(0);
      user->setAudioAvailable(false);
      user->setVideoAvailable(false);
      user->setCurrentVolume(0);
      user->setIsShowing(false);
      user->setIsScreenSharing(false);
      user->setFocusVideoStatus(false);
    }
    // The local participant has a tile only if some test built one, hence the null check. An open
    // menu is closed first, then the delegate and the size modes go back to their defaults,
    // because this tile can be reused by a later test.
    if (QvMeetingFocusCell* cell = manager().myself()->focusCell()) {
      if (auto popover = cell->customPopover()) popover->close();
      cell->setCellDelegate({});
      cell->setDisplayedAsFocusView(false);
      cell->setUserViewFullMode(false);
    }
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    manager().resetUsersForRoomEntry();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    // Work queued by the resets above runs now, while the fixture's manual clock is still in
    // place, and posted Qt events follow. Left pending, they would run inside some later test.
    dispatch::runMainQueueUntilIdle();
    QCoreApplication::sendPostedEvents();
  }

  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  // The queue is drained before the lookup so that an addition made through it is already in the
  // list. The role is set directly on the user afterwards. The result is null if the user did not
  // get into the list, and tileOf does not check for that.
  static std::shared_ptr<QvMUserModel> remote(const std::string& id, uint64_t role = kAttendee) {
    manager().addUser(id, "{}");
    dispatch::runMainQueueUntilIdle();
    auto user = manager().userForId(id);
    if (user) user->setRole(role);
    return user;
  }
  // setupCell provides the tile and refreshUi then fills it from the user and the room, so
  // whatever a test wants shown must be set before this call or followed by another refresh. The
  // model owns the tile: calls such as tileOf(remote("t2")) drop their own reference and count on
  // the manager's list to keep the user, and with it the returned pointer, alive.
  static QvMeetingFocusCell* tileOf(const std::shared_ptr<QvMUserModel>& user) {
    user->setupCell();
    user->refreshUi();
    return user->focusCell();
  }
  // Replaces the whole info object, so room("") clears the focus participant and also puts the
  // chat range back to 0. Tests refresh the tile or call reloadFocusStatu afterwards to see the
  // new state in its marks.
  static void room(const std::string& focusUserId, uint64_t chatRange = 0) {
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setFocusUserId(focusUserId);
    info->setChatRange(chatRange);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  }
  // Keeps the order of the rows, so comparing the result checks the menu's sequence as well as its
  // contents.
  static std::vector<uint64_t> typesOf(const QvDownTitleRows& rows) {
    std::vector<uint64_t> types;
    for (const auto& row : rows) types.push_back(row->type());
    return types;
  }
  // The share entry's delayed first start runs now, so no block holding it
  // is left for the application's teardown.
  void startShares() {
    // The first drain lets queued blocks set their timers before the clock moves, and the second
    // runs what the advance made due. With the advance first, a timer set later would count its
    // delay from the new time and stay pending.
    dispatch::runMainQueueUntilIdle();
    clock_->advance(QvMeetingManager::kSubStreamDelay);
    dispatch::runMainQueueUntilIdle();
  }
  // Gap between a mark and the tile's lower edge. QRect::bottom() is top + height - 1, hence the
  // extra 1: in a tile 550 high, a 20-pixel mark at y 528 has its bottom at 547, and 550 - 547 - 1
  // gives 2.
  static int markBottom(QvMeetingFocusCell* cell, QWidget* mark) { return cell->height() - mark->geometry().bottom() - 1; }

  // Must stay declared before scopedClock_, which is initialised from it; members are built in
  // declaration order and destroyed in reverse.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
};

// The image number is the volume divided by ten with the remainder dropped. Volume 9 gives 0 and
// keeps the plain microphone, 10 gives 1, 99 gives 9, and 250 gives 25, which is capped at 10.
// With audio off the volume has no say, which the rows with 55 and 250 confirm.
TEST_F(FocusCellTest, MicrophoneMarkFollowsAudioAndTheVolumeTenthCappedAtTen) {
  struct Row {
    bool audio;
    int64_t volume;
    const char* image;
  };
  auto user = remote("u1");
  QvMeetingFocusCell* cell = tileOf(user);
  for (const Row& row : {Row{true, 0, "qvim_icon_microphone"}, Row{true, 9, "qvim_icon_microphone"},
                         Row{true, 10, "qvim_focus_micro_1"}, Row{true, 99, "qvim_focus_micro_9"},
                         Row{true, 100, "qvim_focus_micro_10"}, Row{true, 250, "qvim_focus_micro_10"},
                         Row{false, 0, "qvim_icon_microphone_nosound"},
                         Row{false, 55, "qvim_icon_microphone_nosound"},
                         Row{false, 250, "qvim_icon_microphone_nosound"}}) {
    SCOPED_TRACE(std::to_string(row.volume) + (row.audio ? " on" : " off"));
    user->setAudioAvailable(row.audio);
    user->setCurrentVolume(row.volume);
    // The mark is reloaded on its own, without a refresh of the whole tile, so this covers the
    // path for a change of volume alone.
    cell->reloadMicroInput();
    EXPECT_EQ(shownImage(cell->userInfoBtn_icon()), row.image);
  }
}

// A large tile allows 12 characters and a small one 10, and a name of exactly that length stays
// whole. A longer name keeps one character less than the limit and gets three dots: 13 letters on
// a large tile become 11 plus dots, 11 letters on a small one become 9 plus dots. The emoji row
// has 11 visible characters but 14 UTF-16 units, so cutting by QChar would give a different text.
TEST_F(FocusCellTest, PausedShareTextKeepsTwelveOrTenCharactersAndCutsLongerNames) {
  struct Row {
    const char* name;
    bool large;
    const char* text;
  };
  for (const Row& row : {Row{"abcdefghijkl", true, "\"abcdefghijkl\"已暂停共享"},
                         Row{"abcdefghijklm", true, "\"abcdefghijk...\"已暂停共享"},
                         Row{"abcdefghij", false, "\"abcdefghij\"已暂停共享"},
                         Row{"abcdefghijk", false, "\"abcdefghi...\"已暂停共享"},
                         Row{"一二三四五六七八九十甲乙丙", true, "\"一二三四五六七八九十甲...\"已暂停共享"},
                         // An emoji counts once and is never split.
                         Row{"ab👍🏽defghijk", false, "\"ab👍🏽defghi...\"已暂停共享"}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QvMeetingFocusCell::sharePauseText(QString::fromUtf8(row.name), row.large).toStdString(), row.text);
  }
}

// The tile belongs to the user "u2+sub", but its name, role and microphone are read from the
// sharer "u2". The test therefore sets those on the owner and expects them on the share's tile.
TEST_F(FocusCellTest, ShareTileShowsTheSharerAndItsPausedCoverFollowsTheState) {
  auto owner = remote("u2", kCoHost);
  owner->setName("abcdefghijklm");
  owner->setAudioAvailable(true);
  manager().userSubstreamAvailable("u2", true);
  startShares();
  auto share = manager().userForId("u2+sub");
  ASSERT_TRUE(share);
  QvMeetingFocusCell* cell = tileOf(share);
  ASSERT_TRUE(cell->sharePauseInfoView());
  EXPECT_EQ(cell->userInfoBtn_name()->text().toStdString(), "abcdefghijklm");
  EXPECT_EQ(shownImage(cell->roleImageView()), "qvim_focus_coinitiator");
  EXPECT_EQ(shownImage(cell->userInfoBtn_icon()), "qvim_icon_microphone");
  EXPECT_FALSE(cell->shareImageView()->isHidden());
  // The paused text is prepared while its cover is still hidden. The name has 13 letters, so the
  // small tile keeps 9 of them, and the large tile further down keeps 11.
  EXPECT_EQ(cell->sharePauseInfoL()->text().toStdString(), "\"abcdefghi...\"已暂停共享");
  EXPECT_EQ(cell->sharePauseInfoL()->width(), QvMeetingFocusCell::kSmallPauseWidth);
  EXPECT_TRUE(cell->sharePauseInfoView()->isHidden()) << "the share runs";

  cell->setDisplayedAsFocusView(true);
  EXPECT_EQ(cell->sharePauseInfoL()->text().toStdString(), "\"abcdefghijk...\"已暂停共享");
  EXPECT_EQ(cell->sharePauseInfoL()->width(), QvMeetingFocusCell::kLargePauseWidth);
  EXPECT_EQ(cell->userSureNameLabel()->width(), QvMeetingFocusCell::kLargeAvatarSize);

  // The cover has two drivers. A refresh shows or hides it from the manager's paused state without
  // touching the tile's own flag, while setSharePause acts when its argument differs from that
  // flag.
  manager().onOtherScreenSharePaused();
  dispatch::runMainQueueUntilIdle();
  share->refreshUi();
  EXPECT_FALSE(cell->sharePauseInfoView()->isHidden()) << "setModel follows the paused state";
  EXPECT_FALSE(cell->sharePause()) << "and leaves the stored flag alone";
  // The stored flag is still false, so this call returns without hiding the cover that the refresh
  // put up. Setting true and then false makes two real changes, and the second one hides it.
  cell->setSharePause(false);
  EXPECT_FALSE(cell->sharePauseInfoView()->isHidden()) << "the same value again changes nothing";
  cell->setSharePause(true);
  cell->setSharePause(false);
  EXPECT_TRUE(cell->sharePauseInfoView()->isHidden());
  // The paused state belongs to the process-wide manager, so it is lifted here and the notice
  // drained.
  manager().onOtherScreenShareResumed();
  dispatch::runMainQueueUntilIdle();

  // The focus participant is named by the sharer's own id, not by the share's id with "+sub". The
  // mark is checked by both routes, first a full refresh and then reloadFocusStatu alone.
  room("u2");
  share->refreshUi();
  EXPECT_FALSE(cell->focusImageView()->isHidden()) << "re-shown, the tile marks the sharer's focus video";
  room("");
  share->refreshUi();
  EXPECT_TRUE(cell->focusImageView()->isHidden());
  room("u2");
  cell->reloadFocusStatu();
  EXPECT_FALSE(cell->focusImageView()->isHidden()) << "the sharer is the focus video";
  room("");
  cell->reloadFocusStatu();
  EXPECT_TRUE(cell->focusImageView()->isHidden());
}

// When the sharer cannot be found, the tile has nobody to name. The text is emptied and the role,
// share and focus marks are hidden, while the microphone mark falls back to its no-sound image. A
// share tile must therefore cope with having no origin model.
TEST_F(FocusCellTest, ShareTileOfASharerWhoLeftShowsNoIdentity) {
  auto owner = remote("u3", kHost);
  owner->setName("Owner");
  manager().userSubstreamAvailable("u3", true);
  startShares();
  auto share = manager().userForId("u3+sub");
  ASSERT_TRUE(share);
  QvMeetingFocusCell* cell = tileOf(share);
  EXPECT_EQ(cell->userInfoBtn_name()->text().toStdString(), "Owner");
  // The owner leaves the list while the share entry is still there.
  owner->setUserId("gone");
  share->refreshUi();
  EXPECT_TRUE(cell->userInfoBtn_name()->text().isEmpty());
  EXPECT_TRUE(cell->roleImageView()->isHidden());
  EXPECT_TRUE(cell->shareImageView()->isHidden());
  EXPECT_TRUE(cell->focusImageView()->isHidden());
  EXPECT_EQ(shownImage(cell->userInfoBtn_icon()), "qvim_icon_microphone_nosound");
  owner->setUserId("u3");
}

// One case of the menu table. Focus is given twice because the room info names the focus
// participant while the user carries a flag of its own, and a case has to set both consistently.
// The expected types are in menu order, and an empty list means that no menu may open.
struct MenuRow {
  const char* name;
  uint64_t localRole;
  // Empty: the local participant's own tile.
  std::optional<uint64_t> targetRole;
  const char* focusUserId;
  bool targetIsFocus;
  uint64_t chatRange;
  bool targetMediaOn;
  std::vector<uint64_t> types;
};

class FocusCellMenuTest : public FocusCellTest, public testing::WithParamInterface<MenuRow> {};

TEST_P(FocusCellMenuTest, RowsFollowTheLocalRoleAndTheTarget) {
  const MenuRow& row = GetParam();
  manager().myself()->setRole(row.localRole);
  room(row.focusUserId, row.chatRange);
  std::shared_ptr<QvMUserModel> target =
      row.targetRole ? remote("t1", *row.targetRole) : manager().myself();
  target->setAudioAvailable(row.targetMediaOn);
  target->setVideoAvailable(row.targetMediaOn);
  target->setFocusVideoStatus(row.targetIsFocus);
  QvMeetingFocusCell* cell = tileOf(target);

  // The button and its container are hidden separately. The button depends on whether there are
  // rows to offer, whereas hovering shows the container even when the list is empty.
  EXPECT_EQ(cell->morePopOverBtn()->isHidden(), row.types.empty());
  chrome_test::sendEnter(cell, QPointF(10, 10));
  EXPECT_FALSE(cell->rightTopView()->isHidden()) << "hover shows the container";
  cell->morePopDidClick();
  const auto popover = cell->customPopover();
  // Opening must agree with the expected list in both directions: no popover for an empty list,
  // and one for any other. The early return then ends the empty cases.
  ASSERT_EQ(popover != nullptr, !row.types.empty());
  if (!popover) return;
  EXPECT_TRUE(popover->isShown());
  const QvDownTitleRows& rows = popover->dataArr();
  EXPECT_EQ(typesOf(rows), row.types);
  for (const auto& item : rows) {
    SCOPED_TRACE(item->title().toStdString());
    const uint64_t type = item->type();
    // Separators close the camera, rename, co-host and focus-video kinds.
    const bool line = type == 2 || type == 3 || type == 5 || type == 8 || type == 9 || type >= 13 && type <= 15;
    EXPECT_EQ(item->showLine(), line);
    // The removal row is the one that sets a title colour; the others leave it invalid.
    EXPECT_EQ(item->titleColor().isValid(), type == QvDownTitleModel::kRemove);
  }
  popover->close();
}

// Types 0 and 2 offer to turn microphone and camera on, 1 and 3 to turn them off. The host gets 13
// when nobody is the focus video, 14 when someone else is and 15 when the target is. Chat is type
// 4: between attendees range 0 allows it and range 2 does not, though range 2 still allows an
// attendee to reach the host. Range 4 closes it for attendees, while hosts and co-hosts keep it.
// Names become gtest names, so they must be unique and contain no spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, FocusCellMenuTest,
    testing::Values(
        MenuRow{"HostOwnTileHasNoChatHostOrRemoval", kHost, std::nullopt, "", false, 0, false, {0, 2, 5, 13}},
        MenuRow{"HostOwnTileWithMediaOnOffersToTurnThemOff", kHost, std::nullopt, "", false, 0, true, {1, 3, 5, 13}},
        MenuRow{"HostOnAttendeeWithoutFocusVideo", kHost, kAttendee, "", false, 0, false, {0, 2, 4, 5, 6, 8, 13, 16}},
        MenuRow{"HostOnAttendeeWhileAnotherIsFocus", kHost, kAttendee, "x9", false, 0, false,
                {0, 2, 4, 5, 6, 8, 14, 16}},
        MenuRow{"HostOnTheFocusParticipant", kHost, kAttendee, "t1", true, 0, true, {1, 3, 4, 5, 6, 8, 15, 16}},
        MenuRow{"HostOnCoHost", kHost, kCoHost, "", false, 4, false, {0, 2, 4, 5, 6, 9, 13, 16}},
        MenuRow{"CoHostOwnTile", kCoHost, std::nullopt, "", false, 0, false, {0, 2, 5}},
        MenuRow{"CoHostOnTheHostOnlyChats", kCoHost, kHost, "", false, 0, false, {4}},
        MenuRow{"CoHostOnAttendee", kCoHost, kAttendee, "", false, 0, false, {0, 2, 4, 5, 8, 16}},
        MenuRow{"CoHostOnCoHostEvenWithChatForbidden", kCoHost, kCoHost, "", false, 4, false, {0, 2, 4, 5, 9, 16}},
        MenuRow{"AttendeeOwnTile", kAttendee, std::nullopt, "", false, 4, false, {0, 2, 5}},
        MenuRow{"AttendeeOnAttendeeMayChat", kAttendee, kAttendee, "", false, 0, false, {4}},
        MenuRow{"AttendeeOnAttendeeOutsideTheChatRange", kAttendee, kAttendee, "", false, 2, false, {}},
        MenuRow{"AttendeeOnHostWithChatForbidden", kAttendee, kHost, "", false, 4, false, {}},
        MenuRow{"AttendeeOnHostInRangeTwo", kAttendee, kHost, "", false, 2, false, {4}}),
    [](const testing::TestParamInfo<MenuRow>& info) { return std::string(info.param.name); });

// Ties the numeric types of the host-on-co-host case to the words a user reads, in the same order.
// The removal row comes last and is red.
TEST_F(FocusCellTest, MenuRowTitlesAndTheRedRemoval) {
  manager().myself()->setRole(kHost);
  QvMeetingFocusCell* cell = tileOf(remote("t2", kCoHost));
  cell->morePopDidClick();
  const auto popover = cell->customPopover();
  ASSERT_TRUE(popover);
  std::vector<std::string> titles;
  for (const auto& row : popover->dataArr()) titles.push_back(row->title().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"开启麦克风", "开启摄像头", "聊天", "修改名称", "设为主持人",
                                              "取消联席主持人", "设为全员焦点视频", "移除参会人"}));
  EXPECT_EQ(popover->dataArr().back()->titleColor(), QColor(255, 59, 48));
  popover->close();
}

// These users are built directly and do not enter the manager's list, so each one, with its tile,
// goes at the end of its pass. The local role is host, which would otherwise earn a full menu, so
// a refusal can come only from the id: the "h323_" mark or the "+sub" mark.
TEST_F(FocusCellTest, NoMenuButtonOnRoomSystemAndShareTilesForAnyone) {
  manager().myself()->setRole(kHost);
  struct Row {
    const char* id;
    bool offered;
  };
  for (const Row& row : {Row{"h323_room1", false}, Row{"u5+sub", false}, Row{"u6", true}}) {
    SCOPED_TRACE(row.id);
    auto user = std::make_shared<QvMUserModel>();
    user->setUserId(row.id);
    user->setRole(kAttendee);
    user->setupCell();
    QvMeetingFocusCell* cell = user->focusCell();
    EXPECT_EQ(cell->shouldShowMoreMenuBtn(), row.offered);
    chrome_test::sendEnter(cell, QPointF(20, 20));
    EXPECT_EQ(cell->rightTopView()->isHidden(), !row.offered);
    chrome_test::sendLeave(cell);
    EXPECT_TRUE(cell->rightTopView()->isHidden());
  }
}

// The hover is sent to the container, not to the button, because the container's tracking area
// drives the colour. At rest the button is black at 102 of 255, which is 40 percent.
TEST_F(FocusCellTest, TheMenuButtonTurnsBlueUnderThePointer) {
  QvMeetingFocusCell* cell = tileOf(remote("t11"));
  auto* button = dynamic_cast<qvim_chrome::LayerButton*>(cell->morePopOverBtn());
  ASSERT_TRUE(button);
  EXPECT_EQ(shownImage(button), "qvim_gallery_morepopover");
  EXPECT_EQ(button->layerBackground(), QColor(0, 0, 0, 102));
  chrome_test::sendEnter(cell->rightTopView(), QPointF(5, 5));
  EXPECT_EQ(button->layerBackground(), QColor(0x1E, 0x64, 0xFF));
  chrome_test::sendLeave(cell->rightTopView());
  EXPECT_EQ(button->layerBackground(), QColor(0, 0, 0, 102));
}

// Range 2 lets an attendee write to the host but not to another attendee, and chat is the one row
// an attendee could get here. With that gone, neither a button nor a menu may appear.
TEST_F(FocusCellTest, AnAttendeeSeesNoButtonOnSomeoneWithWhomChatIsNotAllowed) {
  room("", 2);
  QvMeetingFocusCell* cell = tileOf(remote("t3", kAttendee));
  chrome_test::sendEnter(cell, QPointF(20, 20));
  // The tile is not on screen, so isVisible would be false whatever the button's state.
  // isVisibleTo asks whether the button would show along with the tile, and the hover before it
  // rules out the container as the reason.
  EXPECT_FALSE(cell->morePopOverBtn()->isVisibleTo(cell));
  cell->morePopDidClick();
  EXPECT_FALSE(cell->customPopover()) << "an empty list opens nothing";
}

TEST_F(FocusCellTest, ChoosingARowSendsItOnceWithTheParticipantAndClosesTheMenu) {
  manager().myself()->setRole(kHost);
  auto user = remote("t4", kAttendee);
  QvMeetingFocusCell* cell = tileOf(user);
  auto delegate = std::make_shared<RecordingCellDelegate>();
  cell->setCellDelegate(delegate);
  cell->morePopDidClick();
  auto popover = cell->customPopover();
  ASSERT_TRUE(popover);
  cell->morePopDidClick();
  EXPECT_EQ(cell->customPopover(), popover) << "a click while open does nothing";
  const auto cells = popover->rowViews();
  ASSERT_EQ(cells.size(), 8u);
  // Index 2 is the chat row, after microphone and camera, as in the host-on-attendee case of the
  // table.
  cells[2]->clickBtn()->performClick();
  ASSERT_EQ(delegate->rows.size(), 1u);
  EXPECT_EQ(delegate->rows[0]->type(), QvDownTitleModel::kChat);
  EXPECT_EQ(delegate->users[0], user.get());
  EXPECT_FALSE(popover->isShown());
  // The test still holds the popover at this point, so an expired weak pointer cannot explain the
  // empty result: the tile has to let go of the menu itself when it closes.
  EXPECT_FALSE(cell->customPopover()) << "empty once closed";
  // The test's own reference goes before posted events are delivered, so nothing here keeps the
  // first menu alive while the second one opens.
  popover.reset();
  QCoreApplication::sendPostedEvents();

  cell->morePopDidClick();
  ASSERT_TRUE(cell->customPopover());
  cell->reloadWhenRoleChange();
  EXPECT_FALSE(cell->customPopover()) << "a role change closes the menu";
  QCoreApplication::sendPostedEvents();
}

// A double click asks for full screen on a large tile and sends a pin row on a small one. In the
// gallery, or without a delegate, it has no effect.
TEST_F(FocusCellTest, DoubleClicksAskForFullScreenOrSendThePinRow) {
  struct Row {
    const char* name;
    bool large;
    bool gallery;
    bool delegate;
    int fullScreens;
    bool pin;
  };
  auto user = remote("t5", kAttendee);
  QvMeetingFocusCell* cell = tileOf(user);
  for (const Row& row : {Row{"SmallTilePins", false, false, true, 0, true},
                         Row{"LargeTileAsksForFullScreen", true, false, true, 1, false},
                         Row{"GalleryDoesNothing", false, true, true, 0, false},
                         Row{"NoDelegateNothing", false, false, false, 0, false}}) {
    SCOPED_TRACE(row.name);
    // Gallery mode is set before the size because a gallery tile ignores a request to be large.
    // The loop turns it off again at the end, so each row starts outside the gallery.
    cell->setIsGalleryMode(row.gallery);
    cell->setDisplayedAsFocusView(row.large);
    auto delegate = std::make_shared<RecordingCellDelegate>();
    // For the row without a delegate the recorder is still created but not attached, so the same
    // checks prove that nothing reached it.
    if (row.delegate) cell->setCellDelegate(delegate);
    chrome_test::sendEnter(cell, QPointF(20, 20));
    ASSERT_FALSE(cell->rightTopView()->isHidden());
    const QPointF at(40, 40);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, cell->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The event goes to the speaking cover, which spans the tile, because that is where a click on
    // the picture lands. The tile has to react although it was not addressed itself.
    QCoreApplication::sendEvent(cell->talkingCoverView(), &twice);
    EXPECT_EQ(delegate->fullScreens, row.fullScreens);
    ASSERT_EQ(delegate->rows.size(), row.pin ? 1u : 0u);
    if (row.pin) {
      EXPECT_EQ(delegate->rows[0]->type(), QvDownTitleModel::kPinVideo);
      EXPECT_EQ(delegate->rows[0]->title().toStdString(), "固定视频窗口");
      EXPECT_TRUE(delegate->rows[0]->showLine());
      EXPECT_EQ(delegate->users[0], user.get());
      // The pointer has not left, so it is the pin itself that hides the container.
      EXPECT_TRUE(cell->rightTopView()->isHidden()) << "the menu button goes";
    }
    chrome_test::sendLeave(cell);
    cell->setCellDelegate({});
    cell->setIsGalleryMode(false);
  }
}

// Two independent rules, both needing the meeting window in full screen. The strip rises from 2 to
// 62 if the tile is large, and the menu drops from 8 to 40 if the user view is in full mode. The
// small tile with full mode gets 2 and 40, and the large one without it gets 62 and 8, which keeps
// the two conditions from being merged.
TEST_F(FocusCellTest, FullScreenRaisesTheLargeTilesStripAndLowersTheMenu) {
  auto window = std::make_shared<MeetingWindow>();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(window);
  manager().myself()->setRole(kHost);
  QvMeetingFocusCell* cell = tileOf(manager().myself());
  cell->resize(700, 550);
  struct Row {
    const char* name;
    bool windowFull;
    bool large;
    bool userViewFull;
    int stripBottom;
    int menuTop;
  };
  for (const Row& row : {Row{"LargeInFullScreen", true, true, true, 62, 40},
                         Row{"SmallInFullScreen", true, false, false, 2, 8},
                         Row{"SmallWithFullModeInFullScreen", true, false, true, 2, 40},
                         Row{"LargeInAWindow", false, true, true, 2, 8},
                         Row{"LargeInFullScreenWithoutFullMode", true, true, false, 62, 8}}) {
    SCOPED_TRACE(row.name);
    window->window_.setWindowState(row.windowFull ? Qt::WindowFullScreen : Qt::WindowNoState);
    cell->setDisplayedAsFocusView(row.large);
    // The same value again still places the marks.
    cell->setUserViewFullMode(cell->userViewFullMode());
    cell->setUserViewFullMode(row.userViewFull);
    EXPECT_EQ(markBottom(cell, cell->roleImageView()), row.stripBottom);
    EXPECT_EQ(markBottom(cell, cell->userInfoBtn_icon()), row.stripBottom);
    EXPECT_EQ(markBottom(cell, cell->userInfoBtn_name()), row.stripBottom);
    EXPECT_EQ(cell->rightTopView()->geometry().top(), row.menuTop);
    EXPECT_EQ(cell->rightTopView()->geometry().right() + 1, cell->width() - 8);
  }
  // Changing the window's state does not call the tile here. The setter is called with its present
  // value because it places the marks even when nothing changes, and that brings the strip back
  // down to 2.
  window->window_.setWindowState(Qt::WindowNoState);
  cell->setUserViewFullMode(cell->userViewFullMode());
  EXPECT_EQ(markBottom(cell, cell->roleImageView()), 2) << "leaving full screen, re-placed";
}

// The name starts after the left inset of 2, then 20 for each shown mark, then a gap of 2. An
// attendee shows the microphone alone and gets 24, a host adds the role mark and gets 44, and a
// co-host who shares and is the focus shows four marks and gets 84. A hidden mark must therefore
// take up no width.
TEST_F(FocusCellTest, MarksCloseUpSoTheNameFollowsTheLastShownOne) {
  struct Row {
    const char* name;
    uint64_t role;
    bool sharing;
    bool focus;
    int nameLeft;
  };
  for (const Row& row : {Row{"AttendeeMicOnly", kAttendee, false, false, 2 + 20 + 2},
                         Row{"HostRoleAndMic", kHost, false, false, 2 + 40 + 2},
                         Row{"CoHostSharingAndFocus", kCoHost, true, true, 2 + 80 + 2}}) {
    SCOPED_TRACE(row.name);
    room(row.focus ? "t6" : "");
    auto user = remote("t6", row.role);
    user->setName("Name");
    user->setIsScreenSharing(row.sharing);
    QvMeetingFocusCell* cell = tileOf(user);
    EXPECT_EQ(cell->roleImageView()->isHidden(), row.role == kAttendee);
    EXPECT_EQ(shownImage(cell->roleImageView()),
              row.role == kHost ? "qvim_focus_initial" : row.role == kCoHost ? "qvim_focus_coinitiator" : "");
    EXPECT_EQ(cell->shareImageView()->isHidden(), !row.sharing);
    EXPECT_EQ(cell->focusImageView()->isHidden(), !row.focus);
    EXPECT_EQ(cell->userInfoBtn_name()->x(), row.nameLeft);
    EXPECT_LE(cell->userInfoBtn_name()->geometry().right() + 1, cell->width());
    // The same id is used in every pass, so the user is removed and the queue drained to let the
    // next pass start with a new user and tile.
    manager().removeUser("t6");
    dispatch::runMainQueueUntilIdle();
  }
  manager().myself()->setIsScreenSharing(true);
  EXPECT_TRUE(tileOf(manager().myself())->shareImageView()->isHidden()) << "never on the own tile";
}

// The label has to hold the raw name, while the tooltip has to be escaped because Qt would
// otherwise interpret it. Using one string for both would break one of these two checks.
TEST_F(FocusCellTest, ANameThatLooksLikeMarkupShowsAsWrittenInTheTileAndItsTooltip) {
  auto user = remote("t7");
  user->setName("<b>x</b>");
  QvMeetingFocusCell* cell = tileOf(user);
  EXPECT_EQ(cell->userInfoBtn_name()->text(), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(shownTooltip(cell->userInfoBtn_name()->toolTip()), QStringLiteral("<b>x</b>"));
}

// Follows one tile through its states in order, so each step builds on the one before. Video
// showing or the loading mark hides the avatar, and audio going off clears the speaking frame at
// the next refresh.
TEST_F(FocusCellTest, AvatarLoadingMarkAndSpeakingFrameFollowTheVideoAndAudio) {
  auto user = remote("t8");
  user->setName("Wen");
  user->setAudioAvailable(true);
  user->setupCell();
  QvMeetingFocusCell* cell = user->focusCell();
  cell->clearData();
  cell->showTalkingCover(true);
  EXPECT_EQ(cell->talkingCoverView()->borderWidth(), 2);
  EXPECT_EQ(cell->talkingCoverView()->borderColor(), QColor(0x32, 0xD7, 0x4B));
  user->setAudioAvailable(false);
  user->refreshUi();
  EXPECT_EQ(cell->talkingCoverView()->borderWidth(), 0) << "audio off clears the frame";
  EXPECT_FALSE(cell->userSureNameLabel()->isHidden());
  EXPECT_EQ(cell->userSureNameLabel()->width(), 48);
  EXPECT_EQ(cell->userSureNameLabel()->cornerRadius(), 24);

  cell->setDisplayedAsFocusView(true);
  cell->resize(700, 550);
  user->setIsShowing(true);
  cell->showLoadingView(true);
  EXPECT_TRUE(cell->isLoadingShown());
  EXPECT_TRUE(cell->userSureNameLabel()->isHidden());
  // The mark is centred at the large avatar's size: (700 - 96) / 2 is 302 and (550 - 96) / 2 is
  // 227.
  EXPECT_EQ(cell->loadingView()->geometry(), QRect((700 - 96) / 2, (550 - 96) / 2, 96, 96));
  EXPECT_EQ(shownImage(cell->loadingView()), "qvim_remote_stream_loading");
  cell->showLoadingView(false);
  EXPECT_FALSE(cell->isLoadingShown());
  EXPECT_TRUE(cell->userSureNameLabel()->isHidden()) << "NO leaves the avatar alone";
  // With no video the avatar must come back although the call passes true, because the decision is
  // taken from the model's showing state.
  user->setIsShowing(false);
  cell->hideUserView(true);
  EXPECT_FALSE(cell->userSureNameLabel()->isHidden()) << "the flag is not read";
  EXPECT_EQ(cell->userSureNameLabel()->width(), 96);
  EXPECT_EQ(cell->userSureNameLabel()->cornerRadius(), 48);

  // Size is taken when the mark is shown, so the tile is made small first and the mark then comes
  // up at 48.
  cell->setDisplayedAsFocusView(false);
  cell->showLoadingView(true);
  EXPECT_EQ(cell->loadingView()->width(), 48);
  const std::string log = testsupport::flowLogText();
  EXPECT_NE(log.find("[mac-rtc][mac-ui] focuscell showLoadingView - 结束"), std::string::npos);
  EXPECT_NE(log.find("[mac-rtc][mac-ui] focuscell t8 - setModel: 开始"), std::string::npos);
}

// Covers both ways a view can get in: created as a child of the container, as the RTC stack does,
// and added through addSubview. Both must follow the tile from 160 by 98 to 700 by 550 and back.
TEST_F(FocusCellTest, TheRenderedViewFillsTheTileWhereverTheTileGoes) {
  auto user = remote("t9");
  QvMeetingFocusCell* cell = tileOf(user);
  // As the RTC stack places its view: a child sized to the container once.
  auto* rendered = new QWidget(user->videoView());
  rendered->setGeometry(0, 0, 160, 98);
  // Qt holds back resize events for a hidden widget until it is shown, so the tile must be visible
  // for the new size to reach its views at once.
  cell->show();
  cell->setDisplayedAsFocusView(true);
  cell->resize(700, 550);
  EXPECT_EQ(rendered->geometry(), QRect(0, 0, 700, 550));
  auto* added = new QWidget;
  cell->showView()->addSubview(added);
  cell->resize(160, 98);
  EXPECT_EQ(added->geometry(), QRect(0, 0, 160, 98));
  EXPECT_EQ(rendered->geometry(), QRect(0, 0, 160, 98));
  cell->hide();
}

// No enter or leave event is sent on purpose. A tile rebuilt beneath a resting pointer gets no new
// enter event, so the refresh has to look up the cursor position itself, and it hides the
// container again once the pointer is elsewhere.
TEST_F(FocusCellTest, ThePointerOverAShownTileShowsTheMenuWhenTheTileIsRebuilt) {
  manager().myself()->setRole(kHost);
  auto user = remote("t10");
  QvMeetingFocusCell* cell = tileOf(user);
  cell->move(300, 200);
  cell->show();
  QCursor::setPos(cell->mapToGlobal(QPoint(30, 30)));
  user->refreshUi();
  EXPECT_FALSE(cell->rightTopView()->isHidden());
  QCursor::setPos(-5000, -5000);
  user->refreshUi();
  EXPECT_TRUE(cell->rightTopView()->isHidden());
  cell->hide();
}

// The layouts re-show a participant through refreshUi: the tile keeps the
// size it was given and the video it shows.
TEST_F(FocusCellTest, ReShowingATileKeepsItsSizeAndItsVideo) {
  // A share tile is used because it carries both the avatar and the paused text. The rows change
  // size and video together, so a refresh that fell back to default sizes or put the avatar over
  // the video would fail one of them. The avatar's letters are three eighths of its side: 36 for
  // 96 and 18 for 48.
  auto owner = remote("t12");
  owner->setName("abcdefghijklm");
  manager().userSubstreamAvailable("t12", true);
  startShares();
  auto share = manager().userForId("t12+sub");
  ASSERT_TRUE(share);
  QvMeetingFocusCell* cell = tileOf(share);
  struct Row {
    const char* name;
    bool large;
    bool showing;
    int avatar;
    int letters;
    const char* paused;
    int pausedWidth;
    int pausedFont;
  };
  for (const Row& row : {Row{"LargeWithVideo", true, true, 96, 36, "\"abcdefghijk...\"已暂停共享", 296, 16},
                         Row{"LargeWithoutVideo", true, false, 96, 36, "\"abcdefghijk...\"已暂停共享", 296, 16},
                         Row{"SmallWithVideo", false, true, 48, 18, "\"abcdefghi...\"已暂停共享", 120, 12},
                         Row{"SmallWithoutVideo", false, false, 48, 18, "\"abcdefghi...\"已暂停共享", 120, 12}}) {
    SCOPED_TRACE(row.name);
    cell->setDisplayedAsFocusView(row.large);
    share->setIsShowing(row.showing);
    share->refreshUi();
    EXPECT_EQ(cell->userSureNameLabel()->isHidden(), row.showing) << "no avatar over the video";
    EXPECT_EQ(cell->userSureNameLabel()->width(), row.avatar);
    EXPECT_EQ(cell->userSureNameLabel()->cornerRadius(), row.avatar / 2);
    EXPECT_EQ(cell->userSureNameLabel()->logoFont().pixelSize(), row.letters);
    EXPECT_EQ(cell->sharePauseInfoL()->text().toStdString(), row.paused);
    EXPECT_EQ(cell->sharePauseInfoL()->width(), row.pausedWidth);
    EXPECT_EQ(cell->sharePauseInfoL()->font().pixelSize(), row.pausedFont);
    EXPECT_EQ(cell->sharePauseInfoL()->font().weight(), QFont::Medium);
    // The tolerance allows for a colour stored in 8 bits: 0.46 becomes 117 of 255, which reads
    // back as about 0.459.
    EXPECT_NEAR(cell->sharePauseInfoL()->textColor().alphaF(), 0.46, 0.005);
    EXPECT_EQ(cell->sharePauseInfoL()->maximumNumberOfLines(), 2);
  }
  share->setIsShowing(false);
}

// The opening line of setModel carries the tile's own id, "t13+sub", and the closing line carries
// the sharer's, "t13". The placing of the marks is logged between them, so the order shows that
// placing happens inside each of these calls.
TEST_F(FocusCellTest, TheTileLogsEachStepWithItsOwnAndItsSharersId) {
  auto window = std::make_shared<MeetingWindow>();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(window);
  remote("t13");
  manager().userSubstreamAvailable("t13", true);
  startShares();
  auto share = manager().userForId("t13+sub");
  ASSERT_TRUE(share);
  QvMeetingFocusCell* cell = tileOf(share);
  const std::string tag = "[mac-rtc][mac-ui] focuscell ";
  const std::string placeStart = tag + "updateRoleImagePosition - 开始";
  const std::string placeEnd = tag + "updateRoleImagePosition - 结束";

  // Each recorder is created right before the step it watches, so lines logged during setup or by
  // an earlier step do not count towards its order.
  testsupport::FlowLogSince setModel;
  share->refreshUi();
  EXPECT_TRUE(setModel.inOrder({tag + "t13+sub - setModel: 开始", placeStart, placeEnd, tag + "t13 - setModel: 结束"}));

  testsupport::FlowLogSince hide;
  cell->hideUserView(true);
  EXPECT_TRUE(hide.inOrder({tag + "hideUserView - 开始", placeStart, placeEnd, tag + "hideUserView - 结束"}));

  testsupport::FlowLogSince full;
  // The value is already false, yet the marks are placed again and both lines are logged; an early
  // return for an unchanged value would break this.
  cell->setUserViewFullMode(false);
  EXPECT_TRUE(full.inOrder({tag + "setUserViewFullMode - 开始", placeStart, placeEnd, tag + "setUserViewFullMode - 结束"}));

  testsupport::FlowLogSince loading;
  cell->showLoadingView(true);
  cell->showLoadingView(false);
  EXPECT_TRUE(loading.inOrder({tag + "showLoadingView - 开始", tag + "showLoadingView - 结束",
                               tag + "showLoadingView - 开始", tag + "showLoadingView - 结束"}));
}

// Goes through a real press and release at the centre of the 28-pixel button, whereas other tests
// call morePopDidClick directly. This is the check that the button is wired to it.
TEST_F(FocusCellTest, AClickOnTheMenuButtonOpensTheMenuAgainstIt) {
  manager().myself()->setRole(kHost);
  QvMeetingFocusCell* cell = tileOf(remote("t14"));
  cell->move(300, 300);
  cell->show();
  chrome_test::sendEnter(cell, QPointF(20, 20));
  chrome_test::sendClick(cell->morePopOverBtn(), QPointF(14, 14), QPointF(14, 14));
  const auto popover = cell->customPopover();
  ASSERT_TRUE(popover) << "a click on the button opens the menu";
  const QRect button(cell->morePopOverBtn()->mapToGlobal(QPoint(0, 0)), cell->morePopOverBtn()->size());
  const QRect menu = popover->window()->geometry();
  EXPECT_EQ(menu.center().x(), button.center().x());
  // Screen y grows downwards, so the menu stands directly above the button: one past its last row
  // of pixels is the button's first.
  EXPECT_EQ(menu.bottom() + 1, button.top()) << "on the button's max-Y edge";
  popover->close();
  cell->hide();
}

TEST_F(FocusCellTest, TheStripsMarksAndNameWearTheirLook) {
  room("t16");
  auto user = remote("t16", kCoHost);
  user->setName("Name");
  user->setIsScreenSharing(true);
  QvMeetingFocusCell* cell = tileOf(user);
  struct Row {
    const char* name;
    QWidget* mark;
    const char* image;
    const char* tooltip;
  };
  for (const Row& row : {Row{"Share", cell->shareImageView(), "qvim_share_white", "共享中"},
                         Row{"Focus", cell->focusImageView(), "qvim_focuscell_focus", "焦点视频"},
                         Row{"Microphone", cell->userInfoBtn_icon(), "qvim_icon_microphone_nosound", ""}}) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.mark->isHidden());
    EXPECT_EQ(row.mark->size(), QSize(20, 20));
    EXPECT_EQ(shownImage(row.mark), row.image);
    EXPECT_EQ(row.mark->toolTip().toStdString(), row.tooltip);
    auto* layered = dynamic_cast<qvim_chrome::LayerImage*>(row.mark);
    ASSERT_TRUE(layered);
    // rgb() reports full opacity in its top byte whatever the real alpha is. Masking that byte off
    // leaves the colour alone, and the opacity is checked separately on the next line.
    EXPECT_EQ(layered->layerBackground().rgb() & 0xFFFFFF, 0u) << "black";
    EXPECT_NEAR(layered->layerBackground().alphaF(), 0.72, 0.005);
  }
  NSLabel* name = cell->userInfoBtn_name();
  EXPECT_EQ(name->font().pixelSize(), 14);
  EXPECT_EQ(name->font().weight(), QFont::Normal);
  EXPECT_EQ(name->textColor().rgb() & 0xFFFFFF, 0xFFFFFFu) << "white";
  EXPECT_NEAR(name->textColor().alphaF(), 0.86, 0.005);
  EXPECT_TRUE(name->drawsBackground());
  EXPECT_EQ(name->height(), 20);
}

// Qt asks the widget under the pointer for its tooltip, then its parents.
TEST_F(FocusCellTest, ThePointerOverAMarkOrTheNameFindsItsTooltip) {
  // Setting a tooltip is not enough if another view lies over the mark and takes the pointer. The
  // test finds the widget that is really hit and sends the request there, as Qt would.
  room("t18");
  auto user = remote("t18");
  user->setName("<b>x</b>");
  user->setIsScreenSharing(true);
  QvMeetingFocusCell* cell = tileOf(user);
  cell->move(300, 300);
  cell->show();
  struct Row {
    const char* name;
    QWidget* view;
    const char* shown;
  };
  for (const Row& row : {Row{"Share", cell->shareImageView(), "共享中"}, Row{"Focus", cell->focusImageView(), "焦点视频"},
                         Row{"Name", cell->userInfoBtn_name(), "<b>x</b>"}}) {
    SCOPED_TRACE(row.name);
    const QPoint at = row.view->geometry().center();
    // childAt considers visible children only, which is why the tile is shown first. The point is
    // in the tile's coordinates and is mapped into the hit widget's for the event.
    QWidget* hit = cell->childAt(at);
    ASSERT_TRUE(hit);
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, hit->mapFrom(cell, at), cell->mapToGlobal(at));
    QCoreApplication::sendEvent(hit, &help);
    EXPECT_EQ(shownTooltip(QToolTip::text()).toStdString(), row.shown);
  }
  QToolTip::hideText();
  cell->hide();
}

// The marks and the name are separate widgets above the picture and must pass a double click on to
// the tile. The tile is small, so each of the three clicks sends one pin row.
TEST_F(FocusCellTest, ADoubleClickOnTheStripCountsAsOneOnTheTile) {
  room("t19");
  auto user = remote("t19");
  user->setName("Name");
  user->setIsScreenSharing(true);
  QvMeetingFocusCell* cell = tileOf(user);
  auto delegate = std::make_shared<RecordingCellDelegate>();
  cell->setCellDelegate(delegate);
  for (QWidget* view : std::vector<QWidget*>{cell->userInfoBtn_name(), cell->shareImageView(), cell->focusImageView()}) {
    const QPointF at(5, 5);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view, &twice);
  }
  ASSERT_EQ(delegate->rows.size(), 3u);
  for (const auto& row : delegate->rows) EXPECT_EQ(row->type(), QvDownTitleModel::kPinVideo);
  cell->setCellDelegate({});
}

// Entering the gallery drops the large state and shrinks the avatar from 96 to 48 at once, and a
// later request to be large is ignored. Code that wants a large tile has to leave the gallery
// first and then ask.
TEST_F(FocusCellTest, AGalleryTileIsNeverLarge) {
  QvMeetingFocusCell* cell = tileOf(remote("t15"));
  cell->setDisplayedAsFocusView(true);
  ASSERT_EQ(cell->userSureNameLabel()->width(), 96);
  cell->setIsGalleryMode(true);
  EXPECT_FALSE(cell->displayedAsFocusView());
  EXPECT_EQ(cell->userSureNameLabel()->width(), 48);
  cell->setDisplayedAsFocusView(true);
  EXPECT_EQ(cell->userSureNameLabel()->width(), 48) << "large in the gallery changes nothing";
  cell->setIsGalleryMode(false);
  cell->setDisplayedAsFocusView(false);
}

// The tile is built directly with no model, so this fixes the state before the first setModel:
// black fill, nothing shown on top, and the video container already filling the frame. The
// paused-share cover does not exist yet, so callers must allow for a null pointer there.
TEST_F(FocusCellTest, ANewTileShowsBlackOnly) {
  QvMeetingFocusCell cell(QRect(0, 0, 160, 98));
  EXPECT_EQ(cell.fillColor(), QColor(Qt::black));
  EXPECT_TRUE(cell.userSureNameLabel()->isHidden());
  EXPECT_FALSE(cell.isLoadingShown());
  EXPECT_TRUE(cell.rightTopView()->isHidden());
  EXPECT_EQ(cell.talkingCoverView()->borderWidth(), 0);
  EXPECT_EQ(cell.showView()->geometry(), QRect(0, 0, 160, 98));
  EXPECT_FALSE(cell.sharePauseInfoView());
}

}  // namespace
}  // namespace qv_meeting_focus_cell_test
