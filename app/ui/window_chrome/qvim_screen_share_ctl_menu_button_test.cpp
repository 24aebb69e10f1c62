/*
 * Checks the two share-toolbar buttons on their own, without a toolbar around them. A test fills a
 * button's model, calls updateCellUi and reads the child views; clicks and pointer moves are sent
 * to the views and checked through counters, fills and the flow log. The captions also depend on
 * shared state, namely the meeting manager's user set and the stored subtitle switch, so the
 * fixture resets both before and after each test. Redraws asked for on another thread are seen
 * only after the main queue has been run.
 */
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/sync_wait.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <string>
#include <thread>

namespace qvim_share_button_test {
namespace {

namespace dispatch = platform::dispatch;
using chrome_test::sendClick;
using chrome_test::sendEnter;
using chrome_test::sendLeave;

std::string text(const QString& value) { return value.toStdString(); }
// The cast is unchecked, so pass only background or arrow views, which are LayerViews.
QColor fillOf(QWidget* view) { return static_cast<qvim_chrome::LayerView*>(view)->layerBackground(); }

class ShareToolbarButtonTest : public testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    // The standard defaults are shared by the whole process, and a switch left on by another test
    // would change the subtitle caption.
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMSubtitleManager::kSubtitleStatusKey);
    // Without an account id the local participant is left out of the set.
    if (manager().myself()->accountId().empty()) manager().myself()->setAccountId("local");
    manager().resetUsersForRoomEntry();
  }
  void TearDown() override {
    manager().resetUsersForRoomEntry();
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMSubtitleManager::kSubtitleStatusKey);
    dispatch::runMainQueueUntilIdle();
  }
  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  // Adds remote participants until the set holds `count` (myself included).
  static void participants(size_t count) {
    manager().resetUsersForRoomEntry();
    // Starts at 1 because the local participant is already in the set: a count of 3 adds u1 and
    // u2.
    for (size_t i = 1; i < count; ++i) manager().addUser("u" + std::to_string(i), "{}");
    dispatch::runMainQueueUntilIdle();
    // ASSERT_EQ leaves this helper only, not the test that called it.
    ASSERT_EQ(manager().userSet().size(), count);
  }
};

