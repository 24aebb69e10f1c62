/*
 * Checks the gallery's box and tile arithmetic as plain static calls first, then a real gallery
 * over a meeting manager whose cloud and device manager are recording fakes. Joins and leaves go
 * through the manager, reach the gallery by way of a forwarding delegate, and end in grid frames,
 * tile owners or recorded video calls that the tests compare. Time is a manual clock and the main
 * queue is drained by hand, so a test sees an effect only after it has drained or advanced. Stop
 * and start checks count from a mark, which has to be set after the set-up and before the action.
 */
#include "app/ui/video_layout/qv_meeting_gallery_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <functional>
#include <string>
#include <vector>

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_gallery_cell.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

namespace qv_meeting_gallery_view_test {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;
using platform::ui::IndexPath;
using UserPtr = std::shared_ptr<QvMUserModel>;
using Ids = std::set<std::string>;
using Gallery = QvMeetingGalleryView;

// The name goes into the JSON unescaped, so the ids used here have to stay free of quotes and
// backslashes.
std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

// --- The box and tile maths on their own ---

TEST(GalleryMaths, BoxRatioAndColumnsFollowTheParticipantCount) {
  // k is the box height for a width of 900. Ten participants take four columns, so a tile is 225
  // wide and 225 * 446 / 900 = 111.5 high, and three rows make 334.5.
  struct Row {
    int64_t count;
    double k;
    int64_t columns;
  };
  // The counts sit on both sides of each change of column or row number: 2 to 3 adds a row, 4 to 5
  // a column, 16 to 17 falls back to one column.
  for (const Row& row : {Row{0, 446, 1}, Row{1, 446, 1}, Row{2, 223, 2}, Row{3, 446, 2}, Row{4, 446, 2},
                         Row{5, 297, 3}, Row{6, 297, 3}, Row{7, 446, 3}, Row{9, 446, 3}, Row{10, 334.5, 4},
                         Row{12, 334.5, 4}, Row{13, 446, 4}, Row{16, 446, 4}, Row{17, 446, 1}, Row{40, 446, 1}}) {
    // Exact comparison works here because 334.5, the one fraction in the table, has an exact
    // binary form.
    EXPECT_EQ(Gallery::boxRatioHeight(row.count), row.k) << row.count << " participants";
    EXPECT_EQ(Gallery::columnCount(row.count), row.columns) << row.count << " participants";
  }
}

TEST(GalleryMaths, BeforeTheFirstResizeRowsOfAPartlyFilledBoxSitInItsMiddle) {
  // The box is 1800 x 892 then; tiles follow 1800.
  EXPECT_EQ(Gallery::tileSize(0, 2), QSizeF(899, 445));
  // Two tiles share one row of 900 * 446 / 900 = 446, which leaves 892 - 446 = 446, half of it
  // above.
  EXPECT_DOUBLE_EQ(Gallery::sectionInset(0, 2).top(), 223);
  // Three columns of 600 give rows 297.33 high. Two of them fill 594.67 of the 892, and half the
  // rest is 148.67.
  EXPECT_NEAR(Gallery::sectionInset(0, 5).top(), 148.67, 0.01);
  EXPECT_NEAR(Gallery::sectionInset(0, 6).top(), 148.67, 0.01);
  // Eleven tiles need three rows of 223, 669 in all, so (892 - 669) / 2 = 111.5. With 3 or 16 the
  // rows add up to 892 and nothing is left to share out.
  EXPECT_DOUBLE_EQ(Gallery::sectionInset(0, 11).top(), 111.5);
  EXPECT_DOUBLE_EQ(Gallery::sectionInset(0, 3).top(), 0);
  EXPECT_DOUBLE_EQ(Gallery::sectionInset(0, 16).top(), 0);
  EXPECT_DOUBLE_EQ(Gallery::sectionInset(297, 5).top(), 0) << "no inset once the box is sized";
  // Across, (900 - 1800) / 2 = -450 is kept. Down, (446 - 892) / 2 = -223 is raised to 0.
  EXPECT_EQ(Gallery::boxFrameInContent(QSizeF(900, 446), 0, 0), QRectF(-450, 0, 1800, 892))
      << "centred across, its top not above the area's";
}

// --- The gallery over a meeting manager on the recording SDK ---

// Stands in for a host: forwards joins and leaves while `view` is set.
class Forwarder : public QvMeetingManager_user_state_delegete {
 public:
  // Not owned. It has to be cleared before the gallery is destroyed, as the manager may still
  // report users afterwards.
  Gallery* view = nullptr;
  void onRtcUserAdded(const UserPtr& user) override {
    if (view) view->onRtcUserAdded(user);
  }
  void onRtcUserRemoved(const UserPtr& user, int64_t /*index*/) override {
    if (view) view->onRtcUserRemoved(user);
  }
};

class GalleryViewTest : public testing::Test {
 public:
  // Members are built in declaration order, so clock_ has to stay declared before scoped_, which
  // takes it.
  GalleryViewTest() : clock_(std::make_shared<ManualClock>()), scoped_(clock_) {
    // The log folder exists before the SDK is set up, so nothing waits for it past the test.
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    // The config is shared by the whole process, so an account id set earlier is left as it is.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    // Set before initRtc, so the manager gets a cloud that already has its device manager.
    cloud_.setDeviceManager(&devices_);
    manager_ = QvMeetingManager::createForTesting();
    manager_->initRtc(&cloud_);
    me_ = manager_->myself();
    // The local participant is in the list from here on, at index 0, so a test with n joins has n
    // + 1 tiles.
    manager_->resetUsersForRoomEntry();
    manager_->setUserStateDelegate(forwarder_);
    drain();
  }
  // The gallery holds a reference to the manager and has to go first. Work still queued or timed
  // is then run off while the manager and the fakes exist, and the manager goes last.
  ~GalleryViewTest() override {
    forwarder_->view = nullptr;
    view_.reset();
    // No event loop runs between tests, so objects released with deleteLater are deleted here by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (manager_->deviceQueue()) manager_->deviceQueue()->sync([] {});
    advance(1s);
    cloud_.waitForEvents();
    manager_.reset();
    drain();
  }

