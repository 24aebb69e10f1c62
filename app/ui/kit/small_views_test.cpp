/*
 * Tests small widgets by sending them Qt events directly and comparing their state, geometry and
 * recorded callbacks. The mouse-view tests share a fixture with a manual clock and a quiet meeting
 * window, so idle times pass without waiting. The settings-pane tests share one stored option,
 * which their fixture turns off before and after each test. The other tests build their widgets on
 * the spot and need no fixture.
 */
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qv_table_view.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_setting_common_view.h"
#include "app/ui/kit/qvim_show_view.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "app/ui/kit/qvim_window_bar.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QStandardItemModel>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;

// Delivers a press and a release synchronously, without the window system. The release reports no
// buttons held, as Qt does once the last one is up.
void sendClick(QWidget* target, const QPointF& at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

void sendPlain(QWidget* target, QEvent::Type type) {
  QEvent event(type);
  QCoreApplication::sendEvent(target, &event);
}

// With no button held, a real move reaches a widget only if mouse tracking is on; sending the
// event directly does not depend on that.
void sendMove(QWidget* target) {
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
}

// A meeting window whose root controller opens no host link, registered in
// the session configuration, and a record of the bar requests it receives.
class MouseViewTest : public testing::Test {
 protected:
  class QuietRoot final : public QvMeetingRootViewCtl {
   protected:
    void viewDidLoad() override {}
  };
  class QuietWindowCtl final : public QvMeetingWindowCtl {
   protected:
    std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<QuietRoot>(); }
  };

  void SetUp() override {
    windowCtl_->window();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    QvMouseView::setConfigBottomMenuShowFlagHandler([this](QvMeetingRootViewCtl& root, bool show) {
      EXPECT_EQ(&root, windowCtl_->rootViewCtl());
      shown_.push_back(show);
    });
  }
  void TearDown() override {
    view_.reset();  // cancels its timer before the clock goes
    // The handler and the registered controller are not tied to the fixture's lifetime. Left in
    // place, the handler would keep a pointer to a destroyed fixture.
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  }

  void advance(dispatch::Duration by) {
    // The queue is drained after the clock moves, so that work now due has run before a test looks
    // at its effects.
    clock_->advance(by);
    dispatch::runMainQueueUntilIdle();
  }
  // Returns the recorded requests and empties the list, so each check sees only what came since
  // the previous one.
  std::vector<bool> takeShown() { return std::exchange(shown_, {}); }

  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  // Member order matters: the manual clock is in force before view_ is created below, and reverse
  // destruction would end the view first even without the reset in TearDown().
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<QuietWindowCtl> windowCtl_ = std::make_shared<QuietWindowCtl>();
  std::unique_ptr<QvMouseView> view_ = std::make_unique<QvMouseView>();
  std::vector<bool> shown_;
};

TEST_F(MouseViewTest, BarsStayWhileTheMouseMovesAndGoAfterFourAndAQuarterSecondsOfRest) {
  sendMove(view_.get());
  EXPECT_EQ(takeShown(), std::vector<bool>{true}) << "a move shows the bars at once";

  // Each pause of 4 s is shorter than the 4.25 s limit, so every move restarts the timer in time
  // and adds one `true`, with no `false` between them.
  for (int i = 0; i < 3; ++i) {
    advance(4s);
    sendMove(view_.get());
  }
  EXPECT_EQ(takeShown(), std::vector<bool>(3, true)) << "moves every 4 s never let the bars go";

  // Brackets the limit to the millisecond: nothing at 4249 ms, the hide request at 4250 ms.
  advance(4249ms);
  EXPECT_TRUE(takeShown().empty());
  advance(1ms);
  EXPECT_EQ(takeShown(), std::vector<bool>{false}) << "4.25 s after the last move";
  EXPECT_FALSE(view_->isTimerRunning());

  advance(60s);
  EXPECT_TRUE(takeShown().empty()) << "the timer fires once";
  sendMove(view_.get());
  EXPECT_EQ(takeShown(), std::vector<bool>{true}) << "the next move shows them again at once";
}

