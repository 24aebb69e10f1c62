/*
 * Runs gallery tiles and their menu against a meeting manager built for each test, with recorded
 * devices, a recorded RTC cloud and a clock that moves only by hand. The fixture seats a local
 * participant and three remote ones, and each test then sets the local role and the pin before it
 * asks for rows or opens a tile. One group calls the static `menuRowsFor` without a tile; the
 * other shows real tiles and checks geometry, images, hover and the popover. The pin, the room
 * info and the account id live in process-wide objects, so the fixture clears the first two on the
 * way in and out.
 */
#include "app/ui/video_layout/qv_meeting_gallery_cell.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/qv_meeting_sdk.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/video_layout/qv_custom_popover.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

namespace qv_meeting_gallery_cell_test {
namespace {

constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;
using UserPtr = std::shared_ptr<QvMUserModel>;

// The name is spliced into the JSON unescaped, so it must hold no quote or backslash.
std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

// Three states can be set up: `nullopt` removes the key, an empty string is stored as such, and an
// id names the pinned participant. The value sits in the standard defaults and outlives the test
// unless it is removed.
void pin(const std::optional<std::string>& userId) {
  auto& defaults = platform::foundation::UserDefaults::standard();
  if (userId) {
    defaults.setString(QvMeetingSDK::kFixVideoStringKey, *userId);
  } else {
    defaults.removeObjectForKey(QvMeetingSDK::kFixVideoStringKey);
  }
}

// Tiles over a meeting manager of the test's own: the local participant
// "me" and remote "h" (host), "c" (co-host), "a" (attendee).
class GalleryCellTest : public testing::Test {
 protected:
  // `clock_` is declared before `scoped_`, so it exists when the scoped clock takes it. From here
  // on, delayed work moves only when a test or the destructor advances the clock.
  GalleryCellTest() : clock_(std::make_shared<platform::dispatch::ManualClock>()), scoped_(clock_) {
    // The log folder exists before the SDK is set up, so nothing waits for it past the test.
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    // Set only when empty, so an account id that is already there is kept.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    cloud_.setDeviceManager(&devices_);
    manager_ = QvMeetingManager::createForTesting();
    manager_->initRtc(&cloud_);
    manager_->resetUsersForRoomEntry();
    me_ = manager_->myself();
    for (const char* id : {"h", "c", "a"}) manager_->addUser(id, userData(std::string("name-") + id));
    // Work posted by the joins runs before the roles are given, so it cannot act on them
    // afterwards. The lookups below are dereferenced unchecked and count on the three participants
    // being listed.
    platform::dispatch::runMainQueueUntilIdle();
    manager_->userForId("h")->setRole(kHost);
    manager_->userForId("c")->setRole(kCoHost);
    manager_->userForId("a")->setRole(kAttendee);
    pin(std::nullopt);
    // Parks the real pointer far from where tiles appear, so enter and leave come from the events
    // the tests send.
    QCursor::setPos(-5000, -5000);
  }
  // Tiles go first because each holds a plain reference to the manager. Deferred deletions, device
  // work, delayed work and cloud events are then worked off while the manager still stands. The
  // last drain takes what its destruction may have posted, with the clock and the cloud still
  // alive as members.
  ~GalleryCellTest() override {
    pin(std::nullopt);
    tiles_.clear();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (manager_->deviceQueue()) manager_->deviceQueue()->sync([] {});
    // What the manager set to run later runs while it is still there.
    clock_->advance(std::chrono::seconds(1));
    platform::dispatch::runMainQueueUntilIdle();
    cloud_.waitForEvents();
    manager_.reset();
    platform::dispatch::runMainQueueUntilIdle();
  }