  void drain() { platform::dispatch::runMainQueueUntilIdle(); }
  // Moving the clock makes delayed work due, and draining runs what that put on the main queue.
  // Nothing really sleeps.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    drain();
  }
  // A shown gallery of the given size, forwarded to, sized once.
  void show(int width, int height) {
    view_ = std::make_unique<Gallery>(*manager_);
    view_->resize(width, height);
    view_->show();
    // Joins made before this point are not forwarded; the gallery finds those users in the
    // manager's list when the resize below reloads it.
    forwarder_->view = view_.get();
    view_->rootViewFrameResizeActionWithFrameSize(QSizeF(width, height));
  }
  void join(const std::string& id) {
    manager_->addUser(id, userData(id));
    drain();
  }
  void leave(const std::string& id) {
    manager_->removeUser(id);
    drain();
  }
  // Remote participants whose views run, as if the SDK showed them.
  void showing(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      // This sets the flag alone, without an SDK call. An id that has no user is passed over
      // silently.
      if (auto user = id == "me" ? me_ : manager_->userForId(id)) user->setIsShowing(true);
    }
  }
  // The mark stays put until the next call, so repeated videoCalls() in one test add up instead of
  // starting afresh.
  void mark() { mark_ = cloud_.calls().size(); }
  // Video calls since the mark: "stop u1", "stop u1+sub" (the share's view), "stop me", "start …".
  Ids videoCalls() {
    // Video calls may still be waiting on the device queue. The empty sync waits for them, and the
    // drain then runs what they posted to the main queue.
    if (manager_->deviceQueue()) manager_->deviceQueue()->sync([] {});
    drain();
    Ids out;
    const auto all = cloud_.calls();
    for (size_t i = mark_; i < all.size(); ++i) {
      const auto& call = all[i];
      // A lambda, so the user id is read just for the two remote operations; the local preview
      // calls are reported without one.
      const auto remote = [&] {
        return *call.text(0) + (call.number(1) == mervo::MERVOVideoStreamType_SUB ? "+sub" : "");
      };
      if (call.operation == "stopRemoteView") out.insert("stop " + remote());
      if (call.operation == "startRemoteView") out.insert("start " + remote());
      if (call.operation == "stopLocalPreview") out.insert("stop me");
      if (call.operation == "startLocalPreview") out.insert("start me");
    }
    // As a set, the result ignores order and repeats: stopping u1 twice still reads as one "stop
    // u1".
    return out;
  }
  // Null when the grid has no tile at that index, since the cast of a null item is null too.
  QvMeetingGalleryCell* tileAt(int64_t index) {
    return dynamic_cast<QvMeetingGalleryCell*>(view_->collectionView()->itemAtIndexPath({0, index}));
  }
  std::string tileOwner(int64_t index) {
    QvMeetingGalleryCell* tile = tileAt(index);
    const UserPtr user = tile ? tile->model() : nullptr;
    if (!user) return "(none)";
    // The local participant is recognised by object identity, not by id, so the account id in use
    // does not matter.
    return user == me_ ? "me" : user->userId();
  }

  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  UserPtr me_;
  std::shared_ptr<Forwarder> forwarder_ = std::make_shared<Forwarder>();
  // Declared after manager_, so even without the explicit reset it would be destroyed before it.
  std::unique_ptr<Gallery> view_;
  size_t mark_ = 0;
};

