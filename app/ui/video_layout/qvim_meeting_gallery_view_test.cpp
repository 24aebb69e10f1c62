/*
 * Checks the paged gallery at three depths: the layout arithmetic with no widget, the widget over
 * a meeting that merely records what it is asked, and the widget over the real meeting manager
 * with a recording SDK beneath. The middle group drives the gallery as its host would, changing
 * the participant list first and then sending the event, and compares the grid's tiles with the
 * list's slice and the recorded video calls with an exact sequence. The last group counts the
 * remote views really started and stopped, which the recording meeting cannot show because its
 * refresh stops nothing. Tables that page or remove participants build a new meeting and view for
 * every row, so no page or video state carries over.
 */
#include "app/ui/video_layout/qvim_meeting_gallery_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/ui/button.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

namespace qvim_meeting_gallery_view_test {
namespace {

using Calls = std::vector<std::string>;
using UserPtr = std::shared_ptr<QvMUserModel>;
using Layout = QvIMMeetingGalleryFlowLayout;

// --- Layout tables ---

std::vector<QRectF> placeTiles(int64_t count, const QSizeF& frame) {
  // The count goes in twice, as the page's size and as the number of items, because the layout
  // regroups a pass when the two agree. The queried rectangle is the whole frame, so no tile falls
  // outside it.
  Layout layout;
  layout.setCollectionItemCount(count);
  layout.prepare(count, QvIMMeetingGalleryView::tileSizeFor(frame, count), frame);
  std::vector<QRectF> out;
  for (const auto& placed : layout.layoutAttributesForElementsInRect(QRectF(QPointF(), frame))) out.push_back(placed.frame);
  return out;
}

// The tile is bound by whichever side of its cell runs out first. Five in 900 x 600 get cells of
// 300 x 300, and the width gives 300 x 168.75; in 1600 x 400 the cells are about 533 x 200, so the
// height of 200 decides and the width is 200 * 16 / 9, about 355.6.
TEST(PagedGalleryLayoutTest, EveryTileIsTheLargestSixteenByNineInItsGridCell) {
  struct Row {
    const char* name;
    int64_t count;
    QSizeF frame;
    QSizeF tile;
  } rows[] = {
      {"one in a wide view: as high as the view", 1, {1600, 600}, {1600.0 * 600 / 900, 600}},
      {"one in a tall view: as wide as the view", 1, {1000, 900}, {1000, 562.5}},
      {"one in a 16:9 view: the view itself", 1, {1600, 900}, {1600, 900}},
      {"five: three columns of two rows, width-bound", 5, {900, 600}, {300, 168.75}},
      {"five: height-bound", 5, {1600, 400}, {200.0 * 16 / 9, 200}},
      {"sixteen: four by four, exactly 16:9 cells", 16, {1600, 900}, {400, 225}},
      {"sixteen: width-bound", 16, {1600, 1000}, {400, 225}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QSizeF tile = QvIMMeetingGalleryView::tileSizeFor(row.frame, row.count);
    // A tolerance is used because the expected thirds and ninths have no exact binary form and may
    // be worked out in another order than in the gallery.
    EXPECT_NEAR(tile.width(), row.tile.width(), 1e-9);
    EXPECT_NEAR(tile.height(), row.tile.height(), 1e-9);
  }
}

TEST(PagedGalleryLayoutTest, RowsFollowTheGridTableAndRowsAndGridAreCentred) {
  struct Row {
    const char* name;
    int64_t count;
    QSizeF frame;
    // Left and top follow from the space left over. One tile of 562.5 in a height of 900 starts at
    // (900 - 562.5) / 2 = 168.75. Five make two rows of 168.75, so the grid starts at (600 -
    // 337.5) / 2 = 131.25 and the second row at 300; its two tiles leave 300 of the width free,
    // hence the left edge at 150.
    std::vector<QRectF> tiles;
  } rows[] = {
      {"one: centred vertically", 1, {1000, 900}, {{0, 168.75, 1000, 562.5}}},
      {"five: three above two, the two centred, both rows centred vertically",
       5,
       {900, 600},
       {{0, 131.25, 300, 168.75},
        {300, 131.25, 300, 168.75},
        {600, 131.25, 300, 168.75},
        {150, 300, 300, 168.75},
        {450, 300, 300, 168.75}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // QRectF equality is approximate, so rounding in the last digits does not fail the comparison.
    EXPECT_EQ(placeTiles(row.count, row.frame), row.tiles);
  }
  // Five in a wide view: the flow alone would put four in the first row.
  const QSizeF wide(1600, 400);
  // At about 355.6 wide, four tiles take about 1422 of the 1600 and a fifth does not fit. That
  // makes this frame a real test of the regrouping, since the table wants three in the first row.
  const double w = 200.0 * 16 / 9;
  Layout flow;
  flow.prepare(5, QvIMMeetingGalleryView::tileSizeFor(wide, 5), wide);
  // Index 3 is the fourth tile; a top of 0 shows that the plain flow still has it in the first
  // row.
  EXPECT_EQ(flow.flowAttributesInRect(QRectF(QPointF(), wide))[3].frame.top(), 0) << "the flow's own rows";
  const std::vector<QRectF> regrouped = placeTiles(5, wide);
  ASSERT_EQ(regrouped.size(), 5u);
  // The rows are centred separately: three tiles start at about 266.7, two at about 444.4. Two
  // rows of 200 fill the height of 400, so the grid begins at 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(regrouped[i], QRectF((1600 - 3 * w) / 2 + i * w, 0, w, 200)) << i;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(regrouped[3 + i], QRectF((1600 - 2 * w) / 2 + i * w, 200, w, 200)) << i;
  // Sixteen: four full rows from the grid's top, centred in a taller view.
  const std::vector<QRectF> sixteen = placeTiles(16, {1600, 1000});
  ASSERT_EQ(sixteen.size(), 16u);
  // The tiles are width-bound at 400 x 225, so four rows take 900 of the 1000 and leave 50 above
  // and below.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sixteen[i], QRectF(400.0 * (i % 4), 50 + 225.0 * (i / 4), 400, 225)) << i;
}

// Covers every page size from 1 to 16 and ties the layout's row lookup to the gallery's static
// table, so a change to one without the other fails here. With five items in three columns, the
// row count is (5 + 3 - 1) / 3 = 2, and item 4 lands in row (4 - 1) / 3 + 1 = 2.
TEST(PagedGalleryLayoutTest, TheRowOfEveryItemIsTheGridTableFilledRowByRow) {
  for (int64_t m = 1; m <= 16; ++m) {
    Layout layout;
    layout.setCollectionItemCount(m);
    const int64_t columns = QvIMMeetingGalleryView::columnsForCount(m);
    EXPECT_EQ(layout.returnNumberOfRow(), QvIMMeetingGalleryView::rowsForCount(m)) << m;
    EXPECT_EQ((m + columns - 1) / columns, QvIMMeetingGalleryView::rowsForCount(m)) << m;
    for (int64_t n = 1; n <= m; ++n) EXPECT_EQ(layout.returnRowIndexWithIdx(n), (n - 1) / columns + 1) << m << ", " << n;
  }
}

TEST(PagedGalleryLayoutTest, APassWithoutEveryTileOfThePageKeepsTheLastCompleteOne) {
  Layout layout;
  const QSizeF frame(900, 600);
  // The page is declared as four tiles, so the passes prepared with three below count as
  // incomplete.
  layout.setCollectionItemCount(4);
  // Before any complete pass: the flow's own places.
  layout.prepare(3, {300, 168.75}, frame);
  const auto first = layout.layoutAttributesForElementsInRect(QRectF(QPointF(), frame));
  EXPECT_EQ(first, layout.flowAttributesInRect(QRectF(QPointF(), frame)));
  layout.prepare(4, QvIMMeetingGalleryView::tileSizeFor(frame, 4), frame);
  const auto complete = layout.layoutAttributesForElementsInRect(QRectF(QPointF(), frame));
  ASSERT_EQ(complete.size(), 4u);
  // The tile size is changed as well, so that a layout computed afresh could not be mistaken for
  // the remembered one.
  layout.prepare(3, {10, 10}, frame);
  EXPECT_EQ(layout.layoutAttributesForElementsInRect(QRectF(QPointF(), frame)), complete);
}

// --- Behaviour over a recording meeting ---

// The participants in display order, and the video calls the gallery makes.
class RecordingMeeting : public QvIMGalleryMeeting {
 public:
  UserList users() const override { return list; }
  void startVideoForUser(const UserPtr& user) override {
    calls.push_back("start " + user->userId());
    // The flag is what keeps a later reload from starting the same video again. The refresh below
    // does not clear it, so in tests over this class a participant once started stays started
    // until a test resets the flag by hand.
    user->setIsShowing(true);
  }
  void galleryRefreshForPage(int64_t page, int64_t oldPage, int64_t pageSize) override {
    calls.push_back("refresh " + std::to_string(page) + "," + std::to_string(oldPage) + "," + std::to_string(pageSize));
  }

  UserList list;
  Calls calls;
};

UserPtr makeUser(const std::string& id) {
  auto user = std::make_shared<QvMUserModel>();
  user->setUserId(id);
  user->setName(id);
  user->setVideoAvailable(true);
  return user;
}

Calls starts(int from, int to) {
  Calls out;
  // Both ends are included: starts(16, 19) gives four entries.
  for (int i = from; i <= to; ++i) out.push_back("start u" + std::to_string(i));
  return out;
}

// Supplies a gallery of 1600 x 900 over a recording meeting. The meeting has its initialiser at
// its declaration, so it exists before the constructor body hands it to the view.
class PagedGalleryTest : public testing::Test {
 protected:
  PagedGalleryTest() {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    view_ = std::make_unique<QvIMMeetingGalleryView>(meeting_);
    view_->resize(1600, 900);
  }

  // u0 ... u<count-1>, before the gallery first shows.
  void startWith(int count) {
    for (int i = 0; i < count; ++i) meeting_->list.push_back(makeUser("u" + std::to_string(i)));
    // Shown before the refresh, because a hidden gallery makes empty items and starts nothing.
    view_->show();
    view_->refreshWhenUserCountChange();
    // Forgets the starts of page 0, so that tests compare just the calls their own steps cause.
    meeting_->calls.clear();
  }
  void joinAt(size_t index, const std::string& id) {
    auto user = makeUser(id);
    // The list must change before the event is sent: the gallery looks the newcomer up there and
    // ignores one it does not find.
    meeting_->list.insert(meeting_->list.begin() + static_cast<long>(index), user);
    view_->onRtcUserAdded(user);
  }
  void leaveAt(size_t index) {
    // The participant is copied out before the erase, which keeps the model alive for the event;
    // the index passed on is the place it had before leaving.
    auto user = meeting_->list[index];
    meeting_->list.erase(meeting_->list.begin() + static_cast<long>(index));
    view_->onRtcUserRemoved(user, static_cast<int64_t>(index));
  }
  // The ids the page should show, and those it shows.
  std::vector<std::string> expectedPage() const {
    std::vector<std::string> out;
    // Page 1 of twenty participants starts at index 16 and ends with the list, giving four ids.
    const size_t start = static_cast<size_t>(view_->currentPage() * 16);
    for (size_t i = start; i < meeting_->list.size() && i < start + 16; ++i) out.push_back(meeting_->list[i]->userId());
    return out;
  }
  std::vector<std::string> shownPage() const {
    std::vector<std::string> out;
    for (const auto& item : view_->items()) {
      // Looks among direct children alone, so a tile that another widget has taken over reads as
      // an empty place.
      auto* tile = item->view()->findChild<QvMeetingFocusCell*>(QString(), Qt::FindDirectChildrenOnly);
      out.push_back(tile && tile->model() ? tile->model()->userId() : "(empty)");
    }
    return out;
  }
  // isHidden tells whether the button itself was hidden. isVisible would also depend on the
  // gallery and its window being on screen.
  bool leftShown() { return !view_->leftPageBtn()->isHidden(); }
  bool rightShown() { return !view_->rightPageBtn()->isHidden(); }

  std::shared_ptr<RecordingMeeting> meeting_ = std::make_shared<RecordingMeeting>();
  std::unique_ptr<QvIMMeetingGalleryView> view_;
};

TEST_F(PagedGalleryTest, PagesOfSixteenWithTheirButtons) {
  struct Row {
    const char* name;
    int participants;
    int downs, ups;
    int64_t pageCount, page;
    bool left, right;
  } rows[] = {
      {"sixteen: one page, no buttons", 16, 0, 0, 1, 0, false, false},
      {"sixteen, down: stays", 16, 1, 0, 1, 0, false, false},
      {"seventeen: the right button on page 0", 17, 0, 0, 2, 0, false, true},
      {"seventeen, down: the last page hides the right button", 17, 1, 0, 2, 1, true, false},
      {"seventeen, down twice: down on the last page stays", 17, 2, 0, 2, 1, true, false},
      {"forty, down twice and up: the middle page shows both", 40, 2, 1, 3, 1, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    meeting_ = std::make_shared<RecordingMeeting>();
    view_ = std::make_unique<QvIMMeetingGalleryView>(meeting_);
    view_->resize(1600, 900);
    startWith(row.participants);
    // The buttons are clicked whether or not they are showing, so rows such as sixteen
    // participants also cover a step with no page to go to.
    for (int i = 0; i < row.downs; ++i) view_->rightPageBtn()->performClick();
    for (int i = 0; i < row.ups; ++i) view_->leftPageBtn()->performClick();
    EXPECT_EQ(view_->pageCount(), row.pageCount);
    EXPECT_EQ(view_->currentPage(), row.page);
    EXPECT_EQ(leftShown(), row.left);
    EXPECT_EQ(rightShown(), row.right);
    EXPECT_EQ(view_->needShowLeftButton(), row.left);
    EXPECT_EQ(view_->needShowRightButton(), row.right);
    EXPECT_EQ(shownPage(), expectedPage());
  }
}

TEST_F(PagedGalleryTest, APageChangeShowsTheNewSliceStartsItsTilesAndHasTheMeetingPageTheVideo) {
  startWith(20);
  // The buttons sit 12 in from the sides and are centred vertically: (900 - 48) / 2 = 426, and
  // 1600 - 12 - 20 = 1568 for the right one.
  EXPECT_EQ(view_->leftPageBtn()->geometry(), QRect(12, 426, 20, 48));
  EXPECT_EQ(view_->rightPageBtn()->geometry(), QRect(1568, 426, 20, 48));
  testsupport::FlowLogSince log;
  view_->pageDownAction();
  Calls expected = starts(16, 19);
  expected.push_back("refresh 1,0,16");
  EXPECT_EQ(meeting_->calls, expected) << "the page's tiles start before the refresh";
  EXPECT_EQ(shownPage(), (std::vector<std::string>{"u16", "u17", "u18", "u19"}));
  for (int i = 16; i < 20; ++i) {
    EXPECT_TRUE(meeting_->list[i]->isVisible());
    EXPECT_TRUE(meeting_->list[i]->focusCell()->isGalleryMode());
  }
  // Four tiles: two rows of two, 16:9 in 800 x 450 cells.
  EXPECT_EQ(view_->items()[3]->view()->geometry(), QRect(800, 450, 800, 450));
  EXPECT_TRUE(log.has("[mac-rtc] 宫格视图 向右翻页: 1"));
  EXPECT_TRUE(log.has("[mac-rtc][mac-gallery] u17:成员显示在宫格窗口中，开始拉流"));
  EXPECT_TRUE(log.has("[mac-ui][mac-gallery] 视频列表 refreshPageBtnState - 结束"));

  meeting_->calls.clear();
  view_->pageUpAction();
  // Page 0's videos still run (the meeting stops them only on its refresh).
  EXPECT_EQ(meeting_->calls, Calls{"refresh 0,1,16"});
  EXPECT_EQ(shownPage(), expectedPage());
  meeting_->calls.clear();
  // The page number is held at 0, yet the meeting is still asked to refresh, with 1 as the old
  // page.
  view_->pageUpAction();
  EXPECT_EQ(meeting_->calls, Calls{"refresh 0,1,16"}) << "held at page 0, the old page is still the neighbour";
}

// On page 1 the slice is indices 16 to 31. Any change at or before 31 shifts or alters it and
// costs one reload; a change at 35 leaves it alone. A leave at 20 or 3 brings u32 in from page 2,
// whose video has not run yet. A join at 0 brings in u15, already started on page 0, so no call is
// expected.
TEST_F(PagedGalleryTest, JoinsAndLeavesReloadThePageWhenTheyShiftItsSlice) {
  struct Row {
    const char* name;
    bool join;
    size_t index;
    bool reloads;
    Calls calls;  // only the tiles that come onto the page start
  } rows[] = {
      {"a join inside the page", true, 20, true, {"start new"}},
      {"a join at the page's first position", true, 16, true, {"start new"}},
      {"a join on an earlier page (a share at index 0)", true, 0, true, {}},
      {"a join on a later page", true, 35, false, {}},
      {"a leave from the page: u32 moves up", false, 20, true, {"start u32"}},
      {"a leave from an earlier page", false, 3, true, {"start u32"}},
      {"a leave from a later page", false, 35, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    meeting_ = std::make_shared<RecordingMeeting>();
    view_ = std::make_unique<QvIMMeetingGalleryView>(meeting_);
    view_->resize(1600, 900);
    startWith(40);
    view_->pageDownAction();
    meeting_->calls.clear();
    const int64_t reloads = view_->reloadCount();
    if (row.join) {
      joinAt(row.index, "new");
    } else {
      leaveAt(row.index);
    }
    // Exactly one reload is required, so a change that made the grid twice would fail too.
    EXPECT_EQ(view_->reloadCount() - reloads, row.reloads ? 1 : 0);
    EXPECT_EQ(view_->currentPage(), 1);
    EXPECT_EQ(shownPage(), expectedPage()) << "the page shows the list's slice";
    EXPECT_EQ(meeting_->calls, row.calls) << "no video beyond the reload's tiles, none stopped";
  }
}

// With forty on page 2, the eighth leave brings the list to 32 and the page count to 2, so the
// gallery moves to page 1 and asks for one refresh. The two leaves after that shorten page 1
// itself and must add no call.
TEST_F(PagedGalleryTest, APageThatLeavesLeftPastTheEndComesBackToTheLastPageAndRefreshesItsVideo) {
  struct Row {
    const char* name;
    int participants;
    int downs;
    int leaves;  // from the end
    int64_t page;
    Calls calls;
    bool left, right;
  } rows[] = {
      {"forty on page 2, ten leave: page 1", 40, 2, 10, 1, Calls{"refresh 1,2,16"}, true, false},
      {"seventeen on page 1, one leaves: page 0", 17, 1, 1, 0, Calls{"refresh 0,1,16"}, false, false},
      {"forty on page 1, ten leave: stays, the right button left showing", 40, 1, 10, 1, Calls{}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    meeting_ = std::make_shared<RecordingMeeting>();
    view_ = std::make_unique<QvIMMeetingGalleryView>(meeting_);
    view_->resize(1600, 900);
    startWith(row.participants);
    for (int i = 0; i < row.downs; ++i) view_->pageDownAction();
    meeting_->calls.clear();
    // The size is read again for each leave, so the last participant goes every time.
    for (int i = 0; i < row.leaves; ++i) leaveAt(meeting_->list.size() - 1);
    EXPECT_EQ(view_->currentPage(), row.page);
    EXPECT_FALSE(view_->collectionArray().empty());
    EXPECT_EQ(shownPage(), expectedPage());
    // The page's tiles were all started before; only the refresh is new.
    EXPECT_EQ(meeting_->calls, row.calls);
    EXPECT_EQ(leftShown(), row.left);
    EXPECT_EQ(rightShown(), row.right);
  }
}

TEST_F(PagedGalleryTest, AJoinOutsideTheListChangesNothingNotEvenThePageCount) {
  startWith(16);
  view_->onRtcUserAdded(makeUser("stranger"));
  // The list now holds seventeen, enough for a second page, but the event names someone else. The
  // page count staying at 1 shows that the lookup comes before any recount.
  meeting_->list.push_back(makeUser("u16"));
  view_->onRtcUserAdded(makeUser("also-stranger"));
  EXPECT_EQ(view_->pageCount(), 1);
  EXPECT_FALSE(rightShown());
}

TEST_F(PagedGalleryTest, AHiddenGalleryMakesEmptyItemsAndStartsNoVideo) {
  for (int i = 0; i < 5; ++i) meeting_->list.push_back(makeUser("u" + std::to_string(i)));
  view_->show();
  view_->hide();
  // Clears what the first show may have set. With the flags still on, the absence of start calls
  // would prove nothing about being hidden.
  for (const auto& user : meeting_->list) user->setIsShowing(false);
  meeting_->calls.clear();
  view_->refreshWhenUserCountChange();
  EXPECT_EQ(shownPage(), std::vector<std::string>(5, "(empty)"));
  EXPECT_EQ(meeting_->calls, Calls{});
  for (const auto& user : meeting_->list) EXPECT_FALSE(user->focusCell()->isVisible());

  view_->show();
  // Showing and refreshing may both fill the grid, but each participant must be started once
  // across the two.
  view_->refreshWhenUserCountChange();
  EXPECT_EQ(meeting_->calls, starts(0, 4));
  EXPECT_EQ(shownPage(), expectedPage());
}

// Thirty-three participants leave u32 alone on page 2. When it goes, the page moves back to 1 as
// it would on screen, and sixteen places are made without tiles.
TEST_F(PagedGalleryTest, AHiddenGalleryWhosePageComesBackAfterALeaveAsksTheMeetingForNoVideo) {
  startWith(33);
  view_->pageDownAction();
  view_->pageDownAction();
  view_->hide();
  meeting_->calls.clear();
  leaveAt(32);
  EXPECT_EQ(view_->currentPage(), 1) << "back within the list";
  EXPECT_EQ(meeting_->calls, Calls{}) << "the speaker layout shows: no page refresh";
  EXPECT_EQ(shownPage(), std::vector<std::string>(16, "(empty)"));
}

TEST_F(PagedGalleryTest, AGalleryShownAgainAfterBeingHiddenShowsItsPagesTiles) {
  startWith(5);
  view_->hide();
  joinAt(5, "u5");  // reloads while hidden: empty items
  ASSERT_EQ(shownPage(), std::vector<std::string>(6, "(empty)"));
  for (const auto& user : meeting_->list) user->setIsShowing(false);  // stopped for the speaker layout
  meeting_->calls.clear();
  // No refresh follows on purpose: showing the gallery must by itself replace the empty items made
  // while it was hidden.
  view_->show();
  EXPECT_EQ(shownPage(), expectedPage());
  EXPECT_EQ(meeting_->calls, starts(0, 5));
}

TEST_F(PagedGalleryTest, AFrameChangeLaysTheGridOutAgainAtOnce) {
  startWith(5);
  // Five tiles in 1600 x 900 are 533.33 x 300, rounded to whole pixels for the widget.
  EXPECT_EQ(view_->items()[0]->view()->geometry().size(), QSize(533, 300));
  view_->resize(900, 600);
  EXPECT_EQ(view_->mainCollection()->geometry(), QRect(0, 0, 900, 600));
  // The fourth tile opens the second row; its height of 168.75 becomes 169. No event loop runs
  // between the resize and these checks, so the new places must be set within the resize itself.
  EXPECT_EQ(view_->items()[3]->view()->geometry(), QRect(150, 300, 300, 169));
  EXPECT_EQ(view_->rightPageBtn()->geometry(), QRect(868, 276, 20, 48));
  // A tile taken by another layout leaves the grid.
  QvMeetingFocusCell* tile = meeting_->list[0]->focusCell();
  QWidget elsewhere;
  tile->setParent(&elsewhere);
  EXPECT_EQ(shownPage()[0], "(empty)");
  // Takes the tile back before the local widget is destroyed, since a QWidget deletes its children
  // and the participant's model still uses this one.
  tile->setParent(nullptr);
}

TEST_F(PagedGalleryTest, ATileMenuCommandReachesTheHostWithItsParticipantAndZero) {
  startWith(3);
  auto row = std::make_shared<QvDownTitleModel>(QStringLiteral("改名"), false, 3);
  struct Got {
    std::shared_ptr<QvDownTitleModel> row;
    UserPtr user;
    int64_t type;
  };
  std::vector<Got> got;
  QvMeetingFocusCell* tile = meeting_->list[1]->focusCell();
  tile->cellDelegate()->qvmFocusCellDidCommandAction(row, meeting_->list[1].get());
  EXPECT_TRUE(got.empty()) << "dropped without a handler";
  view_->setCallBackWhenGalleryClickMoreItem(
      [&](const std::shared_ptr<QvDownTitleModel>& r, const UserPtr& u, int64_t t) { got.push_back({r, u, t}); });
  tile->cellDelegate()->qvmFocusCellDidCommandAction(row, meeting_->list[1].get());
  tile->cellDelegate()->qvmFocusCellDidCommandFullScreen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].row, row);
  EXPECT_EQ(got[0].user, meeting_->list[1]);
  EXPECT_EQ(got[0].type, 0);
  // A participant who has left: his tile's command goes nowhere.
  const UserPtr gone = meeting_->list[2];
  // Removed from the list without an event, so the grid has not been remade. The command must
  // still be dropped, which shows that the participant is looked up in the meeting's current list.
  meeting_->list.erase(meeting_->list.begin() + 2);
  gone->focusCell()->cellDelegate()->qvmFocusCellDidCommandAction(row, gone.get());
  EXPECT_EQ(got.size(), 1u);
  // The gallery gone, its tiles' delegate does nothing.
  auto delegate = tile->cellDelegate();
  view_.reset();
  delegate->qvmFocusCellDidCommandAction(row, meeting_->list[1].get());
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(tile->parentWidget(), nullptr) << "the tile goes back to its model";
}

// --- The real meeting manager over the recording SDK ---

std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

// The host: forwards the bridge's participant events to the gallery.
class Forwarder : public QvMeetingManager_user_state_delegete {
 public:
  // Not owned. It is null until the gallery exists and must be set back to null before the gallery
  // is destroyed, since the manager can still deliver events after that.
  QvIMMeetingGalleryView* view = nullptr;
  void onRtcUserAdded(const UserPtr& user) override {
    if (view) view->onRtcUserAdded(user);
  }
  void onRtcUserRemoved(const UserPtr& user, int64_t index) override {
    if (view) view->onRtcUserRemoved(user, index);
  }
};

// Runs the gallery against a real meeting manager, with recorders for the SDK and the devices and
// a clock that moves when told to. The clock is declared before the scope that installs it because
// the scope is built from it.
class PagedGalleryManagerTest : public testing::Test {
 protected:
  PagedGalleryManagerTest() : clock_(std::make_shared<platform::dispatch::ManualClock>()), scoped_(clock_) {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    // The configuration is shared by the whole process, so an account id that is already set is
    // kept.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    cloud_.setDeviceManager(&devices_);
    manager_ = QvMeetingManager::createForTesting();
    manager_->initRtc(&cloud_);
    me_ = manager_->myself();
    manager_->resetUsersForRoomEntry();
  }
  ~PagedGalleryManagerTest() override {
    // The order matters: the forwarder lets go of the view first, and the view is destroyed while
    // the manager lives, because the gallery's meeting refers to the manager without keeping it
    // alive. Pending work is then run down before the manager goes, and the main queue is drained
    // once more afterwards.
    forwarder_->view = nullptr;
    view_.reset();
    if (manager_->deviceQueue()) manager_->deviceQueue()->sync([] {});
    clock_->advance(std::chrono::seconds(1));
    drain();
    cloud_.waitForEvents();
    manager_.reset();
    drain();
  }
  void drain() { platform::dispatch::runMainQueueUntilIdle(); }

  // The gallery shown, then u1 ... u<count-1> after myself, each with the camera on.
  void meet(int count) {
    view_ = std::make_unique<QvIMMeetingGalleryView>(QvIMGalleryMeeting::of(*manager_));
    view_->resize(1280, 720);
    view_->show();
    forwarder_->view = view_.get();
    manager_->setUserStateDelegate(forwarder_);
    // Starts at 1 because the local participant takes index 0; meet(20) therefore adds nineteen
    // others. The main queue is drained after each step so that the gallery has handled a join
    // before the camera comes on.
    for (int i = 1; i < count; ++i) {
      const std::string id = "u" + std::to_string(i);
      manager_->addUser(id, userData(id));
      drain();
      manager_->userVideoAvailable(id, true);
      drain();
    }
  }
  // "start u6", "stop u1" since the last mark.
  Calls videoCalls() {
    Calls out;
    const auto all = cloud_.calls();
    // Reads from the mark and then moves it to the end, so each call returns what is new since the
    // one before. Calling it and ignoring the result discards what has happened so far.
    for (size_t i = mark_; i < all.size(); ++i) {
      if (all[i].operation == "startRemoteView") out.push_back("start " + *all[i].text(0));
      if (all[i].operation == "stopRemoteView") out.push_back("stop " + *all[i].text(0));
    }
    mark_ = all.size();
    return out;
  }
  static Calls range(const char* what, int from, int to) {
    Calls out;
    for (int i = from; i <= to; ++i) out.push_back(std::string(what) + " u" + std::to_string(i));
    return out;
  }
  static Calls joined(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  UserPtr me_;
  std::unique_ptr<QvIMMeetingGalleryView> view_;
  std::shared_ptr<Forwarder> forwarder_ = std::make_shared<Forwarder>();
  size_t mark_ = 0;
};

TEST_F(PagedGalleryManagerTest, TwentyParticipantsPagedForwardAndBackStopAndStartExactlyEachPagesRemoteViews) {
  meet(20);
  EXPECT_EQ(videoCalls(), range("start", 1, 15)) << "page 0 shows myself and u1-u15";
  EXPECT_EQ(view_->pageCount(), 2);
  view_->pageDownAction();
  drain();
  // The new page's tiles start as the grid takes them; the meeting's refresh
  // stops the old page (0-15, myself left alone) and finds 16-19 running.
  EXPECT_EQ(videoCalls(), joined(range("start", 16, 19), range("stop", 1, 15)));
  for (int i = 1; i < 16; ++i) EXPECT_FALSE(manager_->userForId("u" + std::to_string(i))->isVisible()) << i;
  // Unlike the recording meeting, the manager really stopped u1 to u15 on the way forward, so
  // going back has to start them again. The local participant appears in neither list.
  view_->pageUpAction();
  drain();
  EXPECT_EQ(videoCalls(), joined(range("start", 1, 15), range("stop", 16, 19)));
  EXPECT_EQ(view_->currentPage(), 0);
}

TEST_F(PagedGalleryManagerTest, WithFewerThanSixteenAPageChangeStopsAndStartsNothing) {
  meet(10);
  // Discards the starts made while the participants joined.
  videoCalls();
  // Ten participants make one page, so both actions stay on page 0, and the tiles shown there must
  // keep running.
  view_->pageDownAction();
  view_->pageUpAction();
  drain();
  EXPECT_EQ(videoCalls(), Calls{});
  EXPECT_EQ(view_->currentPage(), 0);
}

}  // namespace
}  // namespace qvim_meeting_gallery_view_test
