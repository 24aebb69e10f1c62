/*
 * Checks the toasts' geometry, stacking and lifetimes inside a 940 by 680 parent. The fixture
 * replaces the clock with a manual one, so a test decides when time passes: it shows a toast,
 * calls advance(), then counts the toasts still parented to the window. The layout cases run once
 * per toast kind from a table, and read the geometry straight after the toast is shown.
 */
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "app/ui/kit/qvm_toast_view.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"

#include "app/ui/kit/kit_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;
using platform::dispatch::ScopedClock;

namespace {

class ToastTest : public testing::Test {
 protected:
  ToastTest() : clock_(std::make_shared<ManualClock>()), scoped_(clock_) {
    window_.resize(940, 680);
    window_.show();
  }
  // Toast lifetimes left pending would fire on the real clock once the
  // manual one is gone, from the timer thread while the process exits.
  ~ToastTest() override { advance(600s); }
  // Moving the clock makes timers due, and draining the main queue then runs the work they left
  // there, so a count taken afterwards is up to date.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    platform::dispatch::runMainQueueUntilIdle();
  }
  template <class T>
  qsizetype shown() const {
    // Counts by type among the window's child views, so a toast drops out of the count once it has
    // left the window.
    return qsizetype(childViewsOf<T>(window_).size());
  }

  // Must stay above scoped_: members are built in declaration order and scoped_ is made from this
  // clock. window_, declared last, is destroyed first, while the manual clock is still installed.
  std::shared_ptr<ManualClock> clock_;
  ScopedClock scoped_;
  QWidget window_;
};

struct StatusCase {
  const char* name;
  unsigned type;
  bool hasClose;
  int textRight;
};

class QvIMToastViewTest : public testing::TestWithParam<StatusCase> {};

