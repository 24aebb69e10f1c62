/*
 * Gives dialog tests a visible meeting window with a root view controller inside it, both
 * registered in the shared state that the dialogs consult when presented. The fixture builds this
 * before each test body and clears it afterwards, so the sharing flag and controllers set by one
 * test do not reach the next.
 */
#pragma once

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/view_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <memory>

// Window frames are whole pixels; centred frames may end in a half.
inline void expectFrameNear(const QRectF& actual, const QRectF& expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 0.5);
  EXPECT_NEAR(actual.y(), expected.y(), 0.5);
  EXPECT_NEAR(actual.width(), expected.width(), 0.5);
  EXPECT_NEAR(actual.height(), expected.height(), 0.5);
}

// A meeting window with a root controller in it, registered where dialogs
// look for them; the sharing flag is the test's to set.
class FakeMeetingWindow final : public QvWindowController {
 public:
  FakeMeetingWindow() : window_(new QWidget) {
    window_->resize(kWidth, kHeight);
    window_->show();
  }
  ~FakeMeetingWindow() override { delete window_; }
  QWidget* window() const override { return window_; }

  static constexpr int kWidth = 940;
  static constexpr int kHeight = 680;

 private:
  QWidget* window_;
};

// The root controller is declared after the meeting window, so it is destroyed first. Its view is
// a child widget of that window, and the reverse order would let Qt delete the view under its
// controller.
class MeetingDialogTest : public testing::Test {
 protected:
  MeetingDialogTest() {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting_);
    QvMeetingScreenShareState::resetForTesting();
    root_->view()->setParent(meeting_->window());
    root_->view()->setGeometry(meeting_->window()->rect());
    root_->view()->show();
    QvMeetingScreenShareState::setRootViewController(root_);
  }
  ~MeetingDialogTest() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    QvMeetingScreenShareState::resetForTesting();
    // Queued work and deferred deletions must finish while the window and root controller members
    // still exist, since members are destroyed after this body.
    settle();
  }
  // No event loop runs between tests, so objects released with deleteLater need their
  // DeferredDelete events sent by hand.
  static void settle() {
    platform::dispatch::runMainQueueUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void share(bool on) { QvMeetingScreenShareState::setAmiScreenSharing(on); }

  std::shared_ptr<FakeMeetingWindow> meeting_ = std::make_shared<FakeMeetingWindow>();
  std::shared_ptr<platform::ui::ViewController> root_ = std::make_shared<platform::ui::ViewController>();
};