// --- Layout through the real grid ---

struct LayoutCase {
  // The box is in the content area's coordinates, while firstX is in the grid's own, so an offset
  // of the box does not show up in firstX.
  const char* name;
  int participants;
  QSizeF content;
  QRectF box;
  QSizeF tile;
  // Items per row and the first item's x in each.
  std::vector<int> rows;
  std::vector<double> firstX;
};

class GalleryLayout : public GalleryViewTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(GalleryLayout, FitsTheBoxIntoTheContentAreaAndCentresEveryRow) {
  const LayoutCase& row = GetParam();
  // Starts at 1 because the local participant is already the first tile.
  for (int i = 1; i < row.participants; ++i) join("u" + std::to_string(i));
  show(static_cast<int>(row.content.width()), static_cast<int>(row.content.height()));

  // The stored box size keeps its fraction, but widget geometry is in whole points. A top of 111.5
  // has to land on 111 or 112, hence the half-point tolerance below.
  EXPECT_DOUBLE_EQ(view_->collectWidth(), row.box.width());
  EXPECT_DOUBLE_EQ(view_->collectHeight(), row.box.height());
  const QRect grid = view_->collectionView()->geometry();
  EXPECT_LE(std::abs(grid.x() - row.box.x()), 0.5);
  EXPECT_LE(std::abs(grid.y() - row.box.y()), 0.5);
  EXPECT_LE(std::abs(grid.width() - row.box.width()), 0.5);
  EXPECT_LE(std::abs(grid.height() - row.box.height()), 0.5);

  std::vector<int> rows;
  std::vector<double> firstX;
  // No tile is expected at -1, so the first one opens a row and rows.back() has an element to
  // count in.
  double top = -1;
  for (int64_t i = 0; i < row.participants; ++i) {
    const QRectF frame = view_->collectionView()->frameForItemAtIndexPath({0, i});
    EXPECT_NEAR(frame.width(), row.tile.width(), 1e-9) << "tile " << i;
    EXPECT_NEAR(frame.height(), row.tile.height(), 1e-9) << "tile " << i;
    // Tiles of one row share exactly the same top, so a change of top means a new row. Five
    // participants give three equal tops, then two, and so {3, 2}.
    if (frame.top() != top) {
      rows.push_back(0);
      firstX.push_back(frame.x());
      top = frame.top();
    }
    ++rows.back();
  }
  EXPECT_EQ(rows, row.rows);
  // Has to abort on a mismatch, because the loop below indexes the expected list by the found
  // rows.
  ASSERT_EQ(firstX.size(), row.firstX.size());
  // Rows centre in the grid's whole-point width.
  for (size_t i = 0; i < firstX.size(); ++i) EXPECT_NEAR(firstX[i], row.firstX[i], 0.5) << "row " << i;
}