TEST_F(MouseViewTest, FootMenuClickRestartsTheIdleTime) {
  sendMove(view_.get());
  advance(3s);
  // The reset at 3 s moves the deadline to 3 + 4.25 = 7.25 s, so nothing is hidden at 7 s. It also
  // asks for the bars to be shown, which gives the second `true`.
  view_->resetTimer();
  advance(4s);
  EXPECT_EQ(takeShown(), (std::vector<bool>{true, true}));
  advance(250ms);
  EXPECT_EQ(takeShown(), std::vector<bool>{false});
  EXPECT_DOUBLE_EQ(view_->mouseMoveTimeInterval(), 4.25);
}

TEST_F(MouseViewTest, WithoutAMeetingRootControllerNothingIsAsked) {
  // The handler stays installed, so an empty record proves that no request was made, neither on
  // the move nor during the 5 s in which the idle time runs out.
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  sendMove(view_.get());
  advance(5s);
  EXPECT_TRUE(takeShown().empty());
}

TEST_F(MouseViewTest, DroppedViewNeverHidesTheBars) {
  sendMove(view_.get());
  // The view goes while its timer is pending; after the deadline only the `true` from the move may
  // be on record.
  view_.reset();
  advance(5s);
  EXPECT_EQ(takeShown(), std::vector<bool>{true});
}

TEST_F(MouseViewTest, EnteringAndLeavingReachTheBlockWhenThereIsOne) {
  sendPlain(view_.get(), QEvent::Enter);  // no block: ignored
  std::vector<long> kinds;
  view_->setMouseEnteredOrExitedBlock([&](long kind) { kinds.push_back(kind); });
  view_->resize(300, 200);  // a new tracking area replaces the old one
  sendPlain(view_.get(), QEvent::Enter);
  sendPlain(view_.get(), QEvent::Leave);
  EXPECT_EQ(kinds, (std::vector<long>{QvMouseView::kMouseEntered, QvMouseView::kMouseExited}));
  EXPECT_TRUE(takeShown().empty()) << "entering alone does not show the bars";
}

TEST(QvTableView, PressSelectsNothingAndReleaseRunsTheAction) {
  QStandardItemModel model(3, 1);
  QvTableView table;
  table.setModel(&model);
  table.resize(200, 200);
  int mouseUps = 0;
  table.setMouseUpAction([&] { ++mouseUps; });
  const QRect firstRow = table.visualRect(model.index(0, 0));

  // visualRect() gives viewport coordinates, which is why the click goes to the viewport and not
  // to the table itself.
  sendClick(table.viewport(), firstRow.center());

  EXPECT_FALSE(table.selectionModel()->hasSelection());
  EXPECT_EQ(mouseUps, 1);
  EXPECT_TRUE(table.mouseDownCanMoveWindow());
}

// The option lives in the user defaults, which outlast a pane; resetting it on both sides keeps
// the tests independent of their order.
class SettingCommonViewTest : public testing::Test {
 protected:
  void SetUp() override { WdSDKCommonTool::setScreenShareNeedFull(false); }
  void TearDown() override { WdSDKCommonTool::setScreenShareNeedFull(false); }
  // Reads the key straight from the defaults, so a value that was only cached in the pane would
  // not pass as stored.
  static bool storedOption() { return platform::foundation::UserDefaults::standard().boolForKey("ShareNeedFull"); }
};

// One way of toggling the pane. `act` is a plain function pointer, so the lambdas given for it
// cannot capture anything.
struct ToggleCase {
  const char* name;
  void (*act)(QvIMSettingCommonView&);
};

class SettingCommonToggleTest : public SettingCommonViewTest, public testing::WithParamInterface<ToggleCase> {};

