/*
 * Checks WdSDKCommonTool against real Qt widgets, a manual clock and a virtual camera. The toast
 * fixture installs a meeting window in the shared config and replaces the clock, so delayed
 * completions run only when a test advances time and drains the main queue. Config, share state
 * and capture status are process-wide, so tests that change them put them back for those that
 * follow. Widgets are created throughout, so a QApplication must already exist.
 */
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvm_toast_view.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include "app/ui/kit/kit_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QWidget>

#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Stands in for the meeting's window controller with a plain widget. The widget is public so that
// tests can count its child toasts and set its window state directly.
class Meeting final : public QvWindowController {
 public:
  Meeting() { window_.resize(940, 680); }
  // The override is const yet hands out a mutable pointer, hence the cast; the object itself is
  // not const in these tests.
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

class ToolboxToastTest : public testing::Test {
 protected:
  // Members are built in declaration order, so clock_ exists before scoped_ receives it. Keep
  // clock_ declared first.
  ToolboxToastTest() : clock_(std::make_shared<platform::dispatch::ManualClock>()), scoped_(clock_) {
    QvMeetingScreenShareState::resetForTesting();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting_);
  }
  // Runs before the members are destroyed, so the shared config and share state let go of meeting_
  // and shareToolbar_ while both still exist.
  ~ToolboxToastTest() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    QvMeetingScreenShareState::resetForTesting();
  }
  // Moving the clock makes delayed blocks due; draining the queue then runs them. A test that did
  // only the first would see no completion.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    platform::dispatch::runMainQueueUntilIdle();
  }
  // Returns a signed count so that comparing it with plain integer literals doesn't mix
  // signedness.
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
  // Three is one failure toast plus one for each of the two array messages, so the array call is
  // expected to make separate toasts.
  EXPECT_EQ(toasts(shareToolbar_), 3);
  EXPECT_EQ(toasts(meeting_->window_), 0);
  // The toolbar window stays set here, which shows that the sharing flag alone decides the target.
  QvMeetingScreenShareState::setAmiScreenSharing(false);
  WdSDKCommonTool::showSuccessToastOnly("已开启");
  EXPECT_EQ(toasts(meeting_->window_), 1);
}

TEST_F(ToolboxToastTest, CompletionRunsFourSecondsAfterTheToast) {
  int done = 0;
  WdSDKCommonTool::showSuccessToast("延长成功", [&] { ++done; });
  EXPECT_EQ(toasts(meeting_->window_), 1);
  // One millisecond short of four seconds must not fire and the next one must, which pins both the
  // length and the boundary: 3999 ms gives 0, 4000 ms gives 1.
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
  // Ten seconds is well past the four-second delay, so a completion wrongly scheduled without a
  // window would have run by now.
  advance(10s);
  EXPECT_EQ(done, 0);
}

TEST_F(ToolboxToastTest, SimpleToastAndPersistentToastOnTheMeetingWindow) {
  WdSDKCommonTool::showToast("当前网络不可用");
  EXPECT_EQ(childViewsOf<QvMToastView>(meeting_->window_).size(), 1u);
  EXPECT_NE(WdSDKCommonTool::showPersistInfoMsg("正在录制"), nullptr);
}

// Sets no status of its own, so it relies on the default one being authorized and on other tests
// restoring it.
TEST(ToolboxPermissions, AnswerYesAtOnce) {
  int yes = 0;
  WdSDKCommonTool::tryRequestMicPermit([&](bool granted) { yes += granted; });
  WdSDKCommonTool::tryRequestCamPermit([&](bool granted) { yes += granted; });
  // A null handler must be tolerated; it adds nothing to the count of 2.
  WdSDKCommonTool::tryRequestCamPermit(nullptr);
  EXPECT_EQ(yes, 2);
}

