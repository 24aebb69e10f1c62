/*
 * Drives the banner on a manual clock and checks its text, lifetime, answers, layout and host. The
 * fixture holds the banner through a QPointer, because a dismissed banner deletes itself and the
 * tests check for exactly that. Time moves in small steps with the queue drained after each, so
 * ticks can be placed to within 100 ms. Three table-driven suites cover count changes, buttons and
 * hosts; plain tests cover the message, the log order and the geometry.
 */
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/dispatch/clock.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"

#include <QPointer>

#include <chrono>
#include <string>
#include <vector>

namespace waiting_room_banner_test {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;
using platform::dispatch::ScopedClock;
using testsupport::FlowLogSince;
using testsupport::occurrences;
using Banner = QvIMWaittingRoomAlertView;

// Owns the clock, the banner and the codes its callback reports. A test that builds its own banner
// must store it in banner_, or onScreen() and the clean-up will not see it.
class WaitingRoomBannerTest : public MeetingDialogTest {
 protected:
  WaitingRoomBannerTest() { WdSDKFlowLogManager::sharedInstance().openFileAndStart(); }
  // Null when the banner has already deleted itself, and then the delete does nothing. A surviving
  // banner goes here, before the base fixture is torn down.
  ~WaitingRoomBannerTest() override { delete banner_; }

  // Moves the clock in steps shorter than the banner's tick, so every tick
  // runs on its own.
  void advance(std::chrono::milliseconds by) {
    // 2500 ms becomes 25 steps of 100 ms; a remainder below 100 ms is taken as one shorter last
    // step.
    for (auto left = by; left > 0ms; left -= std::min(left, 100ms)) {
      clock_->advance(std::min(left, 100ms));
      settle();
    }
  }
  Banner* makeBanner() {
    banner_ = new Banner([this](long code) { codes_.push_back(code); });
    return banner_;
  }
  // A deleted banner reads as off screen, so this can be asked at any point of a test. isVisible()
  // also needs the host and its window to be shown.
  bool onScreen() const { return banner_ && banner_->parentWidget() && banner_->isVisible(); }

  // Declared before scoped_, which is initialised from it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ScopedClock scoped_{clock_};
  QPointer<Banner> banner_;
  std::vector<long> codes_;
};

// The blue run of the message and the texts around it.
struct Split {
  // `number` stays empty if no run is blue, so a missing highlight fails the comparison in the
  // test.
  QString before, number, after;
};
// Besides cutting the text, it checks the font size of every run and the colour of those that are
// not blue, so each caller tests the styling as well.
Split split(const platform::ui::AttributedString& text) {
  Split out;
  bool seen = false;
  for (const auto& run : text.runs) {
    if (run.color == QvIMColor::_1e64ff()) {
      out.number += run.text;
      seen = true;
    } else {
      EXPECT_EQ(run.color, QvIMColor::_black086());
      (seen ? out.after : out.before) += run.text;
    }
    EXPECT_EQ(run.font.pixelSize(), 14);
  }
  return out;
}

// One digit and four digits, to show that the blue run covers the whole number and not just its
// first character.
TEST_F(WaitingRoomBannerTest, TheNumberIsBlueInTheMessage) {
  for (long count : {3L, 1000L}) {
    const Split parts = split(Banner::detailString(count));
    EXPECT_EQ(parts.before, QStringLiteral("当前等候室已有 "));
    EXPECT_EQ(parts.number, QString::number(count));
    EXPECT_EQ(parts.after, QStringLiteral(" 人等候"));
  }
}

struct CountCase {
  const char* name;
  long second;              // the count passed 2.5 s after the first 3
  int goneAfterChangeMs;    // how long after that second call the banner leaves
  const char* shownNumber;  // the digits in blue once the second count is in
};

class WaitingRoomBannerCountTest : public WaitingRoomBannerTest, public testing::WithParamInterface<CountCase> {};

// Each row starts with a count of 3, lets 2.5 s pass and sends the second count. The banner must
// still be up 100 ms before the expected moment and gone at it, which pins the dismissal to one
// step of the clock.
TEST_P(WaitingRoomBannerCountTest, CountdownRestartsOnlyOnAChange) {
  const CountCase& row = GetParam();
  const FlowLogSince log;
  Banner* banner = makeBanner();
  banner->setCurrentCount(3);
  banner->showOnWindow(meeting_->window());
  ASSERT_TRUE(onScreen());
  EXPECT_EQ(split(banner->detailText()->attributedStringValue()).number, QStringLiteral("3"));

  // Ticks have run at 1 s and 2 s, and the next is half a second away.
  advance(2500ms);
  banner->setCurrentCount(row.second);
  // A row with 0 expects the banner to be gone already, so there is nothing left to read or wait
  // for.
  if (row.goneAfterChangeMs > 0) {
    ASSERT_TRUE(onScreen());
    EXPECT_EQ(split(banner_->detailText()->attributedStringValue()).number, QString::fromLatin1(row.shownNumber));
    advance(std::chrono::milliseconds(row.goneAfterChangeMs - 100));
    EXPECT_TRUE(onScreen()) << "gone too early";
    advance(100ms);
  }
  EXPECT_FALSE(onScreen());
  // Leaving the screen and being deleted are checked separately; the queue gets a turn before the
  // deletion is expected.
  settle();
  EXPECT_TRUE(banner_.isNull()) << "a dismissed banner is deleted with its host's release";
  // Long enough for another full countdown: a timer that survived would show up as a second hide
  // line below.
  advance(10s);
  EXPECT_TRUE(codes_.empty()) << "only the buttons call back";
  EXPECT_EQ(occurrences(log.text(), "[mac-rtc][mac-wait] 等候室tip弹框隐藏"), 1u);
}

// A new count at 2.5 s is followed by ticks at 3, 4, 5, 6 and 7 s, so the banner leaves 4.5 s
// after the change. The same count keeps the original end at 5 s, 2.5 s after the call.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingRoomBannerCountTest,
    testing::Values(CountCase{"NewCountRestartsTheFiveTicks", 4, 4500, "4"},
                    CountCase{"SameCountDoesNotProlongIt", 3, 2500, "3"},
                    CountCase{"ZeroRemovesItAtOnce", 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitingRoomBannerTest, TicksAreLoggedAndTheFirstCountLastsFiveSeconds) {
  const FlowLogSince log;
  Banner* banner = makeBanner();
  // Set before showing, hence the count line comes ahead of the show line in the expected log.
  banner->setCurrentCount(2);
  banner->showOnWindow(meeting_->window());
  advance(4900ms);
  EXPECT_TRUE(onScreen());
  advance(100ms);
  EXPECT_FALSE(onScreen());
  EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-wait] 等候室tip弹框 刷新人数:2", "[mac-rtc][mac-wait] 等候室tip弹框显示",
                           "[mac-rtc][mac-wait] 等候室tip弹框 倒计时:5", "[mac-rtc][mac-wait] 等候室tip弹框 倒计时:1",
                           "[mac-rtc][mac-wait] 等候室tip弹框隐藏"}));
  // A tick logs the value it found, before the decrement, so the last one logged is 1.
  EXPECT_FALSE(log.has("倒计时:0"));
}

