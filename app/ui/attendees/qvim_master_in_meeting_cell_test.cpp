/*
 * Drives one QvIMMasterInMeetingCell in a 360 by 64 row and checks what it paints, which menu
 * entries it offers and which callbacks it fires. A case sets up the local user and other
 * participants, binds one with setAttendeeModel(), then reads the subviews back or calls the row's
 * button targets directly. Binding paints the row; a model changed afterwards is checked after
 * refreshCellUi() or refreshWhenMicInputChange(). Order matters because hover, menu and rename
 * editor share the row's state: hover is ignored while the editor is open, and binding another
 * participant resets all three. Tables that need a new participant per entry reset the manager's
 * users at the end of each pass.
 */
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/attendees/attendees_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_bottom_view.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <optional>
#include <string>
#include <vector>

namespace qvim_master_in_meeting_cell_test {
namespace {

using attendees_test::kAttendee;
using attendees_test::kCoHost;
using attendees_test::kHost;

// Titles keep the menu's order, so a position in the result is also the index that
// dealWithCallbackWithIndex() takes.
std::vector<std::string> titlesOf(const QvIMMorePopMenuItems& items) {
  std::vector<std::string> titles;
  for (const auto& item : items) titles.push_back(item->titleStr().toStdString());
  return titles;
}

// Lets closed popovers go.
void menus_settle() {
  // The plain call leaves deferred deletes alone unless Qt's loop-level rules allow them, so the
  // second call asks for them by type. Several rounds are run because handling one event can post
  // another.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Counts matches that do not overlap, as the search resumes after the whole match. The line must
// not be empty, or the search would stay at the same place.
int countOf(const std::string& text, const std::string& line) {
  int found = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++found;
  return found;
}

// Owns the window and the row under test. The callbacks write into the vectors here, so a case
// clears them before the step whose calls it wants to count.
class InMeetingCellTest : public attendees_test::AttendeesFixture {
 public:
  void SetUp() override {
    AttendeesFixture::SetUp();
    // The width of 360 is behind the expected x positions and widths in the cases below; another
    // width means working them out again.
    window_.resize(360, 200);
    cell_ = QvIMMasterInMeetingCell::create(&window_);
    cell_->setGeometry(0, 0, 360, QvIMMasterInMeetingCell::kRowHeight);
    window_.show();
  }
  void TearDown() override {
    // The row goes first, while its parent window and whatever the base fixture provides still
    // exist.
    cell_.reset();
    AttendeesFixture::TearDown();
  }
  // Every callback of the row, recording what it was given.
  void recordCallbacks() {
    // Makes one recording callback per name. The lambda keeps just the pointer to the name, so it
    // must be a string literal or something that lives as long as the row.
    auto record = [this](const char* name) {
      return [this, name](const std::shared_ptr<QvMUserModel>& user) {
        fired.push_back(name);
        // This is a strong reference, unlike the row's own weak one: a recorded participant stays
        // alive until the vector is cleared.
        firedUsers.push_back(user);
      };
    };
    cell_->setCancelMuteAction(record("cancelMute"));
    cell_->setOpenCameraAction(record("openCamera"));
    cell_->setChatAction(record("chat"));
    cell_->setSetInitiatorAction(record("setInitiator"));
    cell_->setSetCoinitiatorAction(record("setCoinitiator"));
    cell_->setSetFocusAction(record("setFocus"));
    cell_->setCancelFocusAction(record("cancelFocus"));
    cell_->setDeleteMemberAction(record("deleteMember"));
    // The new name is folded into the entry, so a rename to 新名字 is recorded as "changeName:新名字"
    // and one comparison checks both the call and its text.
    cell_->setChangeNameAction([this](const std::shared_ptr<QvMUserModel>& user, const std::string& name) {
      fired.push_back("changeName:" + name);
      firedUsers.push_back(user);
    });
    // Kept apart from fired, because opening and closing the editor is reported even when nothing
    // is renamed: true for open, false for closed.
    cell_->setNameChangeAction([this](bool open) { nameChanges.push_back(open); });
  }
  // Replaces the whole text at once and then calls the change handler directly, so the filter has
  // run by the time typed() is read, however the field's own signal is connected.
  void type(const std::string& text) {
    cell_->nameTextField()->setText(QString::fromStdString(text));
    cell_->controlTextDidChange();
  }
  std::string typed() const { return cell_->nameTextField()->text().toStdString(); }

  // Declared before the row, so it is destroyed after it even if TearDown did not release the row
  // first.
  QWidget window_;
  std::shared_ptr<QvIMMasterInMeetingCell> cell_;
  std::vector<std::string> fired;
  std::vector<std::shared_ptr<QvMUserModel>> firedUsers;
  std::vector<bool> nameChanges;
};

// The limit counts what a reader sees as one character, not code units. In the last entry the
// emoji with its modifier and the marked e make 2, and b to o make 14, which is 16 characters but
// 20 UTF-16 units; p and q are cut.
TEST_F(InMeetingCellTest, NameShowsAtMostSixteenComposedCharactersWithoutEllipsis) {
  struct Row {
    const char* name;
    const char* shown;
  };
  for (const Row& row : {Row{"abcdefghijklmnop", "abcdefghijklmnop"},
                         Row{"abcdefghijklmnopqrst", "abcdefghijklmnop"},
                         Row{"一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六"},
                         // An emoji with its modifier and a letter with its mark count once each.
                         Row{"👍🏽e\u0301bcdefghijklmnopq", "👍🏽e\u0301bcdefghijklmno"}}) {
    SCOPED_TRACE(row.name);
    auto user = remote("u1");
    user->setName(row.name);
    cell_->setAttendeeModel(user);
    EXPECT_EQ(cell_->nameLab()->text().toStdString(), row.shown);
    manager().resetUsersForRoomEntry();
  }
}

// The suffix joins up to three parts in a fixed order: role, self, focus. With no part to show the
// label is hidden and the name moves to the middle of the row.
TEST_F(InMeetingCellTest, SuffixNamesRoleSelfAndFocusAndMovesTheNameWhenThereIsNone) {
  struct Row {
    bool self;
    uint64_t role;
    bool focus;
    const char* suffix;
  };
  for (const Row& row : {Row{true, kHost, true, "(主持人、我、焦点视频)"}, Row{true, kCoHost, false, "(联席主持人、我)"},
                         Row{true, kAttendee, true, "(我、焦点视频)"}, Row{true, kAttendee, false, "(我)"},
                         // Host is tested before co-host.
                         Row{false, kHost | kCoHost, true, "(主持人、焦点视频)"},
                         Row{false, kCoHost, false, "(联席主持人)"}, Row{false, kAttendee, true, "(焦点视频)"},
                         Row{false, kAttendee, false, ""}}) {
    SCOPED_TRACE(std::string(row.suffix) + (row.self ? " self" : " other"));
    auto user = row.self ? me(row.role) : remote("u1", row.role);
    user->setFocusVideoStatus(row.focus);
    cell_->setAttendeeModel(user);
    cell_->refreshCellUi();
    EXPECT_EQ(cell_->subLabel()->text().toStdString(), row.suffix);
    const bool withSuffix = *row.suffix != '\0';
    EXPECT_EQ(cell_->subLabel()->isHidden(), !withSuffix);
    // Alone, the name is centred: (64 - 20) / 2 = 22. With a suffix, the name, a gap of 1 and the
    // suffix take 20 + 1 + 16 = 37, which centres at 13 after rounding down.
    EXPECT_EQ(cell_->nameLab()->y(), withSuffix ? 13 : 22);
    // The suffix sits 1 below the name whether shown or not: 13 + 20 + 1 = 34, or 22 + 20 + 1 =
    // 43.
    EXPECT_EQ(cell_->subLabel()->y(), withSuffix ? 34 : 43);
    // Null is a valid argument and unbinds the row, so the next pass binds as a different
    // participant instead of refreshing the same one.
    cell_->setAttendeeModel(nullptr);
    user->setFocusVideoStatus(false);
    manager().resetUsersForRoomEntry();
  }
}

// The first state is set before binding and painted by it; the second is set on the bound model
// and needs a refresh.
TEST_F(InMeetingCellTest, IconsShowTheLiveMicrophoneCameraAndShareStateAtTheirPlaces) {
  auto user = remote("u1");
  user->setAudioAvailable(true);
  user->setIsScreenSharing(true);
  cell_->setAttendeeModel(user);
  EXPECT_EQ(cell_->microImageName(), QvIMMasterInMeetingCell::kMicroOpen);
  EXPECT_EQ(cell_->cameraImageName(), QvIMMasterInMeetingCell::kCameraClose);
  EXPECT_FALSE(cell_->shareImg()->isHidden());
  user->setAudioAvailable(false);
  user->setVideoAvailable(true);
  user->setIsScreenSharing(false);
  cell_->refreshCellUi();
  EXPECT_EQ(cell_->microImageName(), QvIMMasterInMeetingCell::kMicroClose);
  EXPECT_EQ(cell_->cameraImageName(), QvIMMasterInMeetingCell::kCameraOpen);
  EXPECT_TRUE(cell_->shareImg()->isHidden());
  // Right to left from 16: camera, microphone, share, 8 apart, centred in 64.
  EXPECT_EQ(cell_->cameraImg()->geometry(), QRect(324, 22, 20, 20));
  // 360 - 16 - 20 = 324 for the camera, then 324 - 8 - 20 = 296 here; the top is (64 - 20) / 2 =
  // 22.
  EXPECT_EQ(cell_->microImg()->geometry(), QRect(296, 22, 20, 20));
  // The share icon is hidden at this point and still has its place, so showing it later moves
  // nothing else.
  EXPECT_EQ(cell_->shareImg()->geometry(), QRect(268, 22, 20, 20));
  EXPECT_EQ(cell_->logoBtn()->geometry(), QRect(16, 16, 32, 32));
  // Left is 16 + 32 + 8 = 56, and the width is 360 - 56 - 104 = 200, which keeps the name clear of
  // the icons.
  EXPECT_EQ(cell_->nameLab()->geometry(), QRect(56, 22, 200, 20));
}

// In these entries the focus item appears for a local host alone, and removal for a host or
// co-host acting on someone else who is not a host. A host looking at another host gets an empty
// list, while a co-host looking at a host gets chat.
TEST_F(InMeetingCellTest, MenuEntriesFollowTheLocalRoleAndTheParticipant) {
  enum Target { kSelf, kTargetHost, kTargetCoHost, kTargetAttendee };
  struct Row {
    const char* name;
    uint64_t localRole;
    Target target;
    // Matters here for a local attendee: looking at another attendee, 1 leaves the chat entry and
    // 2 removes it.
    uint64_t chatRange;
    std::vector<std::string> titles;
  };
  const std::string f = "设为全员焦点视频";
  const std::vector<Row> rows = {
      {"HostSelf", kHost, kSelf, 0, {"开启摄像头", "修改名称", f}},
      {"HostCoHost", kHost, kTargetCoHost, 0,
       {"开启摄像头", "聊天", "修改名称", "设为主持人", "取消联席主持人", f, "移除参会人"}},
      {"HostAttendee", kHost, kTargetAttendee, 0,
       {"开启摄像头", "聊天", "修改名称", "设为主持人", "设为联席主持人", f, "移除参会人"}},
      {"HostAnotherHost", kHost, kTargetHost, 0, {}},
      {"CoHostSelf", kCoHost, kSelf, 0, {"开启摄像头", "修改名称"}},
      {"CoHostHost", kCoHost, kTargetHost, 0, {"聊天"}},
      {"CoHostCoHost", kCoHost, kTargetCoHost, 0, {"开启摄像头", "聊天", "修改名称", "取消联席主持人", "移除参会人"}},
      {"CoHostAttendee", kCoHost, kTargetAttendee, 0, {"开启摄像头", "聊天", "修改名称", "设为联席主持人", "移除参会人"}},
      {"AttendeeSelf", kAttendee, kSelf, 0, {"开启摄像头", "修改名称"}},
      {"AttendeeAttendeeFreeChat", kAttendee, kTargetAttendee, 1, {"聊天"}},
      {"AttendeeAttendeePublicOnly", kAttendee, kTargetAttendee, 2, {}},
      {"AttendeeHostWhileAllMuted", kAttendee, kTargetHost, 4, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    room("", row.chatRange);
    me(row.localRole);
    const uint64_t targetRole = row.target == kTargetHost     ? kHost
                                : row.target == kTargetCoHost ? kCoHost
                                                              : kAttendee;
    // For the self entries the row gets the very object the manager holds as the local user, not a
    // second participant with the same id.
    auto user = row.target == kSelf ? manager().myself() : remote("u1", targetRole);
    cell_->setAttendeeModel(user);
    const QvIMMorePopMenuItems items = cell_->returnArrayWithRole();
    EXPECT_EQ(titlesOf(items), row.titles);
    for (const auto& item : items) {
      EXPECT_FALSE(item->showLine());
      // Removal is the one entry with a colour of its own, so the expected colour is picked by
      // title and holds wherever the entry stands in the list.
      const QColor expected = item->titleStr() == QStringLiteral("移除参会人") ? QvIMColor::_ff4754() : QvIMColor::_black066();
      EXPECT_EQ(item->titleColor(), expected) << item->titleStr().toStdString();
    }
    cell_->setAttendeeModel(nullptr);
    manager().resetUsersForRoomEntry();
  }
}

// The participant's own focus flag decides first and gives the cancel entry. Otherwise a focus
// user in the room gives replace, and none gives set; an id of "(null)" counts as none. With "u2"
// in the room and the flag off, the row for u1 offers replace.
TEST_F(InMeetingCellTest, CameraAndFocusEntriesReadTheLiveVideoAndTheRoomsFocus) {
  struct Row {
    const char* name;
    const char* focusUser;
    bool participantIsFocus;
    bool video;
    const char* camera;
    const char* focus;
  };
  me(kHost);
  for (const Row& row : {Row{"NoFocusInTheRoom", "", false, false, "开启摄像头", "设为全员焦点视频"},
                         Row{"NullTextIsNoFocus", "(null)", false, true, "关闭摄像头", "设为全员焦点视频"},
                         Row{"ThisParticipantIsTheFocus", "u1", true, false, "开启摄像头", "取消全员焦点视频"},
                         Row{"AnotherIsTheFocus", "u2", false, true, "关闭摄像头", "替换全员焦点视频"}}) {
    SCOPED_TRACE(row.name);
    room(row.focusUser);
    auto user = remote("u1");
    user->setFocusVideoStatus(row.participantIsFocus);
    user->setVideoAvailable(row.video);
    cell_->setAttendeeModel(user);
    const auto titles = titlesOf(cell_->returnArrayWithRole());
    // Stops here on a wrong length, since the checks below index the vector directly. For a host
    // looking at an attendee the camera entry is at 0 and the focus entry at 5.
    ASSERT_EQ(titles.size(), 7u);
    EXPECT_EQ(titles[0], row.camera);
    EXPECT_EQ(titles[5], row.focus);
    cell_->setAttendeeModel(nullptr);
    manager().resetUsersForRoomEntry();
  }
}

// The index is looked up in a list built again from the current state, not in the one the menu was
// opened with, so a position can mean something else by the time it is chosen.
TEST_F(InMeetingCellTest, MenuChoiceDispatchesTheEntryTheStateGivesAtTheMomentOfTheChoice) {
  recordCallbacks();
  me(kHost);
  // Someone other than the bound participant is the focus, which makes entry 5 the replace entry;
  // it goes through the same callback as setting the focus.
  room("u9");
  auto user = remote("u1", kCoHost);
  user->setName("李雷");
  cell_->setAttendeeModel(user);
  // Index 2, the rename, is left out because it opens the editor and fires none of these.
  // Cancelling a co-host at index 4 uses the setCoinitiator callback too, so its handler has to
  // tell the two from the participant's role.
  struct Row {
    long index;
    const char* callback;
  };
  // camera, chat, rename, set host, cancel co-host, replace focus, remove
  for (const Row& row : {Row{0, "openCamera"}, Row{1, "chat"}, Row{3, "setInitiator"}, Row{4, "setCoinitiator"},
                         Row{5, "setFocus"}, Row{6, "deleteMember"}}) {
    SCOPED_TRACE(row.callback);
    fired.clear();
    firedUsers.clear();
    cell_->dealWithCallbackWithIndex(row.index);
    EXPECT_EQ(fired, std::vector<std::string>{row.callback});
    ASSERT_EQ(firedUsers.size(), 1u);
    EXPECT_EQ(firedUsers[0], user);
  }
  // The participant became the focus since the menu opened: the same place
  // now cancels it.
  fired.clear();
  // The flag alone turns entry 5 from replace into cancel; the room still names u9.
  user->setFocusVideoStatus(true);
  cell_->dealWithCallbackWithIndex(5);
  EXPECT_EQ(fired, std::vector<std::string>{"cancelFocus"});
  // Outside the list: nothing.
  fired.clear();
  // The seven entries take indexes 0 to 6, so 7 is the first one past the end.
  cell_->dealWithCallbackWithIndex(7);
  cell_->dealWithCallbackWithIndex(-1);
  EXPECT_TRUE(fired.empty());
  // "修改名称" opens the editor with the whole name.
  cell_->dealWithCallbackWithIndex(2);
  EXPECT_TRUE(cell_->isEditingName());
  EXPECT_EQ(typed(), "李雷");
  EXPECT_EQ(nameChanges, std::vector<bool>{true});
  EXPECT_TRUE(fired.empty());
}

// The height is 32 for each entry plus 16 of padding: 7 entries give 240.
TEST_F(InMeetingCellTest, TheMoreButtonOpensAMenuOfThirtyTwoPerEntryAndNothingForAnEmptyList) {
  me(kHost);
  auto user = remote("u1");
  cell_->setAttendeeModel(user);
  cell_->setShowEnter(true);
  cell_->moreClickAction();
  auto menu = cell_->morePopMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->displaySize(), QSizeF(137, 32 * 7 + 16));
  EXPECT_EQ(menu->datasource().size(), 7u);
  EXPECT_TRUE(menu->isShown());
  // A second click leaves one menu on screen.
  cell_->moreClickAction();
  const auto second = cell_->morePopMenu();
  ASSERT_TRUE(second);
  // Either outcome passes: the same menu still open, or the old one closed and a new one shown.
  // The comparison with menu keeps one menu from being counted twice.
  EXPECT_EQ(static_cast<int>(menu->isShown()) + static_cast<int>(second != menu && second->isShown()), 1);
  menu = second;
  // Binding another participant closes it.
  auto other = remote("u2", kHost);
  cell_->setAttendeeModel(other);
  EXPECT_FALSE(menu->isShown());
  // The test still holds the menu strongly, so a null here means the row dropped its reference
  // itself and did not merely lose an expired one.
  EXPECT_FALSE(cell_->morePopMenu());
  // Another host: no entries, no menu.
  cell_->moreClickAction();
  EXPECT_FALSE(cell_->morePopMenu());
  // Lets the deletions that closing may have deferred run while the window and the row still
  // exist.
  menus_settle();
}

// Several entries show both buttons, exactly one shows the more button alone, and none hides both.
// A co-host looking at a host has the single chat entry.
TEST_F(InMeetingCellTest, HoverButtonsFollowTheNumberOfEntriesAndAnEmptyListIsLoggedAtEveryRefresh) {
  struct Row {
    const char* name;
    uint64_t localRole;
    uint64_t targetRole;
    uint64_t chatRange;
    bool micro;
    bool more;
  };
  const std::string debugLine = "[mac-rtc][mac-ui] debug 测试--怀疑走到了这里";
  for (const Row& row : {Row{"SeveralEntries", kHost, kAttendee, 0, true, true},
                         Row{"OneEntry", kCoHost, kHost, 0, false, true},
                         Row{"NoEntry", kAttendee, kAttendee, 3, false, false}}) {
    SCOPED_TRACE(row.name);
    room("", row.chatRange);
    me(row.localRole);
    auto user = remote("u1", row.targetRole);
    // Starts before the bind, so the refresh done by binding is counted as well.
    testsupport::FlowLogSince log;
    cell_->setAttendeeModel(user);
    cell_->refreshCellUi();
    ASSERT_TRUE(cell_->mouseEnterView());
    EXPECT_EQ(!cell_->microView()->isHidden(), row.micro);
    EXPECT_EQ(!cell_->moreView()->isHidden(), row.more);
    // Two for the empty list: one from setAttendeeModel() and one from the explicit
    // refreshCellUi().
    EXPECT_EQ(countOf(log.text(), debugLine), row.micro || row.more ? 0 : 2);
    cell_->setAttendeeModel(nullptr);
    manager().resetUsersForRoomEntry();
  }
}

// Renaming and an H.323 row both keep the hover panel away, but differ in the background: renaming
// blocks the tint too, while the H.323 row still takes it.
TEST_F(InMeetingCellTest, HoverShowsThePanelExceptWhileRenamingAndAnH323RowOnlyTints) {
  me(kHost);
  const QColor hover(0xEC, 0xEF, 0xF2);
  auto user = remote("u1");
  cell_->setAttendeeModel(user);
  ASSERT_TRUE(cell_->mouseEnterView());
  EXPECT_TRUE(cell_->mouseEnterView()->isHidden());
  cell_->setShowEnter(true);
  EXPECT_TRUE(cell_->showEnter());
  EXPECT_FALSE(cell_->mouseEnterView()->isHidden());
  EXPECT_EQ(cell_->fillColor(), hover);
  // The panel is attached to the right edge at full row height: 360 - 104 = 256.
  EXPECT_EQ(cell_->mouseEnterView()->geometry(), QRect(256, 0, 104, 64));
  // Button positions are relative to the panel: 104 - 16 - 32 = 56 here, then 56 - 8 - 32 = 16 for
  // the microphone.
  EXPECT_EQ(cell_->moreView()->geometry(), QRect(56, 16, 32, 32));
  EXPECT_EQ(cell_->microView()->geometry(), QRect(16, 16, 32, 32));
  EXPECT_EQ(cell_->moreView()->toolTip(), QStringLiteral("更多"));
  // The tip names what a click would do, not the present state, so with the audio off it offers to
  // turn the microphone on.
  EXPECT_EQ(cell_->microView()->toolTip(), QStringLiteral("开启麦克风"));
  // A refresh keeps the panel as it was.
  user->setAudioAvailable(true);
  cell_->refreshCellUi();
  EXPECT_FALSE(cell_->mouseEnterView()->isHidden());
  EXPECT_EQ(cell_->microView()->toolTip(), QStringLiteral("关闭麦克风"));
  // Hover has to end before the editor opens; otherwise the row would still be tinted and the
  // check for white below would prove nothing.
  cell_->setShowEnter(false);
  EXPECT_EQ(cell_->fillColor(), QColor(Qt::white));

  // While renaming, hover changes nothing at all.
  cell_->dealWithChangeName();
  cell_->setShowEnter(true);
  EXPECT_FALSE(cell_->showEnter());
  EXPECT_TRUE(cell_->mouseEnterView()->isHidden());
  EXPECT_EQ(cell_->fillColor(), QColor(Qt::white));
  cell_->closeNameChangeAction();

  auto h323 = remote("h323_room7");
  // The row recognises such a participant by the "h323_" mark. showEnter() stays false for it even
  // though the tint follows the pointer.
  cell_->setAttendeeModel(h323);
  cell_->setShowEnter(true);
  EXPECT_EQ(cell_->fillColor(), hover);
  EXPECT_FALSE(cell_->showEnter());
  EXPECT_TRUE(cell_->mouseEnterView()->isHidden());
  cell_->setShowEnter(false);
  EXPECT_EQ(cell_->fillColor(), QColor(Qt::white));
}

// The number is volume / 10 + 1 in whole numbers: 55 gives 5 + 1 = 6, and 100 gives 11, capped at
// 10. With the audio off the volume is not considered.
TEST_F(InMeetingCellTest, LevelImageIsTheVolumeTenthPlusOneCappedAtTenAndClosedWithoutAudio) {
  struct Row {
    bool audio;
    int64_t volume;
    const char* image;
  };
  me(kHost);
  auto user = remote("u1");
  // Bound once, outside the loop, so the images below can change only through
  // refreshWhenMicInputChange() reading the model again.
  cell_->setAttendeeModel(user);
  for (const Row& row : {Row{true, 0, "qvim_attendee_mic_1"}, Row{true, 55, "qvim_attendee_mic_6"},
                         Row{true, 90, "qvim_attendee_mic_10"}, Row{true, 100, "qvim_attendee_mic_10"},
                         Row{false, 100, "qvim_right_micro_close"}, Row{false, 0, "qvim_right_micro_close"}}) {
    SCOPED_TRACE(std::to_string(row.volume) + (row.audio ? " on" : " off"));
    user->setAudioAvailable(row.audio);
    user->setCurrentVolume(row.volume);
    cell_->refreshWhenMicInputChange();
    EXPECT_EQ(cell_->microImageName().toStdString(), row.image);
    EXPECT_EQ(cell_->microViewImageName().toStdString(), row.image);
  }
}

// The local user follows the same formula as anyone else: a volume of 30 gives 30 / 10 + 1 = 4.
TEST_F(InMeetingCellTest, TheLocalUsersLevelComesFromTheParticipantList) {
  auto self = me(kAttendee);
  self->setAudioAvailable(true);
  self->setCurrentVolume(30);
  cell_->setAttendeeModel(self);
  cell_->refreshWhenMicInputChange();
  EXPECT_EQ(cell_->microImageName().toStdString(), "qvim_attendee_mic_4");
}

// The limit is 50 UTF-16 units, unlike the shown name's limit of 16 composed characters. Unwanted
// characters are removed, and a character that would cross the limit is left out whole.
TEST_F(InMeetingCellTest, TypingDropsEmojiAndCutsAtFiftyUnitsBetweenWholeCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::string kept;
  };
  const std::string a49(49, 'a');
  const std::string a50(50, 'a');
  // 25 pairs make 50 ideographs of one unit each, exactly the limit, although they take 150 bytes
  // in UTF-8.
  const std::string han25 = [] {
    std::string s;
    for (int i = 0; i < 25; ++i) s += "中文";
    return s;
  }();
  for (const Row& row : {Row{"EmojiAndOtherScriptsGo", "ab😀c\u00e9d", "abcd"},
                         Row{"FiftyStays", a50, a50},
                         Row{"LongerIsCutToFifty", a50 + "bcd", a50},
                         Row{"FiftyIdeographs", han25 + "多", han25},
                         // A supplementary ideograph takes two units: it is dropped whole, never split.
                         Row{"SurrogatePairAtTheLimit", a49 + "\U00020000", a49},
                         // CR LF is one character of two units.
                         Row{"LineBreakPairAtTheLimit", a49 + "\r\n", a49}}) {
    SCOPED_TRACE(row.name);
    type(row.text);
    // For the two-unit characters at the limit, 49 + 2 = 51 is over 50, so the result is 49 units
    // long and not 50.
    EXPECT_EQ(typed(), row.kept);
  }
}

// Confirming an empty text, "null" or "(null)" closes the editor like a cancel. The two editor
// buttons report false on closing, whether or not a rename went out.
TEST_F(InMeetingCellTest, ConfirmRenamesOnlyWithARealTextAndClosingAlwaysReportsFalse) {
  recordCallbacks();
  me(kHost);
  auto user = remote("u1");
  user->setName("Old");
  cell_->setAttendeeModel(user);
  struct Row {
    const char* text;
    std::vector<std::string> fired;
  };
  for (const Row& row : {Row{"", {}}, Row{"null", {}}, Row{"(null)", {}}, Row{"新名字", {"changeName:新名字"}}}) {
    SCOPED_TRACE(row.text);
    fired.clear();
    nameChanges.clear();
    // Opened again in each pass because confirming closes it, which is also why each pass records
    // true and then false.
    cell_->dealWithChangeName();
    type(row.text);
    cell_->chooseNameAction();
    EXPECT_FALSE(cell_->isEditingName());
    EXPECT_EQ(fired, row.fired);
    EXPECT_EQ(nameChanges, (std::vector<bool>{true, false}));
  }
  // Cancel empties the field and renames nothing.
  fired.clear();
  nameChanges.clear();
  cell_->dealWithChangeName();
  type("Other");
  cell_->deleteNameAction();
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(nameChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(typed(), "");
  // Closing from outside says nothing.
  nameChanges.clear();
  cell_->dealWithChangeName();
  cell_->closeNameChangeAction();
  EXPECT_FALSE(cell_->isEditingName());
  // The single true comes from opening. An owner that calls closeNameChangeAction() gets no report
  // and has to keep track of the closing itself.
  EXPECT_EQ(nameChanges, std::vector<bool>{true});
}

// Repainting during a rename is put off: binding the same participant just sets a flag, and
// closing the editor pays it off.
TEST_F(InMeetingCellTest, TheSameParticipantBoundWhileRenamingRefreshesOnceTheEditorCloses) {
  me(kHost);
  auto user = remote("u1");
  user->setName("Before");
  cell_->setAttendeeModel(user);
  cell_->dealWithChangeName();
  user->setName("After");
  // Starts after the first bind, so that bind's own log lines do not enter the counts.
  testsupport::FlowLogSince log;
  cell_->setAttendeeModel(user);
  cell_->setAttendeeModel(user);
  EXPECT_TRUE(cell_->needRefresh());
  EXPECT_EQ(cell_->nameLab()->text(), QStringLiteral("Before"));
  // The end line is missing because both binds return early while the editor is open.
  EXPECT_EQ(countOf(log.text(), "setAttendeeModel 结束"), 0);
  cell_->deleteNameAction();
  EXPECT_FALSE(cell_->needRefresh());
  EXPECT_EQ(cell_->nameLab()->text(), QStringLiteral("After"));
  // Two binds were owed but one refresh ran, as the debt is a flag and not a count.
  EXPECT_EQ(countOf(log.text(), "__refreshCellUi 开始"), 1);
}

// Rows are reused, so nothing of the first participant may stay behind: not the hover, the menu,
// the editor or the link from the participant to the row.
TEST_F(InMeetingCellTest, BindingAnotherParticipantResetsTheRowAndThePreviousOneForgetsIt) {
  recordCallbacks();
  me(kHost);
  auto first = remote("u1");
  auto second = remote("u2");
  first->setName("First");
  second->setName("Second");
  cell_->setAttendeeModel(first);
  first->setCrtCell(cell_);
  // Hover comes before the editor, since setShowEnter() does nothing while renaming. This way
  // hover, menu and editor all have something to reset.
  cell_->setShowEnter(true);
  cell_->moreClickAction();
  auto menu = cell_->morePopMenu();
  ASSERT_TRUE(menu);
  cell_->dealWithChangeName();
  // Drops the true from opening, so the check below shows that rebinding closes the editor without
  // reporting false.
  nameChanges.clear();

  cell_->setAttendeeModel(second);
  second->setCrtCell(cell_);
  EXPECT_FALSE(cell_->isEditingName());
  EXPECT_TRUE(nameChanges.empty());
  EXPECT_FALSE(menu->isShown());
  EXPECT_FALSE(cell_->showEnter());
  EXPECT_TRUE(cell_->mouseEnterView()->isHidden());
  EXPECT_EQ(cell_->nameLab()->text(), QStringLiteral("Second"));
  // The first participant no longer reaches this row, so a later redraw for
  // it cannot paint over the second.
  EXPECT_FALSE(first->crtCell());
  EXPECT_EQ(second->crtCell(), cell_);

  // A participant pointing at some other row keeps that reference.
  auto otherRow = QvIMMasterInMeetingCell::create();
  // The row clears the previous participant's reference only when it points at this row. Clearing
  // it regardless would cut the participant off from the row that now shows it.
  second->setCrtCell(otherRow);
  cell_->setAttendeeModel(first);
  EXPECT_EQ(second->crtCell(), otherRow);
  menus_settle();
}

// The row must not keep its participant alive, and it has to cope when the participant disappears
// without an unbind.
TEST_F(InMeetingCellTest, AParticipantThatIsGoneReadsEmptyAndCallbacksGetNone) {
  recordCallbacks();
  me(kHost);
  {
    // Made directly instead of through remote(), so the test holds the sole lasting reference and
    // the participant dies at the end of this block.
    auto user = std::make_shared<QvMUserModel>();
    user->setAccountId("gone");
    user->setName("Gone");
    user->setRole(kHost);
    cell_->setAttendeeModel(user);
    EXPECT_EQ(cell_->nameLab()->text(), QStringLiteral("Gone"));
  }
  cell_->refreshCellUi();
  EXPECT_EQ(cell_->nameLab()->text(), QString());
  EXPECT_TRUE(cell_->subLabel()->isHidden());
  EXPECT_EQ(cell_->microImageName(), QvIMMasterInMeetingCell::kMicroClose);
  EXPECT_EQ(cell_->cameraImageName(), QvIMMasterInMeetingCell::kCameraClose);
  EXPECT_TRUE(cell_->returnArrayWithRole().empty());
  // The callback still fires, with a null participant, so handlers have to accept null.
  cell_->cancelMuteClickAction();
  ASSERT_EQ(firedUsers.size(), 1u);
  EXPECT_EQ(firedUsers[0], nullptr);
}

// The enter event reaches the button in both states; whether the editor is open decides if it
// changes the background and the cursor.
TEST_F(InMeetingCellTest, EditorButtonsTintUnderThePointerOnlyWhileTheEditorIsOpen) {
  me(kHost);
  cell_->setAttendeeModel(remote("u1"));
  auto* choose = cell_->chooseBtn();
  auto backgroundOf = [](QWidget* button) {
    return dynamic_cast<qvim_chrome::LayerButton*>(button)->layerBackground();
  };
  chrome_test::sendEnter(choose, QPointF(4, 4));
  EXPECT_EQ(backgroundOf(choose).alpha(), 0);
  EXPECT_EQ(platform::ui::cursorOf(choose), platform::ui::Cursor::kArrow);
  // Ends the first hover, so that the enter sent after the editor opens is a new one.
  chrome_test::sendLeave(choose);

  cell_->dealWithChangeName();
  for (QWidget* button : {static_cast<QWidget*>(cell_->chooseBtn()), static_cast<QWidget*>(cell_->deleteBtn())}) {
    chrome_test::sendEnter(button, QPointF(4, 4));
    // The tolerance leaves room for rounding: an alpha stored in eight bits would be 20 / 255,
    // about 0.078.
    EXPECT_NEAR(backgroundOf(button).alphaF(), 0.08, 0.005);
    EXPECT_EQ(platform::ui::cursorOf(button), platform::ui::Cursor::kPointingHand);
    chrome_test::sendLeave(button);
    EXPECT_EQ(backgroundOf(button).alpha(), 0);
    EXPECT_EQ(platform::ui::cursorOf(button), platform::ui::Cursor::kArrow);
  }
  // Editor geometry: from 4 right of the avatar to the row's end.
  EXPECT_EQ(cell_->changeNameView()->geometry(), QRect(52, 0, 308, 64));
  // Relative to the editor, which starts at 16 + 32 + 4 = 52 and is 308 wide: 308 - 16 - 24 = 268.
  // The delete button follows at 268 - 4 - 24 = 240.
  EXPECT_EQ(cell_->chooseBtn()->geometry(), QRect(268, 20, 24, 24));
  EXPECT_EQ(cell_->deleteBtn()->geometry(), QRect(240, 20, 24, 24));
  // The input ends 8 before the delete button, at 232, and starts at 4, which leaves 228. The top
  // is (64 - 24) / 2 = 20.
  EXPECT_EQ(cell_->inputFrame()->geometry(), QRect(4, 20, 228, 24));
}

}  // namespace
}  // namespace qvim_master_in_meeting_cell_test
