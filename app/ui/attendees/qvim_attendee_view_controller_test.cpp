/*
 * Drives the attendee page the way a user and the meeting would, and checks what it then shows:
 * who is in the in-meeting and waiting lists, which row is tied to whom, which tab, buttons and
 * settings menu appear, and which callbacks fire. Users and room state live in two process-wide
 * singletons, which the fixture resets around every test. A test fills them through join and
 * setWaiting, builds a page with open, and later tells the page about further changes by calling
 * its reload and change methods itself. The order matters: a page takes its list when it appears,
 * so somebody who joins afterwards is missing until a reload.
 */
#include "app/ui/attendees/qvim_attendee_view_controller.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_attendee_list_table.h"
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"
#include "app/ui/attendees/qvim_wait_room_switch_button.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "app/ui/video_layout/menus/qvim_attendee_pop_menu.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_bottom_view.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/popover.h"
#include "platform/ui/scroll_view.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <memory>
#include <string>
#include <vector>

namespace qvim_attendee_page_test {
namespace {

namespace dispatch = platform::dispatch;
using Page = QvIMAttendeeViewController;
using UserPtr = std::shared_ptr<QvMUserModel>;
using WaitPtr = std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>;

// Roles are bits that can be combined: kAttendee | kCreator is an attendee who created the
// meeting. The creator bit is tested on top of another role, not as a role of its own.
constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;
constexpr uint64_t kCreator = QvMUserModel::kRoleCreator;

// Both singletons outlive a page and a test, so whatever a test sets here is still there for the
// next one unless SetUp or TearDown puts it back.
QvMeetingManager& manager() { return QvMeetingManager::shared(); }
QvMeetingCrtRoomInfoMgr& room() { return QvMeetingCrtRoomInfoMgr::shared(); }

// The default state 0 means the person still waits; tests pass 1 for somebody already being
// admitted. The read mark stays at the model's default, which the red-mark test sets explicitly.
WaitPtr waiting(const std::string& id, const std::string& name, uint64_t statu = 0) {
  auto person = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
  person->setAccountId(id);
  person->setRealName(name);
  person->setAttendeeStatu(statu);
  return person;
}

// Comparing names instead of pointers checks membership and order in one step and gives a readable
// failure. Entries must not be null.
std::vector<std::string> names(const Page::UserList& users) {
  std::vector<std::string> out;
  for (const auto& user : users) out.push_back(user->name());
  return out;
}

std::vector<std::string> names(const Page::WaitList& people) {
  std::vector<std::string> out;
  for (const auto& person : people) out.push_back(person->realName());
  return out;
}

// The local user ("我") and remote participants by name, in a page of the
// panel's size that is on screen.
class AttendeePageTest : public testing::Test {
 protected:
  // The local user belongs to the manager and is never recreated here, so an account id that is
  // already set is kept while name and role are set afresh. Tests rely on the local user being in
  // the user set after the reset: one join gives a list of two.
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    room().resetForTesting();
    if (manager().myself()->accountId().empty()) manager().myself()->setAccountId("local");
    manager().resetUsersForRoomEntry();
    manager().myself()->setName("我");
    manager().myself()->setRole(kHost);
  }
  // Closes an open settings menu while the page still exists, then releases the page, and only
  // then clears the users and the room it was showing. The page is null in a test that never
  // called open.
  void TearDown() override {
    if (page_) page_->meetSettingChange();
    page_.reset();
    menus_test::settle();
    manager().resetUsersForRoomEntry();
    manager().myself()->setRole(0);
    room().resetForTesting();
    // Runs whatever is still queued, so that no leftover block executes in the middle of the next
    // test.
    dispatch::runMainQueueUntilIdle();
  }

  // The name is pasted into the JSON without escaping, so it must contain no quote or backslash.
  // The user is looked up only after the main queue has drained, so the returned model is ready to
  // use.
  static UserPtr join(const std::string& id, const std::string& name) {
    manager().addUser(id, R"({"userName":")" + name + R"("})");
    dispatch::runMainQueueUntilIdle();
    return manager().userForId(id);
  }
  // Hands over the complete waiting list, not an addition to it. A page that is already open has
  // to be told afterwards, for example with waitRoomCountChange.
  static void setWaiting(const std::vector<WaitPtr>& people) { room().setWaitRoomAttendeeList(people); }

  // Order matters: the callback is set before the page appears so that no call is missed, and size
  // and visibility come before viewWillAppear, which loads the list. Calling open again replaces
  // the page, so a reference from an earlier call must not be used any more.
  Page& open() {
    page_ = Page::create();
    page_->setWaitRoomVisiableCallback([this] { ++waitVisible_; });
    page_->view()->resize(360, 680);
    page_->view()->show();
    page_->viewWillAppear();
    return *page_;
  }
  // Calls the change handler by hand after setting the text, so the filter is already applied when
  // this returns.
  void type(const std::string& text) {
    page_->searchText()->setText(QString::fromStdString(text));
    page_->controlTextDidChange();
  }
  // Each row in sight shows the entry of the filtered list at its place, and
  // that entry points back at it.
  void expectRowsBound() {
    // Checks the link in both directions, cell to participant and participant to cell, because a
    // reused cell can be right on one side and stale on the other.
    const auto& list = page_->filterArray();
    int bound = 0;
    for (size_t row = 0; row < list.size(); ++row) {
      QvIMMasterInMeetingCell* cell = page_->inMeetingCellAt(static_cast<int64_t>(row));
      // Rows out of sight may have no cell, so the walk ends at the first gap. It therefore covers
      // the top of the list and expects the list to be scrolled there.
      if (!cell) break;
      EXPECT_EQ(cell->attendeeModel(), list[row]) << "row " << row;
      EXPECT_EQ(list[row]->crtCell().get(), cell) << "row " << row;
      ++bound;
    }
    // Without this a non-empty list whose row 0 has no cell would pass with nothing compared.
    if (!list.empty()) {
      EXPECT_GT(bound, 0);
    }
  }