// The shape of the box for 1, 3, 4, 7 to 9 and 13 or more participants, so those boxes fill it
// with no margin.
const QSizeF kArea(900, 446);

// A tile is its share of the box less one point each way. Five participants get 900 / 3 - 1 = 299,
// so the first row starts at (900 - 3 * 299) / 2 = 1.5 and the row of two at (900 - 2 * 299) / 2 =
// 151. In the last case the height of 200 limits the box: it is 900 * 200 / 223 = 807.17 wide and
// starts at 46.41.
INSTANTIATE_TEST_SUITE_P(
    Counts, GalleryLayout,
    testing::Values(
        LayoutCase{"one_tile_of_900_446_fills_the_box", 1, kArea, {0, 0, 900, 446}, {899, 445}, {1}, {0.5}},
        LayoutCase{"two_in_a_row_in_a_900_223_box", 2, kArea, {0, 111.5, 900, 223}, {449, 222}, {2}, {1}},
        LayoutCase{"five_three_then_two_centred", 5, kArea, {0, 74.5, 900, 297}, {299, 446.0 * 300 / 900 - 1},
                   {3, 2}, {1.5, 151}},
        LayoutCase{"twelve_in_three_rows_of_four", 12, kArea, {0, 55.75, 900, 334.5}, {224, 110.5}, {4, 4, 4},
                   {2, 2, 2}},
        LayoutCase{"sixteen_in_four_rows_of_four", 16, kArea, {0, 0, 900, 446}, {224, 110.5}, {4, 4, 4, 4},
                   {2, 2, 2, 2}},
        // As written: every tile as large as the box, one a row, no scrolling.
        LayoutCase{"seventeen_each_as_large_as_the_box", 17, kArea, {0, 0, 900, 446}, {899, 445},
                   std::vector<int>(17, 1), std::vector<double>(17, 0.5)},
        LayoutCase{"a_wider_area_the_box_as_high_and_centred_across", 1, QSizeF(1200, 446), {150, 0, 900, 446},
                   {899, 445}, {1}, {0.5}},
        LayoutCase{"a_taller_area_the_box_as_wide_and_centred_down", 1, QSizeF(900, 800), {0, 177, 900, 446},
                   {899, 445}, {1}, {0.5}},
        LayoutCase{"a_wider_area_with_two_the_box_follows_its_height", 2, QSizeF(900, 200),
                   {(900 - 900.0 * 200 / 223) / 2, 0, 900.0 * 200 / 223, 200},
                   {900.0 * 200 / 223 / 2 - 1, 446.0 * (900.0 * 200 / 223 / 2) / 900 - 1}, {2}, {1}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(GalleryViewTest, SeventeenShowsTheFirstTileInTheBoxAndDoesNotScroll) {
  for (int i = 1; i < 17; ++i) join("u" + std::to_string(i));
  show(900, 446);
  QvCollectionView* grid = view_->collectionView();
  // Seventeen is past the four by four grid, so the tile is 899 x 445 in a grid of 900 x 446.
  EXPECT_TRUE(QRectF(grid->rect()).contains(grid->frameForItemAtIndexPath({0, 0})));
  // The 1-point gap the tile leaves shows the top line of the second.
  EXPECT_EQ(grid->indexPathsForVisibleItems(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  EXPECT_GE(grid->frameForItemAtIndexPath({0, 2}).top(), grid->height());
  EXPECT_EQ(grid->height(), 446) << "the grid keeps the box's size: nothing scrolls";
}

TEST_F(GalleryViewTest, TheResizeReadsTheContentAreaNotTheSizePassed) {
  show(1200, 446);
  view_->rootViewFrameResizeActionWithFrameSize(QSizeF(10, 10));
  EXPECT_EQ(view_->collectionView()->geometry(), QRect(150, 0, 900, 446));
  // A plain resize moves the box without computing its size again: x becomes 0 and y (800 - 446) /
  // 2 = 177.
  view_->resize(900, 800);
  EXPECT_EQ(view_->collectionView()->geometry(), QRect(0, 177, 900, 446)) << "kept centred until the next resize";
  // Had the passed 1200 x 446 been used, the box would be back at x 150.
  view_->rootViewFrameResizeActionWithFrameSize(QSizeF(1200, 446));
  EXPECT_EQ(view_->collectionView()->geometry(), QRect(0, 177, 900, 446));
}

TEST_F(GalleryViewTest, ReloadsOnJoinAndLeaveTilesInListOrder) {
  join("u1");
  show(900, 446);
  EXPECT_EQ(view_->collectionView()->numberOfItemsInSection(0), 2);
  join("u2");
  join("u3");
  EXPECT_EQ(view_->collectionView()->numberOfItemsInSection(0), 4);
  EXPECT_EQ((std::vector<std::string>{tileOwner(0), tileOwner(1), tileOwner(2), tileOwner(3)}),
            (std::vector<std::string>{"me", "u1", "u2", "u3"}));
  leave("u2");
  EXPECT_EQ((std::vector<std::string>{tileOwner(0), tileOwner(1), tileOwner(2)}),
            (std::vector<std::string>{"me", "u1", "u3"}));
  // The old index 3 is past the end after the leave, so its tile must be gone as well.
  EXPECT_EQ(tileAt(3), nullptr);
}

// --- Stopping video ---

struct StopCase {
  const char* name;
  std::vector<std::string> before;   // remote participants, in order
  std::vector<std::string> showing;  // whose views run ("me": the local preview)
  // Runs against the fixture from outside the class, which is why the fixture's members are
  // public.
  std::function<void(GalleryViewTest&)> action;
  Ids expected;
};

class GalleryStopTest : public GalleryViewTest, public testing::WithParamInterface<StopCase> {};

TEST_P(GalleryStopTest, StopsTheVideoOfEveryTileThatLeavesDisplayNeverTheLocalOneAndStartsNone) {
  const StopCase& row = GetParam();
  for (const auto& id : row.before) join(id);
  show(900, 446);
  showing(row.showing);
  // Set after the set-up, so calls made by joining and first showing do not count.
  mark();
  row.action(*this);
  EXPECT_EQ(videoCalls(), row.expected);
}

// In the first case the local preview runs too, yet no "stop me" is expected. In the second, u2
// was not flagged as showing, so his leaving adds no call.
INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryStopTest,
    testing::Values(
        StopCase{"a_join_stops_the_tiles_that_were_shown_though_their_participants_stay",
                 {"u1", "u2"},
                 {"me", "u1", "u2"},
                 [](GalleryViewTest& t) { t.join("u3"); },
                 {"stop u1", "stop u2"}},
        StopCase{"a_leave_stops_those_who_stay",
                 {"u1", "u2", "u3"},
                 {"u1", "u3"},
                 [](GalleryViewTest& t) { t.leave("u2"); },
                 {"stop u1", "stop u3"}},
        StopCase{"a_resize_reloads_and_stops_too",
                 {"u1"},
                 {"u1"},
                 [](GalleryViewTest& t) {
                   t.view_->rootViewFrameResizeActionWithFrameSize({});
                 },
                 {"stop u1"}}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A share goes in front of everybody without a reload, so at the next
// reload the tiles' indexes name other participants: index 0 the share,
// index 2 u1. The share the manager has just started keeps running, and the
// last tile's participant stops.
TEST_F(GalleryViewTest, AShareInsertedInFrontKeepsItsVideoWhenTheStaleTilesLeave) {
  join("u1");
  join("u2");
  show(900, 446);
  manager_->userVideoAvailable("u1", true);
  manager_->userVideoAvailable("u2", true);
  drain();
  showing({"u1", "u2"});
  manager_->userSubstreamAvailable("u1", true);
  drain();
  manager_->users().front()->setIsVisible(true);  // as the speaker layout would have it
  // Lets the delayed work behind the share's start run; the asserts below confirm that it did.
  advance(1s);
  ASSERT_EQ(manager_->users().front()->userId(), "u1+sub");
  ASSERT_TRUE(manager_->users().front()->isShowing()) << "the manager started the share";
  mark();
  view_->rootViewFrameResizeActionWithFrameSize({});
  // The tiles still belong to me, u1 and u2, while the list is now share, me, u1, u2. Stopping by
  // index would hit the share and u1 and miss u2.
  EXPECT_EQ(videoCalls(), (Ids{"stop u1", "stop u2"}));
  EXPECT_TRUE(manager_->users().front()->isShowing());
}

// A tile that leaves display after its participant left: the index now
// names the next participant, who stays shown and must keep his video.
TEST_F(GalleryViewTest, ATileLeavingAfterItsParticipantLeftStopsNobodyElse) {
  for (const auto* id : {"u1", "u2", "u3"}) join(id);
  show(900, 446);
  showing({"u1", "u2", "u3"});
  // Without the forwarder the leave causes no reload, so the grid keeps its four tiles while the
  // list shrinks to three.
  forwarder_->view = nullptr;  // the host has not told the gallery yet
  ASSERT_EQ(tileOwner(2), "u2");
  // The shared pointer keeps the tile alive for the direct delegate call below, whatever the grid
  // does with it.
  const auto departed = std::static_pointer_cast<platform::ui::CollectionViewItem>(tileAt(2)->shared_from_this());
  leave("u2");
  ASSERT_EQ(manager_->users()[2]->userId(), "u3");
  mark();
  view_->collectionViewDidEndDisplayingItem(*view_->collectionView(), *departed, {0, 2});
  EXPECT_EQ(videoCalls(), Ids{}) << "u3 now stands at index 2";
  view_->collectionViewDidEndDisplayingItem(*view_->collectionView(), *tileAt(3), {0, 3});
  EXPECT_EQ(videoCalls(), Ids{"stop u3"}) << "the tile's own participant, past the list's new end";
  view_->collectionViewDidEndDisplayingItem(*view_->collectionView(), *tileAt(0), {0, 0});
  // The set still holds the earlier "stop u3"; a wrong stop here would show as an added "stop me".
  EXPECT_EQ(videoCalls(), Ids{"stop u3"}) << "never the local participant";
}

// --- The command callback ---

TEST_F(GalleryViewTest, ATileCommandReachesTheCallbackWithItsParticipantAndOne) {
  join("u1");
  show(900, 446);
  auto row = std::make_shared<QvDownTitleModel>(QStringLiteral("聊天"), false, QvDownTitleModel::kChat);
  // Must neither crash nor be kept for later: the size check below would count a replayed command
  // as a second entry.
  tileAt(1)->qvCustomPopoverDidSelectItem(row);  // dropped: no callback yet
  std::vector<std::tuple<std::shared_ptr<QvDownTitleModel>, UserPtr, int64_t>> got;
  view_->setCallbackWithGalleryViewDidClick(
      [&](const std::shared_ptr<QvDownTitleModel>& r, const UserPtr& u, int64_t type) { got.emplace_back(r, u, type); });
  tileAt(1)->qvCustomPopoverDidSelectItem(row);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<0>(got[0]), row);
  EXPECT_EQ(std::get<1>(got[0]), manager_->userForId("u1"));
  EXPECT_EQ(std::get<2>(got[0]), 1);
}

}  // namespace
}  // namespace qv_meeting_gallery_view_test