  // "me" is an alias of the tests: the local participant is reached through `me_`, not looked up
  // under that id.
  UserPtr user(const std::string& id) { return id == "me" ? me_ : manager_->userForId(id); }
  // A shown tile of the participant, 300 x 268.
  QvMeetingGalleryCell* tileOf(const UserPtr& participant) {
    auto tile = std::make_shared<QvMeetingGalleryCell>(*manager_);
    // The fixture shares ownership, which keeps the returned raw pointer good until the destructor
    // clears the list.
    tiles_.push_back(tile);
    tile->view()->show();
    tile->setModel(participant);
    // Lets pending show and layout events run, so that geometry can be read straight after the
    // call.
    QCoreApplication::processEvents();
    return tile.get();
  }
  static std::vector<uint64_t> typesOf(const QvDownTitleRows& rows) {
    std::vector<uint64_t> out;
    for (const auto& row : rows) out.push_back(row->type());
    return out;
  }
  static std::vector<bool> linesOf(const QvDownTitleRows& rows) {
    std::vector<bool> out;
    for (const auto& row : rows) out.push_back(row->showLine());
    return out;
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  UserPtr me_;
  std::vector<std::shared_ptr<QvMeetingGalleryCell>> tiles_;
};

// --- The menu's rows ---

struct MenuCase {
  // Becomes the suffix of the test's name in gtest, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  uint64_t myRole;
  const char* tileOf;
  // "@me" stands for the local participant's id, which is known only once the manager exists;
  // other values go to `pin` unchanged.
  std::optional<std::string> pinned;
  std::vector<uint64_t> types;
  // Runs parallel to `types`: entry i tells whether row i carries a separator.
  std::vector<bool> lines;
};

class GalleryCellMenu : public GalleryCellTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(GalleryCellMenu, GivesTheRowsOfTheLocalRoleAndThePin) {
  const MenuCase& row = GetParam();
  me_->setRole(row.myRole);
  // An empty optional never equals a string, so `nullopt` falls through to the second branch and
  // clears the pin.
  pin(row.pinned == std::string("@me") ? std::optional<std::string>(me_->userId()) : row.pinned);
  const QvDownTitleRows rows = QvMeetingGalleryCell::menuRowsFor(*manager_, *user(row.tileOf));
  EXPECT_EQ(typesOf(rows), row.types);
  EXPECT_EQ(linesOf(rows), row.lines);
}

using T = QvDownTitleModel;
// For a host looking at "a", the pin row depends on who is pinned: nobody gives kPinVideo, "c"
// gives kReplacePin, and the tile's own participant gives kCancelPin. A co-host gets no pin row
// even with "a" pinned. Separators close groups: on another's tile a host sees devices, then chat
// and rename, then the two role rows, then the pin, and the removal row ends the menu without one.
INSTANTIATE_TEST_SUITE_P(
    Roles, GalleryCellMenu,
    testing::Values(
        MenuCase{"host_on_own_tile_pin_without_separator", kHost, "me", std::nullopt,
                 {T::kMicrophoneOn, T::kCameraOn, T::kRename, T::kPinVideo}, {false, true, true, false}},
        MenuCase{"host_on_own_tile_pinned_itself", kHost, "me", std::string("@me"),
                 {T::kMicrophoneOn, T::kCameraOn, T::kRename, T::kCancelPin}, {false, true, true, false}},
        MenuCase{"host_on_an_attendee_nothing_pinned", kHost, "a", std::string(),
                 {T::kMicrophoneOn, T::kCameraOn, T::kChat, T::kRename, T::kMakeHost, T::kMakeCoHost, T::kPinVideo,
                  T::kRemove},
                 {false, true, false, true, false, true, true, false}},
        MenuCase{"host_on_the_pinned_co_host", kHost, "c", std::string("c"),
                 {T::kMicrophoneOn, T::kCameraOn, T::kChat, T::kRename, T::kMakeHost, T::kCancelCoHost, T::kCancelPin,
                  T::kRemove},
                 {false, true, false, true, false, true, true, false}},
        MenuCase{"host_while_another_is_pinned", kHost, "a", std::string("c"),
                 {T::kMicrophoneOn, T::kCameraOn, T::kChat, T::kRename, T::kMakeHost, T::kMakeCoHost, T::kReplacePin,
                  T::kRemove},
                 {false, true, false, true, false, true, true, false}},
        MenuCase{"co_host_on_own_tile", kCoHost, "me", std::nullopt, {T::kMicrophoneOn, T::kCameraOn, T::kRename},
                 {false, true, true}},
        MenuCase{"co_host_on_the_host_only_chat", kCoHost, "h", std::nullopt, {T::kChat}, {false}},
        MenuCase{"co_host_on_another", kCoHost, "a", std::string("a"),
                 {T::kMicrophoneOn, T::kCameraOn, T::kChat, T::kRename, T::kMakeCoHost, T::kRemove},
                 {false, true, false, true, true, false}},
        MenuCase{"attendee_on_own_tile", kAttendee, "me", std::nullopt, {T::kMicrophoneOn, T::kCameraOn, T::kRename},
                 {false, true, true}},
        MenuCase{"attendee_on_the_host_only_chat", kAttendee, "h", std::nullopt, {T::kChat}, {false}},
        MenuCase{"attendee_on_an_attendee_only_chat", kAttendee, "a", std::nullopt, {T::kChat}, {false}}),
    [](const testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

TEST_F(GalleryCellTest, RowTitlesFollowTheParticipantsDevicesAndThePin) {
  me_->setRole(kHost);
  const UserPtr a = user("a");
  // With both devices on, the first two titles offer to switch them off, although the row types
  // keep their On names.
  a->setAudioAvailable(true);
  a->setVideoAvailable(true);
  // Builds the rows afresh on each call, so a changed pin shows up in the next result.
  const auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& row : QvMeetingGalleryCell::menuRowsFor(*manager_, *a)) out.push_back(row->title().toStdString());
    return out;
  };
  pin(std::string());
  EXPECT_EQ(titles(), (std::vector<std::string>{"关闭麦克风", "关闭摄像头", "聊天", "修改名称", "设为主持人",
                                                "设为联席主持人", "固定视频窗口", "移除参会人"}));
  pin(std::string("a"));
  // Index 6 is the pin row: microphone, camera, chat, rename, host and co-host come before it.
  EXPECT_EQ(titles()[6], "取消固定视频窗口");
  pin(std::string("h"));
  EXPECT_EQ(titles()[6], "替换当前固定窗口");
  EXPECT_EQ(QvMeetingGalleryCell::menuRowsFor(*manager_, *a).back()->titleColor(), QColor(255, 59, 48))
      << "the removal row in the system red";
}

// An ordinary attendee chats from another's tile even where the room's chat
// range would refuse it.
TEST_F(GalleryCellTest, AnAttendeeGetsChatOnAnotherTileWhateverTheChatRange) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setChatRange(4);
  // The room info is shared by the whole process; the fixture's reset keeps this range out of the
  // next test.
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  me_->setRole(kAttendee);
  EXPECT_EQ(typesOf(QvMeetingGalleryCell::menuRowsFor(*manager_, *user("h"))), std::vector<uint64_t>{T::kChat});
  EXPECT_EQ(typesOf(QvMeetingGalleryCell::menuRowsFor(*manager_, *user("a"))), std::vector<uint64_t>{T::kChat});
}

// --- What the tile shows ---

TEST_F(GalleryCellTest, ShowsLettersInTheParticipantsColourRoleMarkAndName) {
  const UserPtr h = user("h");
  QvMeetingGalleryCell* tile = tileOf(h);
  EXPECT_EQ(tile->view()->size(), QSize(300, 268));
  // The cast is unchecked and holds only while the tile builds its avatar as a `LayerButton`.
  auto* avatar = static_cast<qvim_chrome::LayerButton*>(tile->userSureNameLabel());
  EXPECT_EQ(avatar->titleText().toStdString(), h->avatarLetter());
  EXPECT_EQ(avatar->layerBackground(), WdSDKCommonTool::colorFromString(h->avatarColorStr()));
  EXPECT_EQ(avatar->attributedTitle().runs.front().color, QColor(Qt::white));
  // (300 - 64) / 2 = 118 across and (268 - 64) / 2 = 102 down.
  EXPECT_EQ(avatar->geometry(), QRect(118, 102, 64, 64)) << "centred, 64 wide";
  EXPECT_EQ(qvim_chrome::imageNameOf(tile->roleImageView()), QStringLiteral("qvim_focus_initial"));
  // The mark sits on the bottom edge: 268 - 20 = 248.
  EXPECT_EQ(tile->roleImageView()->geometry(), QRect(0, 248, 20, 20));
  EXPECT_EQ(tile->userInfoBtn()->titleText(), QStringLiteral("name-h"));
  EXPECT_EQ(tile->userInfoBtn()->x(), 20) << "beside the role mark";
  EXPECT_EQ(tile->userInfoBtn()->geometry().center().y(), tile->roleImageView()->geometry().center().y());
  EXPECT_EQ(qvim_chrome::imageNameOf(tile->userInfoBtn()), QStringLiteral("qvim_icon_microphone"));
  // Inset by 8 from the top and right edges: 300 - 28 - 8 = 264.
  EXPECT_EQ(tile->rightTopView()->geometry(), QRect(264, 8, 28, 20));
  EXPECT_TRUE(tile->showView()->children().isEmpty()) << "nothing renders into a gallery tile";

  EXPECT_EQ(qvim_chrome::imageNameOf(tileOf(user("c"))->roleImageView()), QStringLiteral("qvim_focus_coinitiator"));
  QvMeetingGalleryCell* attendee = tileOf(user("a"));
  EXPECT_EQ(attendee->roleImageView()->width(), 0);
  EXPECT_EQ(attendee->userInfoBtn()->x(), 0) << "an ordinary attendee's name starts at the left edge";
  user("a")->setAudioAvailable(true);
  // Setting the same participant again makes the tile read the changed state before the check.
  attendee->setModel(user("a"));
  EXPECT_EQ(qvim_chrome::imageNameOf(attendee->userInfoBtn()), QStringLiteral("qvim_icon_microphone"))
      << "the same microphone whatever the audio";
}

TEST_F(GalleryCellTest, AParticipantNoLongerInTheListShowsAsAnOrdinaryAttendeeWithoutLettersOrName) {
  // This strong reference keeps the participant alive after the removal. The tile's weak one can
  // still be locked, so the blank tile results from the missing list entry and not from an expired
  // model; the host role set on the object no longer counts either.
  const UserPtr h = user("h");
  QvMeetingGalleryCell* tile = tileOf(h);
  manager_->removeUser("h");
  platform::dispatch::runMainQueueUntilIdle();
  tile->setModel(h);
  EXPECT_EQ(tile->roleImageView()->width(), 0);
  EXPECT_TRUE(tile->userSureNameLabel()->titleText().isEmpty());
  EXPECT_TRUE(tile->userInfoBtn()->titleText().isEmpty());
  EXPECT_EQ(tile->userInfoBtn()->x(), 0);
}

// The first tracking takes the pointer to be inside, so the button is visible before an enter
// event arrives, even with the real pointer parked elsewhere.
TEST_F(GalleryCellTest, TheMenuButtonShowsOnANewTileUntilThePointerFirstLeavesThenFollowsIt) {
  QvMeetingGalleryCell* tile = tileOf(user("a"));
  QWidget* hover = tile->rightTopView();
  EXPECT_TRUE(hover->isVisible()) << "a new tile";
  chrome_test::sendEnter(tile->view(), QPointF(20, 20));
  EXPECT_TRUE(hover->isVisible());
  chrome_test::sendLeave(tile->view());
  EXPECT_FALSE(hover->isVisible()) << "left";
  chrome_test::sendEnter(tile->view(), QPointF(20, 20));
  EXPECT_TRUE(hover->isVisible()) << "back";
  chrome_test::sendLeave(tile->view());
  tile->view()->resize(200, 100);  // laid out anew: the tracking is installed again, the pointer outside
  chrome_test::sendEnter(tile->view(), QPointF(20, 20));
  EXPECT_TRUE(hover->isVisible()) << "still follows after the tracking was installed again";
  chrome_test::sendLeave(tile->view());
  EXPECT_FALSE(hover->isVisible());
}

TEST_F(GalleryCellTest, TheMenuOpensFromTheButtonKeepsItsPopoverAndHandsAChosenRowOn) {
  me_->setRole(kHost);
  QvMeetingGalleryCell* tile = tileOf(user("a"));
  std::vector<std::pair<uint64_t, UserPtr>> chosen;
  // The callback records into the local vector by reference, so clicks must happen while this test
  // body runs.
  tile->setCallbackWithGalleryDidClick(
      [&](const std::shared_ptr<QvDownTitleModel>& row, const UserPtr& who) { chosen.emplace_back(row->type(), who); });
  tile->morePopOverBtn()->performClick();
  const std::shared_ptr<QvCustomPopover> popover = tile->customPopover();
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isShown());
  // A host on an attendee's tile gets the full eight rows, as in the menu table.
  EXPECT_EQ(popover->rowViews().size(), 8u);