// The button is named by the banner's getter, as a member pointer, because the banner does not
// exist yet when the table is built.
struct ButtonCase {
  const char* name;
  platform::ui::Button* (Banner::*button)() const;
  long code;
};

class WaitingRoomBannerButtonTest : public WaitingRoomBannerTest, public testing::WithParamInterface<ButtonCase> {};

TEST_P(WaitingRoomBannerButtonTest, ReportsItsCodeOnceAndHides) {
  const ButtonCase& row = GetParam();
  std::vector<bool> shownDuringCallback;
  // Also records whether the banner was on screen during the callback, which pins the order: the
  // owner is told first, then the banner leaves.
  banner_ = new Banner([this, &shownDuringCallback](long code) {
    codes_.push_back(code);
    shownDuringCallback.push_back(onScreen());
  });
  banner_->setCurrentCount(5);
  banner_->showOnWindow(meeting_->window());
  // One tick has passed, so the click lands in the middle of a running countdown.
  advance(1s);
  platform::ui::Button* button = (banner_.data()->*row.button)();
  button->performClick();
  EXPECT_FALSE(onScreen());
  // Clicks reaching it on its way out are not heard.
  if (banner_) {
    // Calls the handlers directly, in case the banner is still waiting for its deletion. None may
    // add a code, and a new count may not start the timer again.
    banner_->clickCloseAction();
    banner_->showWaitAction();
    banner_->noMoreRemaidAction();
    banner_->setCurrentCount(9);
    EXPECT_FALSE(banner_->isCounting());
  }
  advance(10s);
  // Exactly one code, even after 10 s: neither the later calls nor the countdown reports anything.
  EXPECT_EQ(codes_, std::vector<long>{row.code});
  EXPECT_EQ(shownDuringCallback, std::vector<bool>{true});
  EXPECT_TRUE(banner_.isNull());
}