TEST_P(SettingCommonToggleTest, EachWayFlipsTheStoredOption) {
  QvIMSettingCommonView pane(QRect(0, 0, QvIMSettingCommonView::kWidth, QvIMSettingCommonView::kHeight));
  ASSERT_FALSE(pane.buttonState());
  EXPECT_EQ(pane.checkboxImageName(), QvIMSettingCommonView::kImageUnselected);

  GetParam().act(pane);
  EXPECT_TRUE(pane.buttonState());
  EXPECT_TRUE(storedOption()) << "stored before the handler returns";
  EXPECT_EQ(pane.checkboxImageName(), QvIMSettingCommonView::kImageSelected);

  GetParam().act(pane);
  EXPECT_FALSE(pane.buttonState());
  EXPECT_FALSE(storedOption());
  EXPECT_EQ(pane.checkboxImageName(), QvIMSettingCommonView::kImageUnselected);
}

// Both rows act on the widgets instead of calling onCheckbox() or onClickText(), so the wiring
// made in the constructor is tested too. The row name becomes part of the test's name and must be
// unique, without spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingCommonToggleTest,
    testing::Values(ToggleCase{"CheckboxClick", [](QvIMSettingCommonView& p) { p.checkbox()->performClick(); }},
                    ToggleCase{"LabelClick", [](QvIMSettingCommonView& p) { sendClick(p.label(), QPointF(4, 4)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingCommonViewTest, OnlyAFinishedLabelClickToggles) {
  QvIMSettingCommonView pane(QRect(0, 0, 520, 560));
  // Covers the states from 0 to 5 except 3, the finished click.
  for (int state : {0, 1, 2, 4, 5}) pane.onClickText(state);
  EXPECT_FALSE(pane.buttonState());
  pane.onClickText(QvIMSettingCommonView::kGestureRecognizerStateEnded);
  EXPECT_TRUE(pane.buttonState());
}

TEST_F(SettingCommonViewTest, ReadsTheStoredOptionAndLaysOutCheckboxAndLabel) {
  // Must come before the pane is built, since the constructor is the only place that reads the
  // stored option.
  WdSDKCommonTool::setScreenShareNeedFull(true);
  QvIMSettingCommonView pane(QRect(0, 0, 520, 560));
  EXPECT_TRUE(pane.buttonState());
  EXPECT_EQ(pane.checkboxImageName(), QvIMSettingCommonView::kImageSelected);
  EXPECT_EQ(pane.checkbox()->geometry(), QRect(40, 24, 20, 20));
  EXPECT_EQ(pane.label()->geometry().left(), 68);
  EXPECT_EQ(pane.label()->geometry().height(), 18);
  // The check box covers rows 24 to 43 and the label rows 25 to 42; with integer division both
  // centres are 33.
  EXPECT_EQ(pane.label()->geometry().center().y(), pane.checkbox()->geometry().center().y());
  EXPECT_FALSE(pane.label()->isTruncated());
  EXPECT_EQ(pane.label()->text(), QString::fromUtf8("观看共享时自动进入全屏"));
}

struct HoverCase {
  const char* name;
  bool optionOn;
  bool overLabel;
  const char* whileInside;
  const char* afterLeaving;
};

class SettingCommonHoverTest : public SettingCommonViewTest, public testing::WithParamInterface<HoverCase> {};

TEST_P(SettingCommonHoverTest, HoverHintsOnlyWhileTheOptionIsOff) {
  WdSDKCommonTool::setScreenShareNeedFull(GetParam().optionOn);
  QvIMSettingCommonView pane(QRect(0, 0, 520, 560));
  QWidget* target = GetParam().overLabel ? static_cast<QWidget*>(pane.label()) : pane.checkbox();
  sendPlain(target, QEvent::Enter);
  EXPECT_EQ(pane.checkboxImageName(), GetParam().whileInside);
  sendPlain(target, QEvent::Leave);
  EXPECT_EQ(pane.checkboxImageName(), GetParam().afterLeaving);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingCommonHoverTest,
    testing::Values(HoverCase{"OffOverCheckbox", false, false, QvIMSettingCommonView::kImageHover,
                              QvIMSettingCommonView::kImageUnselected},
                    HoverCase{"OffOverLabel", false, true, QvIMSettingCommonView::kImageHover,
                              QvIMSettingCommonView::kImageUnselected},
                    HoverCase{"OnKeepsTheOnImage", true, false, QvIMSettingCommonView::kImageSelected,
                              QvIMSettingCommonView::kImageSelected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QvIMTagView, BorderTakesTheDefaultColourOnceAndTheLabelSitsInTheMiddle) {
  QvIMTagView tag(QRect(0, 0, 120, 24));
  EXPECT_EQ(tag.borderColor(), QvIMColor::_ffc229());
  EXPECT_EQ(tag.borderWidth(), 1);
  EXPECT_EQ(tag.cornerRadius(), 4);
  EXPECT_TRUE(tag.clipsToBounds());
  // No text is set yet, so the default width applies: (120 - 88) / 2 = 16 and (24 - 16) / 2 = 4.
  EXPECT_EQ(tag.taglbl()->geometry(), QRect(16, 4, 88, 16));

  tag.setBorderColor(Qt::red);
  EXPECT_EQ(tag.borderColor(), QColor(Qt::red));
  // The qualified call reads the colour held by Box, not the tag's own borderColor(), which has
  // just changed to red.
  EXPECT_EQ(tag.QvIMTagView::Box::borderColor(), QvIMColor::_ffc229()) << "the drawn border keeps its colour";

  tag.setTagstr(platform::ui::AttributedString("主持人", platform::ui::systemFont(10), QvIMColor::_ffc229()));
  EXPECT_EQ(tag.taglbl()->stringValue(), QString::fromUtf8("主持人"));
  // Only the centre is compared, because the width now depends on how the font measures the text.
  EXPECT_EQ(tag.taglbl()->geometry().center(), QRect(0, 0, 120, 24).center());
}

TEST(QvIMCenterLogoView, NullTextKeepsThePreviousTextCentred) {
  QvIMCenterLogoView logo;
  logo.resize(40, 40);
  logo.setLogoFont(platform::ui::systemFont(14));
  logo.setLogoColor(Qt::white);
  logo.setLogoString("AB");
  EXPECT_EQ(logo.logoText()->stringValue(), "AB");
  EXPECT_EQ(logo.logoText()->textColor(), QColor(Qt::white));
  EXPECT_EQ(logo.logoText()->geometry().center(), logo.rect().center());

  // A null QString and the two spelled-out forms are treated alike: the shown text stays "AB"
  // while logoString() takes the new value.
  for (const QString& null : {QString(), QString("(null)"), QString("<null>")}) {
    logo.setLogoString(null);
    EXPECT_EQ(logo.logoText()->stringValue(), "AB") << null.toStdString();
  }
  EXPECT_EQ(logo.logoString(), "<null>") << "stored even when not shown";
}

TEST(QvIMShowView, EverySubviewFillsTheHolderAfterResizes) {
  QvIMShowView holder;
  holder.resize(100, 50);
  holder.show();  // hidden views get their resize events only once shown
  auto* first = new QWidget;
  auto* second = new QWidget;
  holder.addSubview(first);
  holder.addSubview(second);
  holder.resize(320, 180);
  EXPECT_EQ(first->geometry(), QRect(0, 0, 320, 180));
  EXPECT_EQ(second->geometry(), QRect(0, 0, 320, 180));
}

TEST(QvIMWindowBar, LightStripWithABoldTitleInTheMiddle) {
  QvIMWindowBar bar(QRect(0, 0, 940, 28));
  bar.show();
  bar.setTitle("每周例会");
  EXPECT_EQ(bar.fillColor(), QvIMColor::_f5f5f5());
  EXPECT_EQ(bar.titleLbl()->text(), QString::fromUtf8("每周例会"));
  EXPECT_EQ(bar.titleLbl()->geometry(), QRect(320, 0, 300, 28));
  EXPECT_EQ(bar.titleLbl()->font().weight(), QFont::Bold);
  EXPECT_EQ(bar.titleLbl()->textColor(), QvIMColor::_black086());
  // The bar is already shown, so the resize event arrives at once and moves the label to x = 150;
  // both centres are then 299.
  bar.resize(600, 28);
  EXPECT_EQ(bar.titleLbl()->geometry().center().x(), bar.rect().center().x());
}

}  // namespace