TEST_P(QvIMToastViewTest, LaysOutByKindUnderTheTopOfTheView) {
  QWidget view;
  view.resize(940, 680);
  view.show();
  auto* toast = new QvIMToastView(GetParam().type, QStringLiteral("网络异常，正在连接..."));
  toast->showToastInView(&view);
  EXPECT_EQ(toast->geometry(), QRect((940 - 320) / 2, 40, 320, 40));
  EXPECT_EQ(toast->iconView()->geometry(), QRect(12, 10, 20, 20));
  // Text starts at 44, which is the icon's left edge 12 plus its width 20 plus a gap of 12. Its
  // width is 308 - 44 = 264 without a close button and 276 - 44 = 232 with one.
  EXPECT_EQ(toast->detailT()->geometry(), QRect(44, 10, GetParam().textRight - 44, 20));
  EXPECT_EQ(toast->closeButton() != nullptr, GetParam().hasClose);
  if (toast->closeButton()) {
    EXPECT_EQ(toast->closeButton()->geometry(), QRect(290, 10, 20, 20));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QvIMToastViewTest,
    testing::Values(StatusCase{"ProgressHasIconNoClose", 0, false, 320 - 12},
                    StatusCase{"TextOnlyKeepsTheEmptyIconSlot", 1, false, 320 - 12},
                    StatusCase{"WarningMakesRoomForClose", 2, true, 320 - 44}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToastTest, WarningToastClosesOnItsButtonWithOrWithoutBlock) {
  int closed = 0;
  auto* withBlock = new QvIMToastView(QvIMToastView::kTypeWarning, QStringLiteral("服务异常，正在连接..."));
  withBlock->setCloseBlock([&] { ++closed; });
  withBlock->showToastInView(&window_);
  auto* withoutBlock = new QvIMToastView(QvIMToastView::kTypeWarning, QStringLiteral("服务异常，正在连接..."));
  withoutBlock->showToastInView(&window_);
  // The second toast does not replace the first; both stay in the window until their own buttons
  // are pressed.
  ASSERT_EQ(shown<QvIMToastView>(), 2);
  withBlock->closeButton()->performClick();
  withoutBlock->closeButton()->performClick();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(shown<QvIMToastView>(), 0);
  // On the stack and without a parent, so dismissToast() must neither fail nor delete it.
  QvIMToastView loose(QvIMToastView::kTypeText, QStringLiteral("x"));
  loose.dismissToast();  // in no view: nothing
}

TEST_F(ToastTest, SimpleToastSitsTwentyBelowTheTopForThreeSeconds) {
  QvMToastView* toast = QvMToastView::show(QStringLiteral("当前网络不可用"), &window_);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->y(), 20);
  EXPECT_EQ(toast->x(), (940 - toast->width()) / 2);
  EXPECT_EQ(toast->label()->geometry().topLeft(), QPoint(8, 8));
  EXPECT_EQ(toast->width(), toast->label()->width() + 16);
  // Tests both sides of the limit: still there at 2999 ms, gone at 3000 ms.
  advance(2999ms);
  EXPECT_EQ(shown<QvMToastView>(), 1);
  advance(1ms);
  EXPECT_EQ(shown<QvMToastView>(), 0);
}

TEST_F(ToastTest, ResultToastsStackBySlotAndGoAfterTheirOwnTime) {
  QvIMMeetingExtendToast::showSuccessMessageArr(
      {QStringLiteral("延长成功"), QStringLiteral("已开启"), QStringLiteral("已关闭")}, &window_);
  auto toasts = childViewsOf<QvIMMeetingExtendToast>(window_);
  ASSERT_EQ(toasts.size(), 3);
  // Each slot adds 40 to the first offset of 30, giving 30, 70 and 110. The indexes rely on the
  // children being listed in the order they were shown.
  EXPECT_EQ(toasts[0]->y(), 30);
  EXPECT_EQ(toasts[1]->y(), 70);
  EXPECT_EQ(toasts[2]->y(), 110);
  advance(2s);
  QvIMMeetingExtendToast* later = QvIMMeetingExtendToast::showFailureMessage(QStringLiteral("延长失败"), &window_);
  // The first three are still up at 2 s, yet a single message takes slot 0 again: the position
  // comes from the call, not from the free space.
  EXPECT_EQ(later->y(), 30);
  EXPECT_FALSE(later->isSuccess());
  advance(2250ms);  // 4.25 s after the first three
  EXPECT_EQ(shown<QvIMMeetingExtendToast>(), 1);
  // Brings the later toast to 2.25 + 2 = 4.25 s of its own time.
  advance(2s);
  EXPECT_EQ(shown<QvIMMeetingExtendToast>(), 0);
}

TEST_F(ToastTest, ResultToastGeometryFollowsItsText) {
  auto* toast = new QvIMMeetingExtendToast(QStringLiteral("会议已延长30分钟"), true);
  toast->showOnWindow(&window_, 2);
  EXPECT_EQ(toast->y(), 110);
  EXPECT_EQ(toast->height(), 32);
  EXPECT_EQ(toast->iconView()->geometry(), QRect(8, 6, 20, 20));
  // The label starts at 30 and leaves 8 on the right, hence the toast's width less 38.
  EXPECT_EQ(toast->label()->geometry(), QRect(30, 7, toast->width() - 38, 18));
  EXPECT_FALSE(toast->label()->isTruncated());
  auto* wide = QvIMMeetingExtendToast::showSuccessMessage(QString(100, QChar(0x4F1A)), &window_);
  // The width follows the text and is not limited to the window.
  EXPECT_GT(wide->width(), window_.width());
}

TEST_F(ToastTest, PersistentToastStaysUntilRemoved) {
  QvIMMeetingExtendToast* toast = QvIMMeetingExtendToast::showPersistInfoMessage(QStringLiteral("正在录制"), &window_);
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(toast->isSuccess());
  advance(60s);
  EXPECT_EQ(shown<QvIMMeetingExtendToast>(), 1);
  EXPECT_EQ(QvIMMeetingExtendToast::showSuccessMessage(QStringLiteral("x"), nullptr), nullptr);
}

TEST_F(ToastTest, EmptyListShowsNothing) {
  QvIMMeetingExtendToast::showSuccessMessageArr({}, &window_);
  EXPECT_EQ(shown<QvIMMeetingExtendToast>(), 0);
}

}  // namespace
