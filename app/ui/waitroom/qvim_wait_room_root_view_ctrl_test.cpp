#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"

#include "app/core/qv_meeting_sdk_config.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <optional>
#include <vector>

namespace {

class WaitRoomTest : public ::testing::Test {
 protected:
  void SetUp() override { QvMeetingSdkConfig::shared().resetForTesting(); }
  void TearDown() override { QvMeetingSdkConfig::shared().resetForTesting(); }
};

TEST_F(WaitRoomTest, ShowingStoresTheControllerAndOpensTheWindow) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  EXPECT_EQ(waitRoom->window(), nullptr);
  waitRoom->showWaitRoomView();

  EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), waitRoom);
  QWidget* window = waitRoom->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(QvIMWaitRoomRootViewCtrl::kWidth, QvIMWaitRoomRootViewCtrl::kHeight));
  EXPECT_EQ(window->minimumSize(), QSize(QvIMWaitRoomRootViewCtrl::kWidth, QvIMWaitRoomRootViewCtrl::kHeight));
  EXPECT_EQ(window->geometry().center(), QGuiApplication::screens().first()->availableGeometry().center());
  EXPECT_EQ(waitRoom->view()->window(), window);

  window->close();
  EXPECT_TRUE(window->isVisible()) << "the window never closes by itself";
}

TEST_F(WaitRoomTest, ClosingHandsTheOutcomeToTheFinishHandler) {
  struct Row {
    const char* proves;
    int code;
    bool admitted;
  };
  const Row rows[] = {
      {"admission", QvIMWaitRoomRootViewCtrl::kExitAdmitted, true},
      {"the user left", QvIMWaitRoomRootViewCtrl::kExitLeft, false},
      {"removed or ended", QvIMWaitRoomRootViewCtrl::kExitRemoved, false},
  };
  for (const Row& row : rows) {
    std::vector<bool> outcomes;
    std::weak_ptr<QvIMWaitRoomRootViewCtrl> watched;
    {
      auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
      waitRoom->setFinishWaitBlock([&](bool admitted) { outcomes.push_back(admitted); });
      waitRoom->showWaitRoomView();
      watched = waitRoom;
    }
    // Only the configuration holds it now; closing must survive losing that.
    watched.lock()->releaseSourceAndClose(row.code);
    EXPECT_EQ(outcomes, std::vector<bool>{row.admitted}) << row.proves;
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr) << row.proves;
    EXPECT_TRUE(watched.expired()) << row.proves << ": nothing keeps the closed waiting room";
  }
}

TEST_F(WaitRoomTest, IgnoreNextBlocksLaterCloses) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  int calls = 0;
  waitRoom->setFinishWaitBlock([&](bool) { ++calls; });
  waitRoom->showWaitRoomView();
  waitRoom->releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitAdmitted);
  waitRoom->setIgnoreNext(true);
  waitRoom->releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitRemoved);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(waitRoom->window()->isVisible());
}

}  // namespace
