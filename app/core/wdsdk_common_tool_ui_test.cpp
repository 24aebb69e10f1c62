#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvm_toast_view.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

#include "app/ui/kit/kit_test_support.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <chrono>

using namespace std::chrono_literals;

namespace {

class Meeting final : public QvWindowController {
 public:
  Meeting() { window_.resize(940, 680); }
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

class ToolboxToastTest : public testing::Test {
 protected:
  ToolboxToastTest() : clock_(std::make_shared<platform::dispatch::ManualClock>()), scoped_(clock_) {
    QvMeetingScreenShareState::resetForTesting();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting_);
  }
  ~ToolboxToastTest() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    QvMeetingScreenShareState::resetForTesting();
  }
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    platform::dispatch::runMainQueueUntilIdle();
  }
  static qsizetype toasts(const QWidget& w) {
    return qsizetype(childViewsOf<QvIMMeetingExtendToast>(w).size());
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  std::shared_ptr<Meeting> meeting_ = std::make_shared<Meeting>();
  QWidget shareToolbar_;
};

TEST_F(ToolboxToastTest, ToastsGoToTheShareToolbarWhileSharing) {
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  WdSDKCommonTool::showSuccessToastOnly("已开启");  // no toolbar window: nothing
  EXPECT_EQ(toasts(meeting_->window_), 0);
  QvMeetingScreenShareState::setShareWindow(&shareToolbar_);
  WdSDKCommonTool::showFailureToastOnly("开启失败");
  WdSDKCommonTool::showSuccessMsgArray({"a", "b"});
  EXPECT_EQ(toasts(shareToolbar_), 3);
  EXPECT_EQ(toasts(meeting_->window_), 0);
  QvMeetingScreenShareState::setAmiScreenSharing(false);
  WdSDKCommonTool::showSuccessToastOnly("已开启");
  EXPECT_EQ(toasts(meeting_->window_), 1);
}

TEST_F(ToolboxToastTest, CompletionRunsFourSecondsAfterTheToast) {
  int done = 0;
  WdSDKCommonTool::showSuccessToast("延长成功", [&] { ++done; });
  EXPECT_EQ(toasts(meeting_->window_), 1);
  advance(3999ms);
  EXPECT_EQ(done, 0);
  advance(1ms);
  EXPECT_EQ(done, 1);
}

TEST_F(ToolboxToastTest, WithoutMeetingWindowNothingHappens) {
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  int done = 0;
  WdSDKCommonTool::showSuccessToast("延长成功", [&] { ++done; });
  WdSDKCommonTool::showToast("x");
  EXPECT_EQ(WdSDKCommonTool::showPersistInfoMsg("正在录制"), nullptr);
  advance(10s);
  EXPECT_EQ(done, 0);
}

TEST_F(ToolboxToastTest, SimpleToastAndPersistentToastOnTheMeetingWindow) {
  WdSDKCommonTool::showToast("当前网络不可用");
  EXPECT_EQ(childViewsOf<QvMToastView>(meeting_->window_).size(), 1u);
  EXPECT_NE(WdSDKCommonTool::showPersistInfoMsg("正在录制"), nullptr);
}

TEST(ToolboxPermissions, AnswerYesAtOnce) {
  int yes = 0;
  WdSDKCommonTool::tryRequestMicPermit([&](bool granted) { yes += granted; });
  WdSDKCommonTool::tryRequestCamPermit([&](bool granted) { yes += granted; });
  WdSDKCommonTool::tryRequestCamPermit(nullptr);
  EXPECT_EQ(yes, 2);
}

}  // namespace
