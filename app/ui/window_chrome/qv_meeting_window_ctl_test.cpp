#include "app/ui/window_chrome/qv_meeting_window_ctl.h"

#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

TEST(QvMeetingWindowCtlTest, ShowFramesTheWindowCentredAroundTheRootView) {
  QvMeetingWindowCtl controller;
  EXPECT_EQ(controller.rootViewCtl(), nullptr) << "no root controller before the window loads";

  controller.show();
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(QvMeetingWindowCtl::kWidth, QvMeetingWindowCtl::kHeight));
  EXPECT_EQ(window->minimumSize(), QSize(QvMeetingWindowCtl::kMinWidth, QvMeetingWindowCtl::kMinHeight));
  EXPECT_EQ(window->geometry().center(), QGuiApplication::screens().first()->availableGeometry().center());

  ASSERT_NE(controller.rootViewCtl(), nullptr);
  QWidget* view = controller.rootViewCtl()->view();
  EXPECT_EQ(view->window(), window) << "the root controller's view is the window's content";
  EXPECT_FALSE(controller.rootViewCtl()->amiScreenSharing());
}

TEST(QvMeetingWindowCtlTest, CloseButtonAsksTheRootControllerAndKeepsTheWindow) {
  class RecordingRoot final : public QvMeetingRootViewCtl {
   public:
    void onMeetingWindowDidPressClose() override { ++presses; }
    int presses = 0;
  };
  class Controller final : public QvMeetingWindowCtl {
   protected:
    std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<RecordingRoot>(); }
  };
  Controller controller;
  controller.show();
  controller.window()->close();
  EXPECT_TRUE(controller.window()->isVisible()) << "the root controller decides how the meeting ends";
  EXPECT_EQ(static_cast<RecordingRoot*>(controller.rootViewCtl())->presses, 1);
}

}  // namespace