// The codes are written as literals, so a change to the banner's constants fails here.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingRoomBannerButtonTest,
    testing::Values(ButtonCase{"ShowWaitingRoomIsMinusOne", &Banner::showWaitButton, -1},
                    ButtonCase{"NoMoreRemindIsOne", &Banner::noMoreRemindButton, 1},
                    ButtonCase{"CloseIsZero", &Banner::closeButton, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected values restate the layout as a chain, each x derived from the left edge of the
// control to its right: 400, 316, 299, 229. The text then ends one 16 px gap before 229.
TEST_F(WaitingRoomBannerTest, RowOfControlsFromTheRightEdge) {
  Banner* banner = makeBanner();
  banner->setCurrentCount(1000);
  banner->showOnWindow(meeting_->window());
  EXPECT_EQ(banner->size(), QSize(432, 48));
  EXPECT_EQ(banner->fillColor(), QColor(Qt::white));
  EXPECT_EQ(banner->cornerRadius(), 8);
  EXPECT_TRUE(banner->clipsToBounds());
  EXPECT_EQ(banner->closeButton()->geometry(), QRect(432 - 16 - 16, 16, 16, 16));
  EXPECT_EQ(banner->showWaitButton()->geometry(), QRect(400 - 16 - 68, 10, 68, 28));
  EXPECT_EQ(banner->separator()->geometry(), QRect(316 - 16 - 1, 16, 1, 16));
  EXPECT_EQ(banner->noMoreRemindButton()->geometry(), QRect(299 - 16 - 54, 10, 54, 28));
  EXPECT_EQ(banner->detailText()->geometry(), QRect(16, 15, 229 - 16 - 16, 18));
  EXPECT_FALSE(banner->detailText()->isTruncated()) << "a four-digit count still fits";
  EXPECT_EQ(banner->showWaitButton()->titleText(), QStringLiteral("查看等候室"));
  EXPECT_EQ(banner->showWaitButton()->attributedTitle().runs[0].color, QvIMColor::_1e64ff());
  EXPECT_EQ(banner->showWaitButton()->attributedTitle().runs[0].font.pixelSize(), 12);
  EXPECT_EQ(banner->noMoreRemindButton()->titleText(), QStringLiteral("不再提醒"));
  EXPECT_EQ(banner->noMoreRemindButton()->attributedTitle().runs[0].color, QvIMColor::_black066());
  EXPECT_EQ(banner->separator()->fillColor(), QColor::fromRgbF(0, 0, 0, 0.24));
}

// `sharing` and `toolbarWindow` are the inputs, `onToolbar` and `top` the expected result.
struct PlaceCase {
  const char* name;
  bool sharing;
  bool toolbarWindow;
  bool onToolbar;  // else on the meeting window
  int top;
};

class WaitingRoomBannerPlaceTest : public WaitingRoomBannerTest, public testing::WithParamInterface<PlaceCase> {};

TEST_P(WaitingRoomBannerPlaceTest, OnTheMeetingWindowOrTheShareToolbar) {
  const PlaceCase& row = GetParam();
  // Destroyed at the end of the test together with a banner placed on it; the fixture's QPointer
  // is then null and nothing is deleted twice.
  QWidget toolbar;
  toolbar.setWindowFlags(Qt::FramelessWindowHint);
  toolbar.setGeometry(100, 0, 600, 140);
  toolbar.show();
  share(row.sharing);
  if (row.toolbarWindow) QvMeetingScreenShareState::setShareWindow(&toolbar);

  Banner* banner = makeBanner();
  banner->setCurrentCount(3);
  banner->showOnWindow(meeting_->window());
  QWidget* host = row.onToolbar ? &toolbar : platform::ui::contentView(meeting_->window());
  ASSERT_EQ(banner->parentWidget(), host);
  // On the 600 wide toolbar the left edge is (600 - 432) / 2 = 84.
  EXPECT_EQ(banner->geometry(), QRect((host->width() - 432) / 2, row.top, 432, 48));
  EXPECT_EQ(banner->mapTo(banner->window(), QPoint(0, 0)).y(), row.top) << "measured from the window's top";
  EXPECT_TRUE(banner->isVisible());

  // It stays centred when its host changes width.
  host->resize(host->width() + 100, host->height());
  // Widening the toolbar to 700 moves the banner to x 134; both centres are then at 349.
  EXPECT_EQ(banner->geometry().center().x(), host->rect().center().x());
}

// The first row sets a toolbar window without sharing and the last shares without one: either
// alone must leave the banner on the meeting window.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingRoomBannerPlaceTest,
    testing::Values(PlaceCase{"NotSharingOnTheMeetingWindow", false, true, false, 60},
                    PlaceCase{"SharingOnTheToolbarWindow", true, true, true, 42},
                    PlaceCase{"SharingWithoutToolbarWindowOnTheMeetingWindow", true, false, false, 60}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace waiting_room_banner_test