TEST_F(ShareToolbarButtonTest, WaitingRoomBadgeOnTheAttendeeButton) {
  // The offset keeps the badge inside the button. With the icon at x 18, a badge at offset 16
  // starts at 34 and ends at 50 or 58. At 32 wide it would end at 66, past the 60-wide button, so
  // it starts at offset 8 and ends at 58 again.
  struct Row {
    int64_t number;
    bool shown;
    const char* text;
    int width;
    int leftFromIcon;
  } rows[] = {
      {0, false, "", 16, 16},  {9, true, "9", 16, 16},    {10, true, "10", 24, 16},
      {99, true, "99", 24, 16}, {100, true, "99+", 32, 8}, {250, true, "99+", 32, 8},
  };
  QvIMScreenShareCtlMenuButton button;
  button.model()->setTitle(QStringLiteral("成员"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    button.model()->setWaitRoomNumber(row.number);
    // Called on the main thread, so the redraw is done before the checks and no queue has to be
    // run.
    button.model()->updateCellUi();
    auto* badge = button.noReadLabel();
    EXPECT_EQ(badge->isVisibleTo(&button), row.shown);
    EXPECT_EQ(text(badge->titleText()), row.text);
    if (row.shown) {
      EXPECT_EQ(badge->geometry(), QRect(button.iconImgView()->x() + row.leftFromIcon, 6, row.width, 16));
      EXPECT_EQ(badge->attributedTitle().runs.at(0).color, QColor(Qt::white));
    }
  }
  // Back to none: hidden with an empty title.
  button.model()->setWaitRoomNumber(0);
  button.model()->updateCellUi();
  EXPECT_FALSE(button.noReadLabel()->isVisibleTo(&button));
  EXPECT_EQ(text(button.noReadLabel()->titleText()), "");
}

TEST_F(ShareToolbarButtonTest, OnlyAnAttendeeTitleEverShowsTheBadge) {
  // The last title is just the first character of the attendee title, so a match on part of the
  // word would show up here.
  for (const char* title : {"安全", "更多", "成"}) {
    SCOPED_TRACE(title);
    QvIMScreenShareCtlMenuButton button;
    button.model()->setTitle(QString::fromUtf8(title));
    for (int64_t number : {5, 50, 500}) {
      button.model()->setWaitRoomNumber(number);
      button.model()->updateCellUi();
      EXPECT_FALSE(button.noReadLabel()->isVisibleTo(&button));
      EXPECT_EQ(text(button.titleLbl()->stringValue()), title) << "no count either";
    }
  }
}

TEST_F(ShareToolbarButtonTest, AttendeeCaptionCarriesTheParticipantCount) {
  QvIMScreenShareCtlMenuButton button;
  button.model()->setTitle(QStringLiteral("成员"));
  // The last row repeats 999 after 1000 to show that the font returns from 10 to 12 once the count
  // fits again.
  struct Row {
    size_t participants;
    const char* caption;
    int fontSize;
  } rows[] = {{3, "成员3", 12}, {999, "成员999", 12}, {1000, "成员999+", 10}, {999, "成员999", 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    participants(row.participants);
    button.model()->updateCellUi();
    EXPECT_EQ(text(button.titleLbl()->stringValue()), row.caption);
    EXPECT_EQ(button.titleLbl()->font().pixelSize(), row.fontSize);
  }
}

TEST_F(ShareToolbarButtonTest, DeviceButtonShowsIconDotAndSubtitleCaption) {
  QvIMScreenShareCtlMenuDeviceButton subtitle;
  subtitle.model()->setTitle(QStringLiteral("字幕"));
  subtitle.model()->setIconImgName(QStringLiteral("qvim_foot_subtitle"));
  auto& defaults = platform::foundation::UserDefaults::standard();
  // Goes on, off and on again so that both changes are seen; the switch is left on for the camera
  // check at the end.
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    defaults.setBool(QvIMSubtitleManager::kSubtitleStatusKey, on);
    subtitle.model()->setShowAlertDot(on);
    subtitle.model()->updateCellUi();
    EXPECT_EQ(text(subtitle.titleLbl()->stringValue()), on ? "关闭字幕" : "字幕");
    EXPECT_EQ(subtitle.alertDot()->isVisibleTo(&subtitle), on);
    // 8 x 8 in the icon's top right corner, 2 in from its edges.
    EXPECT_EQ(subtitle.alertDot()->parentWidget(), subtitle.iconImgView());
    EXPECT_EQ(subtitle.alertDot()->geometry(), QRect(24 - 2 - 8, 2, 8, 8));
    EXPECT_EQ(qvim_chrome::imageNameOf(subtitle.iconImgView()), QStringLiteral("qvim_foot_subtitle"));
  }
  QvIMScreenShareCtlMenuDeviceButton camera;
  camera.model()->setTitle(QStringLiteral("摄像头"));
  camera.model()->updateCellUi();
  EXPECT_EQ(text(camera.titleLbl()->stringValue()), "摄像头") << "the switch is still on, but not for this title";
  EXPECT_EQ(qvim_chrome::imageNameOf(camera.accessoryImgView()), QStringLiteral("qvim_foot_arrow_down"));
}

TEST_F(ShareToolbarButtonTest, ClicksRunTheModelsActionsAndLogTheirTitle) {
  QvIMScreenShareCtlMenuDeviceButton device;
  device.model()->setTitle(QStringLiteral("麦克风"));
  int main = 0;
  int arrow = 0;
  device.model()->setMainAction([&] { ++main; });
  device.model()->setAccessoryAction([&] { ++arrow; });
  // The points below are in the arrow part's own coordinates; x 40 lies outside this narrow part.
  QWidget* part = device.arrowView();
  struct Row {
    const char* name;
    std::function<void()> click;
    int main;
    int arrow;
    const char* log;
  } rows[] = {
      {"main part", [&] { device.clickTarget()->performClick(); }, 1, 0, "[mac-rtc] 点击共享工具栏：麦克风"},
      {"arrow part, released inside", [&] { sendClick(part, QPointF(6, 20), QPointF(8, 30)); }, 1, 1,
       "[mac-rtc] 点击共享工具栏：麦克风 箭头"},
      {"arrow part, released outside", [&] { sendClick(part, QPointF(6, 20), QPointF(40, 20)); }, 1, 1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Opened anew for each row, so a line from an earlier click can neither satisfy nor spoil this
    // row's check.
    const testsupport::FlowLogSince log;
    row.click();
    EXPECT_EQ(main, row.main);
    EXPECT_EQ(arrow, row.arrow);
    if (row.log) {
      EXPECT_TRUE(log.has(row.log));
    } else {
      EXPECT_EQ(log.text().find("点击共享工具栏"), std::string::npos);
    }
  }

  // Without actions a click does nothing and logs nothing.
  QvIMScreenShareCtlMenuButton plain;
  plain.model()->setTitle(QStringLiteral("更多"));
  QvIMScreenShareCtlMenuDeviceButton bare;
  bare.model()->setTitle(QStringLiteral("字幕"));
  const testsupport::FlowLogSince log;
  plain.clickTarget()->performClick();
  bare.clickTarget()->performClick();
  sendClick(bare.arrowView(), QPointF(6, 20), QPointF(6, 20));
  EXPECT_EQ(log.text().find("点击共享工具栏"), std::string::npos);
}

TEST_F(ShareToolbarButtonTest, HoverLightsOnlyThePartUnderThePointer) {
  const QColor lit = QColor::fromRgbF(1, 1, 1, 0.08);
  QvIMScreenShareCtlMenuButton plain;
  // Sent to the button itself, though the fill is read from its background view.
  sendEnter(&plain, QPointF(30, 30));
  EXPECT_EQ(fillOf(plain.bgView()), lit);
  EXPECT_EQ(plain.cursor().shape(), Qt::ArrowCursor) << "no cursor change";
  sendLeave(&plain);
  EXPECT_EQ(fillOf(plain.bgView()).alpha(), 0);

  QvIMScreenShareCtlMenuDeviceButton device;
  sendEnter(device.arrowView(), QPointF(6, 20));
  EXPECT_EQ(fillOf(device.arrowView()), lit);
  EXPECT_EQ(fillOf(device.bgView()).alpha(), 0);
  sendLeave(device.arrowView());
  EXPECT_EQ(fillOf(device.arrowView()).alpha(), 0);
  sendEnter(device.bgView(), QPointF(20, 20));
  EXPECT_EQ(fillOf(device.bgView()), lit);
  EXPECT_EQ(fillOf(device.arrowView()).alpha(), 0);
}

TEST_F(ShareToolbarButtonTest, RedrawComesOnTheMainThreadAndNeverForAGoneButton) {
  auto button = std::make_unique<QvIMScreenShareCtlMenuButton>();
  auto* model = button->model();
  model->setTitle(QStringLiteral("更多"));
  model->setIconImgName(QStringLiteral("qvim_share_more"));
  // After the join the thread has ended but its redraw is still queued, waiting for the main queue
  // to be run below.
  std::thread([model] { model->updateCellUi(); }).join();
  EXPECT_EQ(qvim_chrome::imageNameOf(button->iconImgView()), QString()) << "not drawn off the main thread";
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(qvim_chrome::imageNameOf(button->iconImgView()), QStringLiteral("qvim_share_more"));

  // A redraw queued for a button that goes before it runs does nothing.
  model->setIconImgName(QStringLiteral("qvim_foot_safe"));
  std::thread([model] { model->updateCellUi(); }).join();
  // The model belongs to the button, so the raw pointer is dead after this line and must not be
  // used again. The queued task still runs and finds its weak pointer null; a crash is what would
  // fail here.
  button.reset();
  dispatch::runMainQueueUntilIdle();

  // A model whose button went has nothing to redraw.
  QvIMScreenShareCtlMenuButtonModel orphan;
  {
    // Binds a second model to the button so that one survives it; the button's own model is
    // destroyed with it.
    QvIMScreenShareCtlMenuButton gone;
    orphan.setCell(&gone);
  }
  EXPECT_EQ(orphan.cell(), nullptr);
  orphan.updateCellUi();
}

}  // namespace
}  // namespace qvim_share_button_test