  // The fixture's owning reference to the page. Resetting it is how a test makes the page go away
  // while rows or models are still held.
  std::shared_ptr<Page> page_;
  // Counts how often the page reported the waiting room as seen. It starts at 0 for each test
  // because gtest builds a new fixture object, but open does not reset it.
  int waitVisible_ = 0;
};

// Runs a series of searches on one page and compares the filtered list, the clear button, the
// empty view and the table's row count after each one.
TEST_F(AttendeePageTest, SearchFiltersInSetOrderCaseSensitivelyAndClears) {
  join("u1", "Li");
  join("u2", "lily");
  join("u3", "Bob");
  join("u4", "王Li");
  Page& page = open();
  // The expected order is read from the manager's set instead of being assumed from the order of
  // the joins.
  const std::vector<std::string> all = names(manager().userSet());
  // Four joins plus the local user make five.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(names(page.filterArray()), all);
  expectRowsBound();

  // Works out the expected result independently of the page with a case-sensitive substring search
  // over the full list. For "li" it keeps "lily" and drops "Li", "Bob" and "王Li".
  auto matching = [&all](const std::string& part) {
    std::vector<std::string> out;
    for (const auto& name : all) {
      if (name.find(part) != std::string::npos) out.push_back(name);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> shown;
    bool clearShown;
  };
  // The cases share a page and run in order, so the last one also proves that the list recovers
  // from the empty result of "zz". With "null" everyone is listed, yet the clear button shows
  // because the box does hold text.
  const std::vector<Case> cases = {
      {"lower case finds only lower case", "li", matching("li"), true},
      {"upper case finds upper case, mixed-script name included", "Li", matching("Li"), true},
      {"a spelled-out null counts as no text", "null", all, true},
      {"nothing matches: empty list", "zz", {}, true},
      {"emptied by typing: everyone", "", all, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    type(c.text);
    EXPECT_EQ(names(page.filterArray()), c.shown);
    // The button follows the text in the box, the empty view follows the number of matches; "null"
    // and "zz" differ in the second but not in the first.
    EXPECT_EQ(page.clearSearchTextBtn()->isHidden(), !c.clearShown);
    EXPECT_EQ(page.emptyView()->isHidden(), !c.shown.empty());
    EXPECT_EQ(page.listTable()->numberOfRows(), static_cast<int64_t>(c.shown.size()));
    expectRowsBound();
  }
  // Pins the helper itself to a literal, so that a helper returning too much or too little cannot
  // quietly agree with the page.
  EXPECT_EQ(matching("li"), std::vector<std::string>{"lily"});

  // Here the controller's own clearing is tested: nothing calls the change handler afterwards, so
  // clearCurrentInput must empty the box, hide the button and restore the list by itself.
  type("Bob");
  page.clearCurrentInput();
  EXPECT_TRUE(page.searchText()->text().isEmpty());
  EXPECT_TRUE(page.clearSearchTextBtn()->isHidden());
  EXPECT_EQ(names(page.filterArray()), all);
  EXPECT_TRUE(page.emptyView()->isHidden());
  EXPECT_EQ(page.emptyLabel()->text(), QString::fromUtf8("暂未搜索到相关成员"));
}

// The page must do no list work while hidden and must catch up when it returns. The title count is
// checked along with the list, since both belong to the same snapshot.
TEST_F(AttendeePageTest, HiddenPageKeepsItsSnapshotUntilItAppearsAgain) {
  join("u1", "Ann");
  Page& page = open();
  EXPECT_EQ(page.filterArray().size(), 2u);
  EXPECT_EQ(page.inMeetSwitchBtn()->detailLab()->text(), QString::fromUtf8("会议中(2)"));

  page.viewWillDisappear();
  EXPECT_FALSE(page.isVisible());
  // The manager now holds three users while the page still lists two. Each of the three reload
  // entry points has to leave it so, even with a participant who has no row yet.
  const UserPtr ben = join("u2", "Ben");
  page.reloadForAttendee();
  page.reloadAttendeeInfo(ben);
  page.reloadAttendeeNameInfo(ben);
  EXPECT_EQ(page.filterArray().size(), 2u) << "a hidden page reloads nothing";
  EXPECT_EQ(page.inMeetSwitchBtn()->detailLab()->text(), QString::fromUtf8("会议中(2)"));

  // Appearing takes the list again without a further reload call, which moves the title from 2 to
  // 3.
  page.viewWillAppear();
  EXPECT_TRUE(page.isVisible());
  EXPECT_EQ(names(page.filterArray()), names(manager().userSet()));
  EXPECT_EQ(page.inMeetSwitchBtn()->detailLab()->text(), QString::fromUtf8("会议中(3)"));
  expectRowsBound();
}

// Distinguishes a redraw of one row from a reload of the whole list by leaving a known gap in the
// list: Ben has joined but is not in it, so his absence or presence tells which of the two
// happened.
TEST_F(AttendeePageTest, OneParticipantRedrawsInPlaceAndOnlyARowlessOneReloadsTheList) {
  const UserPtr ann = join("u1", "Ann");
  Page& page = open();
  // The first half rests on Ann having a row; without one the call below would reload the list
  // instead of redrawing in place.
  ASSERT_NE(ann->crtCell(), nullptr);
  const UserPtr ben = join("u2", "Ben");

  // Ann has a row: it redraws, and the list (which does not hold Ben yet) stays.
  ann->setName("Anna");
  page.reloadAttendeeInfo(ann);
  // Still two entries although the manager has three users, so the whole list was not taken again.
  EXPECT_EQ(page.filterArray().size(), 2u);
  EXPECT_EQ(ann->crtCell()->nameLab()->text(), QString::fromUtf8("Anna"));

  // Ben has none: the list is taken again.
  page.reloadAttendeeInfo(ben);
  // The reload is triggered by one participant but brings the full set into the list, in the
  // manager's order.
  EXPECT_EQ(names(page.filterArray()), names(manager().userSet()));
  expectRowsBound();

  // A new name under a search may change who matches.
  type("Be");
  ASSERT_EQ(names(page.filterArray()), std::vector<std::string>{"Ben"});
  // "Bea" contains the searched "Be", so Ann joins Ben in the result and the count goes from 1 to
  // 2. This needs the name variant of the reload, which has to look at the filter again and not
  // only at Ann's row.
  ann->setName("Bea");
  page.reloadAttendeeNameInfo(ann);
  EXPECT_EQ(page.filterArray().size(), 2u);
}

TEST_F(AttendeePageTest, LevelReportsReachTheRowsOnlyWhileThePageShows) {
  const UserPtr ann = join("u1", "Ann");
  const UserPtr ben = join("u2", "Ben");
  Page& page = open();
  // The volumes change on the models only. Rows take them when the page is told through
  // refreshAttendeeWhenMicInputChange, and that is the step under test.
  ann->setAudioAvailable(true);
  ben->setAudioAvailable(true);
  ann->setCurrentVolume(55);
  ben->setCurrentVolume(90);
  // Taken while the page is showing, as the picture the hidden page must leave alone.
  const QString before = ann->crtCell()->microImageName();

  page.viewWillDisappear();
  page.refreshAttendeeWhenMicInputChange({ann, ben});
  EXPECT_EQ(ann->crtCell()->microImageName(), before);

  page.viewWillAppear();
  // Only the listed participants' rows take their level.
  page.refreshAttendeeWhenMicInputChange({ann});
  EXPECT_EQ(ann->crtCell()->microImageName(), QString::fromLatin1("qvim_attendee_mic_6"));
  // Ben's volume is already 90, but he was not in the reported list, so his row must not show that
  // level yet.
  EXPECT_NE(ben->crtCell()->microImageName(), QString::fromLatin1("qvim_attendee_mic_10"));
  // A null entry in the report is passed over. Volume 55 gave picture 6 above, and 90 gives
  // picture 10.
  page.refreshAttendeeWhenMicInputChange({ann, ben, nullptr});
  EXPECT_EQ(ben->crtCell()->microImageName(), QString::fromLatin1("qvim_attendee_mic_10"));
}

TEST_F(AttendeePageTest, ReusedRowsNeverRedrawForTheParticipantTheyShowedBefore) {
  std::vector<UserPtr> people;
  // With the local user that makes 31 rows; at the 64 per row used for scrolling they need 1984 in
  // a page 680 high, so cells have to be reused.
  for (int i = 1; i <= 30; ++i) people.push_back(join("u" + std::to_string(i), "p" + std::to_string(i)));
  Page& page = open();
  // Rows go to other participants as the filter and the scroll change.
  for (const char* text : {"p1", "p2", "", "p3"}) {
    // The result sizes vary on purpose: "p1" matches p1 and p10 to p19, 11 names; "p2" also
    // matches 11; the empty text brings back all 31; "p3" leaves p3 and p30. Growing and shrinking
    // lists push cells from one participant to another.
    type(text);
    // Scrolls ten rows down and back to the top, so cells change hands once more and
    // expectRowsBound can start at row 0.
    page.attendeeScroll()->scrollToPoint(QPointF(0, 64 * 10));
    page.attendeeScroll()->scrollToPoint(QPointF(0, 0));
    // Goes through the whole user set, not the filtered list, because somebody who was filtered
    // out is the one likely to keep a link to a cell that now shows another person. Having no cell
    // is fine.
    for (const auto& user : manager().userSet()) {
      const auto cell = user->crtCell();
      if (cell) {
        EXPECT_EQ(cell->attendeeModel(), user) << user->name() << " after \"" << text << "\"";
      }
    }
    expectRowsBound();
  }
}

TEST_F(AttendeePageTest, HoverLeavesThePreviousRowAndEntersTheNewOne) {
  for (int i = 1; i <= 4; ++i) join("u" + std::to_string(i), "p" + std::to_string(i));
  Page& page = open();
  // Reads the hover flag from the cells themselves. It does not check for null, so it needs a list
  // short enough for every row to have a cell; here there are five.
  auto hovered = [&page] {
    std::vector<int64_t> out;
    for (int64_t row = 0; row < static_cast<int64_t>(page.filterArray().size()); ++row) {
      if (page.inMeetingCellAt(row)->showEnter()) out.push_back(row);
    }
    return out;
  };
  struct Case {
    const char* name;
    // The row the table remembers the pointer on, with -1 for none. The page uses it to find the
    // row that has to lose its hover.
    int64_t lastEnter;
    int64_t row;
    std::vector<int64_t> hovered;
  };
  // State carries over from case to case. Row 2 is entered first; then, with 2 remembered and 3
  // entered, row 2 goes plain and row 3 lights up; then -1 clears row 3. Index 40 lies outside the
  // five rows and must be ignored both as the new row and as the remembered one.
  const std::vector<Case> cases = {
      {"first row entered", -1, 2, {2}},
      {"next row: the one before leaves", 2, 3, {3}},
      {"pointer leaves all rows", 3, -1, {}},
      {"an index past the list is ignored", -1, 40, {}},
      {"a stale previous index past the list is ignored", 40, 1, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the mouse action, which reads the remembered row while handling the move.
    page.listTable()->setLastEnter(c.lastEnter);
    page.dealWithMouseAction(c.row);
    EXPECT_EQ(hovered(), c.hovered);
  }
}

// A reload that moves rows keeps each row with its participant; the
// hover look stays only on the row under the pointer, or the row that moved
// away keeps its hover panel with nothing left to take it off.
TEST_F(AttendeePageTest, AReorderingReloadLeavesNoHoverOnARowThePointerIsNotOver) {
  std::vector<UserPtr> people;
  for (int i = 1; i <= 4; ++i) people.push_back(join("u" + std::to_string(i), "p" + std::to_string(i)));
  Page& page = open();
  auto hoveredNames = [&page] {
    std::vector<std::string> out;
    for (int64_t row = 0; row < static_cast<int64_t>(page.filterArray().size()); ++row) {
      if (page.inMeetingCellAt(row)->showEnter()) out.push_back(page.filterArray()[row]->name());
    }
    return out;
  };
  const auto& before = page.filterArray();
  // The last row is chosen so that the search is sure to move it: of five entries, row 4 becomes
  // row 0.
  const int64_t hoveredRow = static_cast<int64_t>(before.size()) - 1;
  // Keeps the participant and not the index, because the index means somebody else once the list
  // has been filtered.
  const UserPtr moving = before[static_cast<size_t>(hoveredRow)];
  page.dealWithMouseAction(hoveredRow);
  // Recorded after the action, since the action still needs the previous value.
  page.listTable()->setLastEnter(hoveredRow);
  ASSERT_EQ(hoveredNames(), std::vector<std::string>{moving->name()});

  // A search moves the hovered participant to the first row.
  type(moving->name());
  ASSERT_EQ(page.filterArray().front(), moving);
  expectRowsBound();
  // No pointer movement is simulated between the search and this check, so the reload itself has
  // to take the hover off the moved row.
  EXPECT_EQ(hoveredNames(), std::vector<std::string>{});

  // The search clears and the pointer goes to the first row: only that one is hovered.
  type("");
  // The full list is back and row 0 belongs to its original participant again. A hover left on the
  // row first used would show up here as a second name.
  page.dealWithMouseAction(0);
  page.listTable()->setLastEnter(0);
  EXPECT_EQ(hoveredNames(), std::vector<std::string>{page.filterArray()[0]->name()});
}

// Exercises the path from a control in a row or in the bottom bar, through the page, to whoever
// set the page's callback. One shared list records the calls, so the final comparison covers
// order, arguments and repeats.
TEST_F(AttendeePageTest, RowAndBottomBarActionsLeaveThroughThePagesCallbacks) {
  const UserPtr ann = join("u1", "Ann");
  setWaiting({waiting("w1", "Wang")});
  Page& page = open();
  std::vector<std::string> calls;
  // Nothing set yet: the controls do nothing.
  ann->crtCell()->cancelMuteClickAction();
  page.bottomView()->allMuteClickAction();

  // The callbacks refer to calls, a local of this test, while the page lives on until TearDown.
  // Nothing done there may fire them.
  page.setCancelMuteAction([&](const UserPtr& user) { calls.push_back("mic " + user->name()); });
  page.setChangeNameAction(
      [&](const UserPtr& user, const std::string& name) { calls.push_back("rename " + user->name() + " " + name); });
  page.setCallAction([&](const WaitPtr& person) { calls.push_back("admit " + person->realName()); });
  page.setDeleteAction([&](const WaitPtr& person) { calls.push_back("remove " + person->realName()); });
  page.setAllMuteAction([&] { calls.push_back("mute all"); });
  page.setCancelAllMuteAction([&] { calls.push_back("unmute all"); });
  page.setTakeBackInitiatorRightAction([&] { calls.push_back("regain"); });
  page.setDeleteAllAction([&] { calls.push_back("remove all"); });
  page.setCallAllAction([&] { calls.push_back("admit all"); });

  ann->crtCell()->cancelMuteClickAction();
  // Renaming takes three steps: open the row's editor, put in the text, confirm. The callback is
  // expected to see the old name in the model and the new one as its argument, hence "rename Ann
  // Annie".
  ann->crtCell()->dealWithChangeName();
  ann->crtCell()->nameTextField()->setText(QString::fromUtf8("Annie"));
  ann->crtCell()->chooseNameAction();
  page.bottomView()->allMuteClickAction();
  page.bottomView()->cancelAllMuteClickAction();
  page.bottomView()->takeBackInitiatorRightClickAction();
  // The waiting row is fetched only after switching to the waiting tab, where the waiting list is
  // on show.
  page.dealWithWaitSwitch(Page::kTabWaitRoom);
  ASSERT_NE(page.waitRoomCellAt(0), nullptr);
  page.waitRoomCellAt(0)->callClickAction();
  page.waitRoomCellAt(0)->deleteClickAction();
  page.bottomView()->deleteAllClickAction();
  page.bottomView()->callAllClickAction();

  // Nine entries for nine actions: the two clicks made before anything was set have left no trace.
  EXPECT_EQ(calls, (std::vector<std::string>{"mic Ann", "rename Ann Annie", "mute all", "unmute all", "regain",
                                             "admit Wang", "remove Wang", "remove all", "admit all"}));
}

TEST_F(AttendeePageTest, HostSwitchesToTheWaitingRoomWithTheSearchAlreadyTyped) {
  setWaiting({waiting("w1", "Wang"), waiting("w2", "Zhao"), waiting("w3", "Wan Li")});
  Page& page = open();
  EXPECT_FALSE(page.waitOpenTopView()->isHidden());
  // Three list positions are told apart: kListTop without the tab strip, kListTopBuilt when the
  // page is built with it, and kListTopChanged after waitRoomCountChange has laid the page out.
  EXPECT_EQ(page.attendeeScroll()->y(), Page::kListTopBuilt);
  EXPECT_TRUE(page.inWaitSwitchBtn()->showRed());
  EXPECT_EQ(page.inWaitSwitchBtn()->detailLab()->text(), QString::fromUtf8("等候室(3)"));
  EXPECT_EQ(page.waitSelectIdx(), Page::kTabInMeeting);
  EXPECT_TRUE(page.inMeetSwitchBtn()->isSelect());
  EXPECT_FALSE(page.bottomView()->showWait());
  EXPECT_EQ(waitVisible_, 0);

  // The only person in the meeting is the local user, so "Wan" empties this list, while in the
  // waiting room it matches "Wang" and "Wan Li" but not "Zhao". The text must carry over when the
  // tab changes.
  type("Wan");
  EXPECT_TRUE(page.filterArray().empty());
  page.inWaitSwitchBtn()->buttonClickAction();
  EXPECT_EQ(page.waitSelectIdx(), Page::kTabWaitRoom);
  // Switching to the tab counts as reading it: the unread number drops to 0, the callback runs
  // once and the red mark goes.
  EXPECT_EQ(room().waitRoomUnReadCount(), 0);
  EXPECT_EQ(waitVisible_, 1);
  EXPECT_FALSE(page.inWaitSwitchBtn()->showRed());
  EXPECT_TRUE(page.inWaitSwitchBtn()->isSelect());
  EXPECT_FALSE(page.inMeetSwitchBtn()->isSelect());
  EXPECT_TRUE(page.attendeeScroll()->isHidden());
  EXPECT_FALSE(page.waitRoomScroll()->isHidden());
  EXPECT_TRUE(page.bottomView()->showWait());
  EXPECT_EQ(names(page.waitFilterArray()), (std::vector<std::string>{"Wang", "Wan Li"}));
  // The empty view was due for the in-meeting list and has to be judged again for the list now
  // showing.
  EXPECT_TRUE(page.emptyView()->isHidden());
  for (int64_t row = 0; row < 2; ++row) {
    QvIMMasterInWaitRoomCell* cell = page.waitRoomCellAt(row);
    ASSERT_NE(cell, nullptr);
    // Waiting rows keep the same two-way link between cell and model as the in-meeting rows.
    EXPECT_EQ(cell->attendeeModel(), page.waitFilterArray()[static_cast<size_t>(row)]);
    EXPECT_EQ(page.waitFilterArray()[static_cast<size_t>(row)]->waitCell().get(), cell);
  }

  // Coming back on screen on the waiting tab clears the badges again.
  page.viewWillDisappear();
  page.viewWillAppear();
  EXPECT_EQ(waitVisible_, 2);

  // The search text is still "Wan", so going back must bring the empty view up again together with
  // the in-meeting list.
  page.inMeetSwitchBtn()->buttonClickAction();
  EXPECT_EQ(page.waitSelectIdx(), Page::kTabInMeeting);
  EXPECT_FALSE(page.attendeeScroll()->isHidden());
  EXPECT_TRUE(page.waitRoomScroll()->isHidden());
  EXPECT_FALSE(page.bottomView()->showWait());
  EXPECT_FALSE(page.emptyView()->isHidden()) << "nobody in the meeting matches \"Wan\"";
}

TEST_F(AttendeePageTest, WaitingTabNeedsTheHostAndSomebodyWaiting) {
  struct Case {
    const char* name;
    uint64_t role;
    size_t waitingPeople;
  };
  // Each case breaks exactly one of the two conditions, so neither can stand in for the other. A
  // new page is opened per case, after role and list are in place.
  for (const auto& c : {Case{"host, nobody waits", kHost, 0}, Case{"co-host, people wait", kCoHost, 2}}) {
    SCOPED_TRACE(c.name);
    manager().myself()->setRole(c.role);
    std::vector<WaitPtr> people;
    for (size_t i = 0; i < c.waitingPeople; ++i) people.push_back(waiting("w" + std::to_string(i), "w"));
    setWaiting(people);
    Page& page = open();
    EXPECT_TRUE(page.waitOpenTopView()->isHidden());
    EXPECT_EQ(page.attendeeScroll()->y(), Page::kListTop);
    // Called directly although the tab strip is hidden, because the switch has to refuse by itself
    // and not rely on the button being out of reach.
    page.switchToWaitRoom();
    EXPECT_EQ(page.waitSelectIdx(), Page::kTabInMeeting);
    EXPECT_FALSE(page.bottomView()->showWait());
  }
}

TEST_F(AttendeePageTest, WaitingRoomChangesWhileTheWaitingTabShows) {
  // Compared as a whole line, so the text here has to match what the page logs, character for
  // character.
  const std::string notHost = "[mac-rtc][mac-ui] waitRoomCountChange - 不再是主持人";
  struct Case {
    const char* name;
    std::vector<WaitPtr> after;
    uint64_t roleAfter;
    bool stays;
    bool notHostLine;
  };
  // The page may stay on the waiting tab only while the user is host and somebody waits. In the
  // second case Wang still waits, so only the lost role can be what sends the page back.
  const std::vector<Case> cases = {
      {"the last waiting person admitted", {}, kHost, false, false},
      {"the host role lost", {waiting("w1", "Wang")}, kCoHost, false, true},
      {"one more arrives", {waiting("w1", "Wang"), waiting("w2", "Zhao")}, kHost, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Role and list are put back on every pass, since the case before has changed both.
    manager().myself()->setRole(kHost);
    setWaiting({waiting("w1", "Wang")});
    Page& page = open();
    page.switchToWaitRoom();
    ASSERT_EQ(page.waitSelectIdx(), Page::kTabWaitRoom);
    // Created after the setup, so that the checks look at lines logged from here on and not at
    // those of the previous case.
    const testsupport::FlowLogSince log;

    // List and role both change before the single notification, which then has to work from the
    // new values of each.
    setWaiting(c.after);
    manager().myself()->setRole(c.roleAfter);
    page.waitRoomCountChange();

    EXPECT_EQ(log.has(notHost), c.notHostLine);
    EXPECT_TRUE(log.has("[mac-rtc][mac-ui] waitRoomCountChange - 开始"));
    // With the host role lost the handler leaves early: its start line is logged but its end line
    // is not.
    EXPECT_EQ(log.has("[mac-rtc][mac-ui] waitRoomCountChange - 结束"), !c.notHostLine);
    EXPECT_EQ(page.waitOpenTopView()->isHidden(), !c.stays);
    EXPECT_EQ(page.waitSelectIdx(), c.stays ? Page::kTabWaitRoom : Page::kTabInMeeting);
    EXPECT_EQ(page.attendeeScroll()->isHidden(), c.stays);
    EXPECT_EQ(page.bottomView()->showWait(), c.stays);
    // This height goes with the tab strip: when it is gone the list moves up to kListTop,
    // otherwise it sits at kListTopChanged.
    EXPECT_EQ(page.attendeeScroll()->y(), c.stays ? Page::kListTopChanged : Page::kListTop);
    if (c.stays) {
      EXPECT_EQ(names(page.waitFilterArray()), (std::vector<std::string>{"Wang", "Zhao"}));
    }
  }
}

TEST_F(AttendeePageTest, WaitingCountsAndTheRedMarkOnTheInMeetingTab) {
  Page& page = open();
  ASSERT_TRUE(page.waitOpenTopView()->isHidden());
  struct Case {
    const char* name;
    size_t people;
    bool read;
    QString title;
    bool red;
  };
  // The title shows the exact number up to 999 and "999+" from 1000 on. The red mark depends on
  // unread people, not on the number: two people who have been read give no mark.
  const std::vector<Case> cases = {
      {"first arrival, unread", 1, false, QString::fromUtf8("等候室(1)"), true},
      {"all read", 2, true, QString::fromUtf8("等候室(2)"), false},
      {"999 waiting", 999, false, QString::fromUtf8("等候室(999)"), true},
      {"1000 waiting", 1000, false, QString::fromUtf8("等候室(999+)"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WaitPtr> people;
    for (size_t i = 0; i < c.people; ++i) {
      people.push_back(waiting("w" + std::to_string(i), "w"));
      // Set before the list is handed over, so the page finds the read state already in place when
      // it counts.
      people.back()->setHasRead(c.read);
    }
    setWaiting(people);
    page.waitRoomCountChange();
    EXPECT_EQ(page.inWaitSwitchBtn()->detailLab()->text(), c.title);
    EXPECT_EQ(page.inWaitSwitchBtn()->showRed(), c.red);
    // The strip was hidden when the page opened with nobody waiting; the count change alone brings
    // it up, without taking the user away from the in-meeting tab.
    EXPECT_FALSE(page.waitOpenTopView()->isHidden());
    EXPECT_EQ(page.waitSelectIdx(), Page::kTabInMeeting);
    EXPECT_EQ(page.attendeeScroll()->y(), Page::kListTopChanged);
  }
}

TEST_F(AttendeePageTest, AdmitAllIsEnabledWhileSomebodyStillWaits) {
  setWaiting({waiting("w1", "Wang")});
  Page& page = open();
  page.switchToWaitRoom();
  struct Case {
    const char* name;
    std::vector<uint64_t> states;
    bool enabled;
  };
  // State 1 is somebody being admitted, 0 somebody still waiting. {1, 1, 0} enables the button for
  // the sake of the one 0; {1, 1} and the empty list give it nothing to do.
  const std::vector<Case> cases = {
      {"everyone is being admitted", {1, 1}, false},
      {"one new arrival", {1, 1, 0}, true},
      {"nobody waits", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WaitPtr> people;
    for (size_t i = 0; i < c.states.size(); ++i) people.push_back(waiting("w" + std::to_string(i), "w", c.states[i]));
    setWaiting(people);
    page.checkBottomViewStatu();
    // The page's copy of the list is renewed by checkBottomViewStatu itself; no separate reload is
    // made.
    EXPECT_EQ(page.inWaitArray().size(), c.states.size());
    EXPECT_EQ(page.bottomView()->callAllBtn()->isEnabled(), c.enabled);
    // Unlike admit all, this button does not depend on the states and stays enabled even for the
    // empty list.
    EXPECT_TRUE(page.bottomView()->deleteAllBtn()->isEnabled());
  }
}

// Follows the single open name editor through three situations: a second editor opening, a list
// reload, and closing. currentChangeNameUser must agree with the rows at each stop.
TEST_F(AttendeePageTest, OneRenameAtATimeAndOnlyTheLocalUsersSurvivesAReload) {
  const UserPtr ann = join("u1", "Ann");
  const UserPtr ben = join("u2", "Ben");
  const UserPtr me = manager().myself();
  Page& page = open();
  // A participant without a row counts as not editing, so the check also holds when a reload has
  // taken the row away.
  auto editing = [](const UserPtr& user) { return user->crtCell() && user->crtCell()->isEditingName(); };

  ann->crtCell()->dealWithChangeName();
  EXPECT_EQ(page.currentChangeNameUser(), ann);
  ben->crtCell()->dealWithChangeName();
  EXPECT_FALSE(editing(ann)) << "a second editor closes the first";
  EXPECT_TRUE(editing(ben));
  EXPECT_EQ(page.currentChangeNameUser(), ben);

  page.reloadForAttendee();
  EXPECT_FALSE(editing(ben)) << "a reload closes another participant's editor";
  EXPECT_EQ(page.currentChangeNameUser(), nullptr);

  me->crtCell()->dealWithChangeName();
  // The second reload starts from an editor that has already been restored once, which would
  // reveal a restore that works only the first time.
  for (int i = 0; i < 2; ++i) page.reloadForAttendee();
  EXPECT_TRUE(editing(me)) << "the local user's own editor stays open";
  EXPECT_EQ(page.currentChangeNameUser(), me);
  expectRowsBound();

  // Closing the editor hands the hover look back to its row.
  me->crtCell()->deleteNameAction();
  EXPECT_EQ(page.currentChangeNameUser(), nullptr);
  // Hover changes are held back during editing, so closing has to set the look again; no pointer
  // move is simulated here.
  EXPECT_TRUE(me->crtCell()->showEnter());
}

// After scrolling, free rows no longer come in the list's order; a reload
// still gives the local user's open editor back its own row.
TEST_F(AttendeePageTest, TheLocalUsersEditorSurvivesAReloadAfterScrolling) {
  for (int i = 1; i <= 30; ++i) join("u" + std::to_string(i), "p" + std::to_string(i));
  const UserPtr me = manager().myself();
  Page& page = open();
  // Jumps back and forth to mix up the order in which cells become free, and ends at offset 0,
  // where the assertion below expects the local user's row to have a cell.
  for (const double rows : {5.0, 12.0, 3.0, 0.0}) page.attendeeScroll()->scrollToPoint(QPointF(0, 64 * rows));
  ASSERT_NE(me->crtCell(), nullptr);
  me->crtCell()->dealWithChangeName();
  // Text that has not been confirmed yet. The reload has to keep it as well as the open editor, or
  // the user would lose what was typed.
  me->crtCell()->nameTextField()->setText(QString::fromUtf8("新名字"));
  page.reloadForAttendee();
  ASSERT_NE(me->crtCell(), nullptr);
  EXPECT_TRUE(me->crtCell()->isEditingName());
  EXPECT_EQ(me->crtCell()->nameTextField()->text(), QString::fromUtf8("新名字"));
  expectRowsBound();
}

// The pointer left a row while its editor was open (hover changes are held
// back then); when another row's rename closes that editor, the row must not
// stay tinted as if the pointer were still over it.
TEST_F(AttendeePageTest, ARenameElsewhereLeavesTheFirstRowWithoutItsHoverLook) {
  join("u1", "Ann");
  join("u2", "Ben");
  Page& page = open();
  // Two neighbouring rows of the three in the list. Who sits in them does not matter; only the
  // rows' looks are compared.
  const int64_t rowA = 1;
  const int64_t rowB = 2;
  // Moves first and records afterwards, so that the move still finds the row the pointer came
  // from.
  auto pointerAt = [&page](int64_t row) {
    page.dealWithMouseAction(row);
    page.listTable()->setLastEnter(row);
  };
  QvIMMasterInMeetingCell* a = page.inMeetingCellAt(rowA);
  QvIMMasterInMeetingCell* b = page.inMeetingCellAt(rowB);
  ASSERT_TRUE(a && b);
  pointerAt(rowA);
  a->dealWithChangeName();
  // Row A is editing at this moment, so it does not give up its hover look here. That is left to
  // the moment its editor closes, which the next line brings about.
  pointerAt(rowB);
  b->dealWithChangeName();
  EXPECT_FALSE(a->isEditingName());
  EXPECT_FALSE(a->showEnter());
  // Flag and painted colour are checked separately, since the flag could be cleared while the tint
  // stays.
  EXPECT_EQ(a->fillColor(), QColor(Qt::white));
  EXPECT_TRUE(b->isEditingName());
}

TEST_F(AttendeePageTest, RoleDecidesSettingsButtonSearchBarAndBottomBar) {
  struct Case {
    const char* name;
    uint64_t role;
    bool setButton;
    // Distance from the right edge of the search bar to the right edge of the page; it changes
    // with the room the settings button needs.
    int barRight;
    bool bottomBar;
  };
  // The creator bit brings the bottom bar to an attendee but not the settings button, so the two
  // cannot be derived from a single condition.
  const std::vector<Case> cases = {
      {"host", kHost, true, Page::kBarRightWithSet, true},
      {"co-host", kCoHost, true, Page::kBarRightWithSet, true},
      {"attendee who created the meeting", kAttendee | kCreator, false, Page::kBarRightWithoutSet, true},
      {"attendee", kAttendee, false, Page::kBarRightWithoutSet, false},
  };
  auto check = [](Page& page, const Case& c) {
    const int width = page.view()->width();
    EXPECT_EQ(page.setButton()->isHidden(), !c.setButton);
    EXPECT_EQ(width - (page.topView()->x() + page.topView()->width()), c.barRight);
    EXPECT_EQ(page.bottomView()->isHidden(), !c.bottomBar);
    const int listBottom = page.attendeeScroll()->y() + page.attendeeScroll()->height();
    // The list has to end where the bar begins: in a page 680 high that is 680 less kBottomHeight
    // with the bar, and 680 without it.
    EXPECT_EQ(listBottom, c.bottomBar ? page.view()->height() - Page::kBottomHeight : page.view()->height());
  };
  // The same expectations are applied twice, to pages built in a role and then to one page that
  // changes role, because the layout must come out the same either way.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("built as ") + c.name);
    manager().myself()->setRole(c.role);
    check(open(), c);
  }
  // One page through every role change.
  manager().myself()->setRole(kHost);
  Page& page = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("changed to ") + c.name);
    manager().myself()->setRole(c.role);
    page.reloadForRoleChange();
    check(page, c);
  }
}

// What the row's menu entries, microphone button and the waiting row's
// buttons raise reaches the page's callback of the same name with the same
// model; unset or after the page went, nothing happens.
TEST_F(AttendeePageTest, EveryRowCallbackReachesThePagesCallbackOfTheSameName) {
  const UserPtr ann = join("u1", "Ann");
  setWaiting({waiting("w1", "Wang")});
  Page& page = open();
  page.dealWithWaitSwitch(Page::kTabWaitRoom);
  // Plain pointers, usable only as long as the page keeps its cells. The last part of the test
  // takes shared ones for that reason.
  QvIMMasterInMeetingCell* row = ann->crtCell().get();
  QvIMMasterInWaitRoomCell* waitRow = page.waitRoomCellAt(0);
  ASSERT_TRUE(row && waitRow);
  const WaitPtr wang = page.waitFilterArray().front();

  std::vector<std::string> calls;
  // Makes a callback that logs its label and the user's name. The label is captured by value,
  // since the parameter is gone by the time the callback runs.
  auto user = [&calls](const char* what) {
    return [&calls, what](const UserPtr& who) { calls.push_back(std::string(what) + " " + who->name()); };
  };
  auto person = [&calls](const char* what) {
    return [&calls, what](const WaitPtr& who) { calls.push_back(std::string(what) + " " + who->realName()); };
  };
  // Setting and firing are kept apart so that the same fire can run once before and once after the
  // callback is set.
  struct Relay {
    const char* name;
    std::function<void()> set;    // the page's callback
    std::function<void()> fire;   // what the row raises
    std::string call;
  };
  // The rename entry expects two spaces after "Ann": one separates the words in the log, the other
  // is the first character of " 新 名字 ". It shows that the page passes the name on untrimmed.
  const std::vector<Relay> relays = {
      {"microphone", [&] { page.setCancelMuteAction(user("mic")); }, [&] { row->cancelMuteAction()(ann); }, "mic Ann"},
      {"camera", [&] { page.setOpenCameraAction(user("camera")); }, [&] { row->openCameraAction()(ann); }, "camera Ann"},
      {"chat", [&] { page.setChatAction(user("chat")); }, [&] { row->chatAction()(ann); }, "chat Ann"},
      {"rename",
       [&] {
         page.setChangeNameAction(
             [&](const UserPtr& who, const std::string& name) { calls.push_back("rename " + who->name() + " " + name); });
       },
       [&] { row->changeNameAction()(ann, " 新 名字 "); }, "rename Ann  新 名字 "},
      {"host", [&] { page.setSetInitiatorAction(user("host")); }, [&] { row->setInitiatorAction()(ann); }, "host Ann"},
      {"co-host", [&] { page.setSetCoinitiatorAction(user("cohost")); }, [&] { row->setCoinitiatorAction()(ann); },
       "cohost Ann"},
      {"lock window", [&] { page.setLockWindowAction(user("lockwindow")); }, [&] { row->lockWindowAction()(ann); },
       "lockwindow Ann"},
      {"focus", [&] { page.setSetFocusAction(user("focus")); }, [&] { row->setFocusAction()(ann); }, "focus Ann"},
      {"cancel focus", [&] { page.setCancelFocusAction(user("unfocus")); }, [&] { row->cancelFocusAction()(ann); },
       "unfocus Ann"},
      {"remove", [&] { page.setDeleteMemberAction(user("kick")); }, [&] { row->deleteMemberAction()(ann); }, "kick Ann"},
      {"admit", [&] { page.setCallAction(person("admit")); }, [&] { waitRow->callClickAction(); }, "admit Wang"},
      {"remove waiting", [&] { page.setDeleteAction(person("delete")); }, [&] { waitRow->deleteClickAction(); },
       "delete Wang"},
  };
  for (const Relay& relay : relays) {
    SCOPED_TRACE(relay.name);
    // Callbacks of earlier entries stay set, so both comparisons also prove that a row action does
    // not end up in another entry's callback.
    calls.clear();
    relay.fire();
    EXPECT_TRUE(calls.empty()) << "unset: nothing";
    relay.set();
    relay.fire();
    EXPECT_EQ(calls, std::vector<std::string>{relay.call});
  }
  EXPECT_EQ(wang->realName(), "Wang");

  // The rows hold the page weakly: once it is gone they raise nothing.
  const auto rowHeld = ann->crtCell();
  // Holding the cells here keeps them alive past the page, which is the situation to be tested.
  // After the reset below, the page reference and the callbacks that use it must not be touched.
  const auto waitHeld = wang->waitCell();
  calls.clear();
  page_.reset();
  ASSERT_TRUE(rowHeld && waitHeld);
  rowHeld->cancelMuteAction()(ann);
  rowHeld->deleteMemberAction()(ann);
  waitHeld->callClickAction();
  EXPECT_TRUE(calls.empty());
}

// Host and co-host see the meeting settings; the entries follow the room
// state's lock and waiting room, the height 36 per entry plus 32.
TEST_F(AttendeePageTest, SettingsMenuEntriesAndHeightFollowTheRoleAndTheRoomState) {
  struct Entry {
    std::string title;
    bool checked;
    // Lets whole entry lists be compared with one EXPECT_EQ.
    bool operator==(const Entry&) const = default;
  };
  struct Case {
    const char* name;
    uint64_t role;
    std::string lock;
    bool waitingRoom;
    std::vector<Entry> entries;
    double height;
  };
  // One entry gives 36 + 32 = 68, two give 2 * 36 + 32 = 104. Only "on" counts as locked; "off"
  // and the empty text both leave the entry unchecked. The creator bit adds no entries.
  const std::vector<Case> cases = {
      {"co-host, unlocked", kCoHost, "off", true, {{"锁定会议", false}}, 68},
      {"co-host, locked", kCoHost, "on", false, {{"锁定会议", true}}, 68},
      {"host, locked, waiting room on", kHost, "on", true, {{"锁定会议", true}, {"开启等候室", true}}, 104},
      {"host, neither", kHost, "", false, {{"锁定会议", false}, {"开启等候室", false}}, 104},
      {"host who created the meeting", kHost | kCreator, "off", true, {{"锁定会议", false}, {"开启等候室", true}}, 104},
      {"attendee", kAttendee, "on", true, {}, 0},
      {"attendee who created the meeting", kAttendee | kCreator, "on", true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager().myself()->setRole(c.role);
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setLock(c.lock);
    info->setWaitingRoom(c.waitingRoom);
    // Put in place before the page is opened and the entries are built, since their check marks
    // are read from it.
    room().setMeetingInfoModel(info);
    Page& page = open();

    std::vector<Entry> entries;
    for (const auto& item : page.returnSettingArray()) {
      entries.push_back({item->titleStr().toStdString(), item->checked()});
      EXPECT_TRUE(item->subString().isEmpty());
      EXPECT_FALSE(item->showLine());
      EXPECT_FALSE(item->needRed());
    }
    EXPECT_EQ(entries, c.entries);

    // Called directly because the button is hidden for an attendee; the action itself has to open
    // nothing when there are no entries.
    page.clickSetAction(page.setButton());
    const auto menu = page.setPopMenu();
    if (c.entries.empty()) {
      EXPECT_EQ(menu, nullptr) << "no entries, no menu";
      continue;
    }
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->alertTitle(), QString::fromUtf8("会议设置"));
    EXPECT_EQ(menu->displaySize(), QSizeF(278, c.height));
    ASSERT_EQ(menu->datasource().size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(menu->datasource()[i]->titleStr().toStdString(), c.entries[i].title);
    }
    const auto popover = menu->popover();
    ASSERT_TRUE(popover && popover->isShown());
    EXPECT_EQ(popover->contentSize(), QSizeF(278, c.height));
    // Closes this case's menu before the next pass replaces the page it belongs to.
    page.meetSettingChange();
    menus_test::settle();
  }
}

// The settings button opens the menu against itself; switching an entry
// reports its new state to the lock or waiting-room callback and closes the
// menu; a second opening replaces the first menu.
TEST_F(AttendeePageTest, SettingsMenuChoicesReachTheLockAndWaitingRoomCallbacks) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setLock("on");
  info->setWaitingRoom(true);
  room().setMeetingInfoModel(info);
  Page& page = open();
  std::vector<std::string> calls;

  // Sends a real click to the button instead of calling the action, then returns an owning
  // pointer, because the page itself does not keep the menu alive.
  auto openMenu = [&page]() -> std::shared_ptr<QvIMAttendeePopMenu> {
    chrome_test::sendClick(page.setButton(), QPointF(14, 14), QPointF(14, 14));
    QCoreApplication::processEvents();
    return page.setPopMenu();
  };
  // A menu that is gone or has no popover counts as not shown, so the helper can be used after
  // closing as well.
  auto shown = [](const std::shared_ptr<QvIMAttendeePopMenu>& menu) {
    const auto popover = menu ? menu->popover() : nullptr;
    return popover && popover->isShown();
  };

  // Unset callbacks: the switch changes nothing, the menu still closes.
  auto menu = openMenu();
  ASSERT_TRUE(shown(menu));
  // Entry 0 is the lock and entry 1 the waiting room, the order in which the host's entries are
  // built.
  menu->datasource()[0]->cell()->clickAction();
  EXPECT_FALSE(shown(menu));
  menus_test::settle();

  page.setLockMeetingAction([&](bool on) { calls.push_back(std::string("lock ") + (on ? "on" : "off")); });
  page.setOpenWaitRoomAction([&](bool on) { calls.push_back(std::string("wait ") + (on ? "on" : "off")); });
  menu = openMenu();
  ASSERT_TRUE(shown(menu));
  {
    const QRect button(page.setButton()->mapToGlobal(QPoint(0, 0)), page.setButton()->size());
    const QRect window = menu->popover()->window()->geometry();
    EXPECT_NEAR(window.center().x(), button.center().x(), 1) << "anchored to the settings button";
    // QRect::bottom() is top + height - 1, hence the extra 1: a button from 100 with height 28 has
    // bottom 127, and a popover touching it starts at 128. Either side is accepted, below or above
    // the button.
    EXPECT_TRUE(window.top() == button.bottom() + 1 || window.bottom() + 1 == button.top());
  }
  menu->datasource()[1]->cell()->clickAction();
  EXPECT_FALSE(shown(menu));
  // Gives up the test's own reference first; otherwise the page's weak one would still find the
  // menu and the check below would say nothing.
  menu.reset();
  menus_test::settle();
  EXPECT_EQ(page.setPopMenu(), nullptr) << "held weakly";

  menu = openMenu();
  menu->datasource()[0]->cell()->clickAction();
  // Both settings were on, so switching reports off. The unset click earlier added nothing, and
  // the lock still reads "on" here because the callback only reports and does not write the room
  // state.
  EXPECT_EQ(calls, (std::vector<std::string>{"wait off", "lock off"}));
  menus_test::settle();

  // Changes the model the room already holds, so the next menu has to read the state anew when it
  // opens; the lock entry then switches to on.
  info->setLock("off");
  // Both menus are held here, so the first can still be asked whether it was closed when the
  // second took its place.
  const auto first = openMenu();
  const auto second = openMenu();
  EXPECT_FALSE(shown(first));
  EXPECT_TRUE(shown(second));
  second->datasource()[0]->cell()->clickAction();
  EXPECT_EQ(calls.back(), "lock on");
}

// The owner's lock-change event and a role change both close an open
// settings menu.
TEST_F(AttendeePageTest, ALockChangeAtTheOwnerOrARoleChangeClosesTheSettingsMenu) {
  // The page comes from its owning panel here and not from open, so page_ stays null and size,
  // visibility and appearance are set up by hand.
  const auto panel = QvIMRightCommunityViewController::create();
  const auto page = panel->attendeeCtrl();
  page->view()->resize(360, 680);
  page->view()->show();
  page->viewWillAppear();
  auto shownMenu = [&page] {
    const auto menu = page->setPopMenu();
    const auto popover = menu ? menu->popover() : nullptr;
    return popover && popover->isShown();
  };

  page->setButton()->performClick();
  ASSERT_TRUE(shownMenu());
  // Goes through the panel on purpose: the event has to be passed on from the owner to the page.
  panel->meetSetChange();
  EXPECT_FALSE(shownMenu());
  menus_test::settle();

  page->setButton()->performClick();
  ASSERT_TRUE(shownMenu());
  manager().myself()->setRole(kCoHost);
  page->reloadForRoleChange();
  EXPECT_FALSE(shownMenu());
  menus_test::settle();
  // Nothing open: both leave the page as it was.
  panel->meetSetChange();
  // With no menu open this must do nothing harmful, so the calls are repeated on the idle page.
  page->reloadForRoleChange();
  EXPECT_EQ(page->setPopMenu(), nullptr);
}

// The page tells its bottom bar the tab and the role; these are the buttons
// the user then sees.
TEST_F(AttendeePageTest, BottomBarShowsTheButtonsOfTheRoleAndTab) {
  auto visible = [](Page& page) {
    std::vector<std::string> out;
    QvIMBottomView* bar = page.bottomView();
    // isVisibleTo(bar) tells whether a button would show if the bar did, so a hidden bar needs its
    // own check or its buttons would still be counted.
    if (bar->isHidden()) return out;
    // The titles are labels of this test and are not read from the buttons. Their order here fixes
    // the order expected in the cases.
    const std::vector<std::pair<platform::ui::Button*, const char*>> buttons = {
        {bar->allMuteBtn(), "全员静音"},
        {bar->cancelAllMuteBtn(), "解除全员静音"},
        {bar->takeBackInitiatorRightBtn(), "收回主持人权限"},
        {bar->deleteAllBtn(), "全部移除"},
        {bar->callAllBtn(), "全部准入"}};
    for (const auto& [button, title] : buttons) {
      if (button && button->isVisibleTo(bar)) out.push_back(title);
    }
    return out;
  };
  using Titles = std::vector<std::string>;
  struct Case {
    const char* name;
    uint64_t role;
    Titles inMeeting;
  };
  // Host and co-host get the two mute buttons, and the creator bit adds the one for taking back
  // the host role. An attendee who is the creator has only that one.
  const std::vector<Case> cases = {
      {"host", kHost, {"全员静音", "解除全员静音"}},
      {"co-host", kCoHost, {"全员静音", "解除全员静音"}},
      {"co-host who created the meeting", kCoHost | kCreator, {"全员静音", "解除全员静音", "收回主持人权限"}},
      {"attendee who created the meeting", kAttendee | kCreator, {"收回主持人权限"}},
      {"attendee", kAttendee, {}},
  };
  // One person in state 0 and one in state 1: admit all is enabled for Wang's sake and must go off
  // once only Zhao is left.
  setWaiting({waiting("w1", "Wang"), waiting("w2", "Zhao", 1)});
  manager().myself()->setRole(kHost);
  Page& page = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager().myself()->setRole(c.role);
    page.reloadForRoleChange();
    page.waitRoomCountChange();
    EXPECT_EQ(visible(page), c.inMeeting);
  }
  // Back to host: the waiting tab shows remove all and admit all; admit
  // all is off once nobody is left with the state 0.
  manager().myself()->setRole(kHost);
  // The last case left the role at attendee, so the page is brought up to date as host before it
  // is asked to switch tabs.
  page.reloadForRoleChange();
  page.waitRoomCountChange();
  page.checkBottomViewStatu();
  page.switchToWaitRoom();
  EXPECT_EQ(visible(page), (Titles{"全部移除", "全部准入"}));
  EXPECT_TRUE(page.bottomView()->callAllBtn()->isEnabled());
  setWaiting({waiting("w2", "Zhao", 1)});
  page.waitRoomCountChange();
  page.checkBottomViewStatu();
  EXPECT_FALSE(page.bottomView()->callAllBtn()->isEnabled());
  EXPECT_TRUE(page.bottomView()->deleteAllBtn()->isEnabled());
  // Going back must swap the buttons again, even though the waiting list is not empty.
  page.inMeetSwitchBtn()->buttonClickAction();
  EXPECT_EQ(visible(page), (Titles{"全员静音", "解除全员静音"}));
}

}  // namespace
}  // namespace qvim_attendee_page_test