  tile->clickGestureRecognizerClicked();
  EXPECT_FALSE(popover->isShown()) << "a click on the user area closes it";

  tile->morePopOverBtn()->performClick();
  // Compares the pointer itself: reopening must reuse the same popover object, not build an equal
  // one.
  EXPECT_EQ(tile->customPopover(), popover) << "made once and kept";
  ASSERT_TRUE(popover->isShown());
  // Row 2 is chat, after microphone and camera. Choosing it has to reach the callback once, with
  // the tile's participant, and also close the menu.
  popover->rowViews()[2]->cellClickDidClick();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].first, QvDownTitleModel::kChat);
  EXPECT_EQ(chosen[0].second, user("a"));
  EXPECT_FALSE(popover->isShown());
}

TEST_F(GalleryCellTest, WithoutAParticipantTheButtonOpensNothing) {
  // Made by hand because `tileOf` would give the tile a participant.
  auto tile = std::make_shared<QvMeetingGalleryCell>(*manager_);
  tile->view()->show();
  tile->morePopOverBtn()->performClick();
  // The popover is made on first opening, so a null pointer shows that the click stopped before
  // building one.
  EXPECT_FALSE(tile->customPopover());
  tile->setModel(user("a"));
  // Handed to the fixture so that it is released with the other tiles, ahead of the manager.
  tiles_.push_back(tile);
}

}  // namespace
}  // namespace qv_meeting_gallery_cell_test