// Over the capture authorisation of each kind: decided statuses answer at
// once, an undetermined one asks and answers on the main queue.
TEST(ToolboxPermissions, FollowTheCaptureAuthorisation) {
  using platform::video::AuthorizationStatus;
  using platform::video::CaptureDevice;
  // inline_ says whether the answer arrives before the request returns, and granted is the answer
  // in the end. The undetermined row expects a grant, but only after the queue has run.
  const struct {
    const char* name;
    AuthorizationStatus status;
    bool inline_;
    bool granted;
  } rows[] = {
      {"authorised", AuthorizationStatus::Authorized, true, true},
      {"denied", AuthorizationStatus::Denied, true, false},
      {"restricted", AuthorizationStatus::Restricted, true, false},
      {"not determined asks", AuthorizationStatus::NotDetermined, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new backend, so an answer given in one pass can't settle the status for the
    // next.
    auto camera = platform::video::VirtualCameraBackend::create();
    platform::video::ScopedBackend scoped{camera};
    camera->setAuthorizationStatus(row.status);
    // The audio status is set through a static call and not on the camera backend, so it needs its
    // own setup here and its own reset after the loop.
    CaptureDevice::setAudioAuthorizationStatusForTesting(row.status);
    std::vector<bool> mic, cam;
    WdSDKCommonTool::tryRequestMicPermit([&](bool granted) { mic.push_back(granted); });
    WdSDKCommonTool::tryRequestCamPermit([&](bool granted) { cam.push_back(granted); });
    // Checked before the queue is drained, which is what tells an inline answer from a queued one.
    EXPECT_EQ(mic.size(), row.inline_ ? 1u : 0u);
    EXPECT_EQ(cam.size(), row.inline_ ? 1u : 0u);
    platform::dispatch::runMainQueueUntilIdle();
    // Comparing whole vectors checks the value and also that the handler ran exactly once.
    EXPECT_EQ(mic, std::vector<bool>{row.granted});
    EXPECT_EQ(cam, std::vector<bool>{row.granted});
  }
  // The override is static and would outlive this test; nullopt removes it.
  CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
}

TEST_F(ToolboxToastTest, FullScreenFollowsTheMeetingWindowsState) {
  EXPECT_FALSE(WdSDKCommonTool::meetRootWindowIsFull());
  meeting_->window_.setWindowState(Qt::WindowFullScreen);
  EXPECT_TRUE(WdSDKCommonTool::meetRootWindowIsFull());
  // setWindowState replaces the whole set of flags, so the full screen bit is gone and not merely
  // joined by the maximized one.
  meeting_->window_.setWindowState(Qt::WindowMaximized);
  EXPECT_FALSE(WdSDKCommonTool::meetRootWindowIsFull());
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  EXPECT_FALSE(WdSDKCommonTool::meetRootWindowIsFull());
}

TEST(ToolboxTextHeight, LinesOfTheTextInItsWidthPlusOne) {
  constexpr double kSize = 14;
  // Measures one line as the yardstick for the rows below, taking off the extra unit that
  // getStringHeight adds.
  const double line = WdSDKCommonTool::getStringHeight("会", 336, kSize) - 1;
  EXPECT_GE(line, QFontMetricsF(platform::ui::systemFont(kSize)).height());
  struct Row {
    const char* name;
    std::string text;
    double width;
    int lines;
  } rows[] = {
      {"fits in one line", "王五邀请您加入", 336, 1},
      {"wraps at the width", std::string(3 * 3, 'x') + std::string(30, ' ') + "会会会会会会会会会会", 60, 0},
      {"line breaks count", "a\nb\nc", 336, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double height = WdSDKCommonTool::getStringHeight(row.text, row.width, kSize);
    // A count of 0 marks a row whose exact number of lines depends on the font; it only has to
    // come out taller than two lines.
    if (row.lines > 0) {
      EXPECT_NEAR(height, row.lines * line + 1, 0.01);
    } else {
      EXPECT_GT(height, 2 * line + 1);
    }
  }
  // Doubling the font size must raise the height of a single line, which shows that the size
  // argument reaches the layout.
  EXPECT_GT(WdSDKCommonTool::getStringHeight("会", 336, 2 * kSize), line + 1);
}

TEST(ToolboxImageFromBuffer, AlphaFirstPremultipliedPixelsAreCopied) {
  // One row: opaque red, half-transparent blue (premultiplied), transparent.
  unsigned char pixels[] = {255, 255, 0, 0, 128, 0, 0, 128, 0, 0, 0, 0,
                            // second row: opaque green, opaque white, opaque black
                            255, 0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 0};
  const QImage image = WdSDKCommonTool::createCGImageFromBuffer(pixels, 3, 2);
  ASSERT_EQ(image.size(), QSize(3, 2));
  EXPECT_EQ(image.devicePixelRatio(), 1.0);
  // The conversion below runs after this write, so an image sharing the buffer would show black
  // instead of red at (0, 0).
  pixels[1] = 0;  // the image holds its own copy
  // Converting to the non-premultiplied format divides the colour by alpha again: blue 128 at
  // alpha 128 reads back as 255.
  const QImage shown = image.convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(shown.pixel(0, 0), qRgba(255, 0, 0, 255));
  EXPECT_EQ(shown.pixel(1, 0), qRgba(0, 0, 255, 128));
  // Only alpha is compared, because the colour of a fully transparent pixel carries no meaning.
  EXPECT_EQ(qAlpha(shown.pixel(2, 0)), 0);
  EXPECT_EQ(shown.pixel(0, 1), qRgba(0, 255, 0, 255));
  EXPECT_EQ(shown.pixel(1, 1), qRgba(255, 255, 255, 255));
  EXPECT_EQ(shown.pixel(2, 1), qRgba(0, 0, 0, 255));

  EXPECT_TRUE(WdSDKCommonTool::createCGImageFromBuffer(nullptr, 3, 2).isNull());
  EXPECT_TRUE(WdSDKCommonTool::createCGImageFromBuffer(pixels, 0, 2).isNull());
}

// The resource folder is where the client's images are looked up.
TEST(ToolboxResources, ImagesOfTheResourceFolderAreFound) {
  const QString images = QString::fromStdString(WdSDKCommonTool::sdkNibBundle()) + QStringLiteral("/images");
  // Works in the real resource folder beside the test program. mkpath also succeeds when the
  // folder exists; it is left in place and only the probe file is removed.
  ASSERT_TRUE(QDir().mkpath(images));
  const QString file = images + QStringLiteral("/toolbox_test_probe.png");
  QImage probe(4, 4, QImage::Format_ARGB32);
  probe.fill(Qt::red);
  ASSERT_TRUE(probe.save(file));
  EXPECT_FALSE(platform::ui::imageNamed(QStringLiteral("toolbox_test_probe")).isNull());
  QFile::remove(file);
  // The same name must miss once the file is gone, so a lookup that kept serving a remembered
  // image would fail here.
  EXPECT_TRUE(platform::ui::imageNamed(QStringLiteral("toolbox_test_probe")).isNull());
}

TEST(ToolboxDebugAlert, ModalAlertOnTheMainQueue) {
  // Collects visible message boxes only, so one that is closed but not yet deleted doesn't count.
  const auto shownAlerts = [] {
    std::vector<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible()) alerts.push_back(box);
    }
    return alerts;
  };
  WdSDKCommonTool().showAlert("socket state 1");
  EXPECT_TRUE(shownAlerts().empty());  // queued, not shown yet
  platform::dispatch::runMainQueueUntilIdle();
  const auto alerts = shownAlerts();
  // Must be an ASSERT, since front() on an empty vector is undefined.
  ASSERT_EQ(alerts.size(), 1u);
  QMessageBox* alert = alerts.front();
  EXPECT_EQ(alert->text(), QStringLiteral("debug info"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("socket state 1"));
  EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons().front()->text(), QStringLiteral("ok"));
  alert->buttons().front()->click();
  // WA_DeleteOnClose deletes through a deferred event, and no event loop runs here to deliver it.
  // After this call alert is dangling and must not be used.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shownAlerts().empty());
}

}  // namespace
