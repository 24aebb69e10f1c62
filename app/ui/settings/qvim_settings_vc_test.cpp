/*
 * Tests the settings window through its controller, with a recording delegate in place of the real
 * owner. The fixture opens a window at a tab index, drives it by calls to onClick or by Qt mouse
 * events, and reads back the tabs, the panes and the device tests run by manager(). Most steps are
 * followed by settle() before the result is checked, and advance() moves time on for the delayed
 * camera test. The fixture holds both the controller and the delegate, because the controller
 * refers to its delegate weakly. Lifetime tests drop the strong pointers and watch weak ones
 * instead.
 */
#include "app/ui/settings/qvim_settings_vc.h"

#include <QMouseEvent>
#include <QPointer>

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/kit/qvim_setting_common_view.h"
#include "app/ui/kit/qvim_setting_watermark_view.h"
#include "app/ui/settings/qvim_setting_mic_view.h"
#include "app/ui/settings/qvim_settings_test_support.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"

namespace qvim_settings_test {
namespace {

// Keeps the window's requests; answers respondsTo for what it is told.
class WindowDelegate : public QvIMSettingsVcDelegate {
 public:
  // Answers the two requests the window sends; a test replaces the list to play a delegate that
  // implements fewer.
  std::vector<Method> answers{Method::DidAskSwitchCamera, Method::DidAskSwitchRes};
  std::vector<std::string> cameraPids;
  std::vector<int64_t> kinds;
  // Goes up by one for each non-empty handler, so a request forwarded complete adds 3.
  int handlersPassed = 0;

  bool respondsTo(Method method) const override {
    return std::find(answers.begin(), answers.end(), method) != answers.end();
  }
  void qvimSettingsVcDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& camera, SwitchHandler notSwitch,
                                        SwitchHandler willSwitch, SwitchHandler didSwitch) override {
    // The placeholder keeps a null camera visible in the record instead of crashing the test.
    cameraPids.push_back(camera ? camera->pid() : "(none)");
    handlersPassed += bool(notSwitch) + bool(willSwitch) + bool(didSwitch);
  }
  void qvimSettingsVcDidAskSwitchRes(int64_t kind, ResolutionHandler notSwitch, ResolutionHandler willSwitch,
                                     ResolutionHandler didSwitch) override {
    kinds.push_back(kind);
    handlersPassed += bool(notSwitch) + bool(willSwitch) + bool(didSwitch);
  }
};

class SettingsWindowTest : public SettingsFixture {
 protected:
  // vc_ is null here when a test has already let it go. Dismissing comes before the reset because
  // a window still on screen would keep the controller alive into the next test.
  void TearDown() override {
    if (vc_) vc_->dismissWindow();
    vc_.reset();
    settle();
    SettingsFixture::TearDown();
  }
  // Overwrites vc_ without dismissing the earlier window, so a test that opens several in a row
  // dismisses each one first. The delegate is set before showing, so it is in place for whatever
  // the first pane asks.
  QvIMSettingsVC* open(uint64_t index) {
    vc_ = QvIMSettingsVC::createWithOriginIndex(index);
    vc_->setActDelegate(delegate_);
    vc_->showAsWindow();
    settle();
    return vc_.get();
  }
  // Besides collecting titles, checks that each tab's highlight agrees with its model. It returns
  // a list so that a second selected tab would show up as a failure.
  std::vector<std::string> selectedTitles() const {
    std::vector<std::string> titles;
    for (const auto& model : vc_->stackSource()) {
      if (model->selected()) titles.push_back(model->title().toStdString());
      // isVisibleTo asks whether the highlight would show if the cell did, so the answer does not
      // depend on the window being on screen.
      EXPECT_EQ(model->cell()->selectionIndicator()->isVisibleTo(model->cell()), model->selected())
          << model->title().toStdString();
    }
    return titles;
  }
  // A finished click on the tab of that index, in the middle of its cell.
  void clickTab(int index) {
    // Index 1 gives y = 44 * 1 + 22 = 66, the middle of the second cell, and x = 80 is well within
    // the 159 wide stack.
    vc_->onClick(QvIMSettingsVC::kGestureRecognizerStateEnded,
                 QPoint(80, QvIMSettingsStackModel::kCellHeight * index + QvIMSettingsStackModel::kCellHeight / 2));
    settle();
  }

  std::shared_ptr<QvIMSettingsVC> vc_;
  // The strong reference that keeps the delegate alive, since the controller stores a weak one.
  std::shared_ptr<WindowDelegate> delegate_ = std::make_shared<WindowDelegate>();
};

TEST_F(SettingsWindowTest, OpensAFixedWindowTitledSettings) {
  open(0);
  const auto window = vc_->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->title().toStdString(), "设置");
  EXPECT_EQ(window->styleMask(), platform::ui::Window::kTitled | platform::ui::Window::kClosable);
  EXPECT_EQ(window->frame().size(), QSizeF(680, 560));
  const QRectF screen = platform::ui::mainScreenFrame();
  EXPECT_DOUBLE_EQ(window->frame().x(), screen.x() + (screen.width() - 680) / 2);
  // 280 is half the window height, so a screen 1080 high gives 540 - 280 = 260.
  EXPECT_DOUBLE_EQ(window->frame().y(), screen.height() / 2 - 280);
  EXPECT_EQ(window->contentViewController(), vc_);
  EXPECT_EQ(vc_->view()->size(), QSize(680, 560));
  // The height is three cells of 44, 132 in all.
  EXPECT_EQ(vc_->stack()->geometry(), QRect(0, 14, 159, 132));
  EXPECT_EQ(vc_->vSep()->geometry(), QRect(159, 0, 1, 560));
  // The pane begins right after the separator, at 159 + 1 = 160, and with its top at 1 a height of
  // 559 ends exactly at the window's 560.
  EXPECT_EQ(vc_->crtShowingView()->geometry(), QRect(160, 1, 520, 559));
  const QColor line = WdSDKCommonTool::colorFromString("dddee0");
  EXPECT_EQ(static_cast<platform::ui::Box*>(vc_->vSep())->fillColor(), line);
  const char* const icons[] = {"qvim_setting_common", "qvim_setting_cam", "qvim_setting_mic"};
  const char* const titles[] = {"常规设置", "视频", "音频"};
  // Fatal on a mismatch, because the loop below indexes three entries.
  ASSERT_EQ(vc_->stackSource().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(vc_->stackSource()[i]->icon().toStdString(), icons[i]);
    EXPECT_EQ(vc_->stackSource()[i]->title().toStdString(), titles[i]);
  }
  for (const auto& model : vc_->stackSource()) {
    EXPECT_EQ(model->cell()->title()->textColor(), QvIMColor::_black086());
    EXPECT_EQ(model->cell()->title()->font().pixelSize(), 14);
    const QColor indicator = model->cell()->selectionIndicator()->fillColor();
    // The mask strips the alpha byte that QRgb carries on top; alpha is checked on its own next.
    EXPECT_EQ(indicator.rgb() & 0xFFFFFF, 0x1E64FFu);
    // The tolerance allows for alpha rounded to a byte: 0.12 * 255 is 30.6, and 31 / 255 is about
    // 0.1216.
    EXPECT_NEAR(indicator.alphaF(), 0.12, 0.005);
    EXPECT_DOUBLE_EQ(model->cell()->selectionIndicator()->cornerRadius(), 8);
    EXPECT_EQ(model->cell()->size(), QSize(159, 44));
    EXPECT_EQ(model->cell()->title()->text(), model->title());
    EXPECT_EQ(model->cell()->iconName(), model->icon());
    // Both children are centred in the 44 high cell: the icon at (44 - 16) / 2 = 14, the title at
    // (44 - 18) / 2 = 13.
    EXPECT_EQ(model->cell()->icon()->geometry(), QRect(24, 14, 16, 16));
    EXPECT_EQ(model->cell()->title()->geometry(), QRect(48, 13, 60, 18));
    EXPECT_EQ(model->cell()->selectionIndicator()->geometry(), QRect(8, 2, 143, 40));
  }
}

// Opens one window per row. Index 5 is past the last tab, so originIndex must read 2 and not the 5
// passed in.
TEST_F(SettingsWindowTest, OriginIndexPicksTheTabAndTheFirstPane) {
  struct Row {
    const char* name;
    uint64_t index;
    const char* tab;
    uint64_t selectedIndex;
  } rows[] = {
      {"general", 0, "常规设置", 0},
      {"video", 1, "视频", 1},
      {"audio", 2, "音频", 2},
      {"out of range opens audio", 5, "音频", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(row.index);
    EXPECT_EQ(vc_->originIndex(), row.selectedIndex);
    EXPECT_EQ(selectedTitles(), std::vector<std::string>{row.tab});
    QWidget* shown = vc_->crtShowingView();
    ASSERT_NE(shown, nullptr);
    // Comparing each pane with the expected index in both directions proves that the right one is
    // shown and that the other two are not.
    EXPECT_EQ(shown == vc_->commonView(), row.selectedIndex == 0);
    EXPECT_EQ(shown == vc_->camView(), row.selectedIndex == 1);
    EXPECT_EQ(shown == vc_->micView(), row.selectedIndex == 2);
    EXPECT_EQ(shown->parentWidget(), vc_->view());
    vc_->dismissWindow();
    vc_.reset();
    settle();
  }
}

TEST_F(SettingsWindowTest, ClickingTheShownTabAgainDoesNothing) {
  open(1);
  QvIMSettingCameraView* pane = vc_->camView();
  // Created after opening, so the showCam that opened the window is not counted and a repeated
  // click must add nothing.
  LogWatch log;
  clickTab(1);
  EXPECT_EQ(vc_->camView(), pane);
  EXPECT_EQ(vc_->crtShowingView(), pane);
  EXPECT_EQ(log.count("showCam"), 0u);
}

TEST_F(SettingsWindowTest, AudioPaneIsNewEachTimeTheVideoPaneIsKept) {
  open(2);
  // The QPointer turns null when the pane is destroyed, which a raw pointer could not tell.
  QPointer<QvIMSettingMicView> firstMic = vc_->micView();
  ASSERT_TRUE(firstMic);
  LogWatch log;
  clickTab(1);
  QvIMSettingCameraView* cam = vc_->camView();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(vc_->micView(), nullptr);
  EXPECT_TRUE(firstMic.isNull()) << "the audio pane is released when left";
  clickTab(2);
  ASSERT_NE(vc_->micView(), nullptr);
  EXPECT_EQ(vc_->crtShowingView(), vc_->micView());
  EXPECT_EQ(cam->parentWidget(), nullptr) << "the video pane is taken out, kept";
  clickTab(1);
  EXPECT_EQ(vc_->camView(), cam);
  EXPECT_EQ(cam->parentWidget(), vc_->view());
  // The watch starts after the audio tab is already open, so it sees video, audio, video: two
  // showCam runs and one showMic. Matching start and end counts show that each run finished.
  EXPECT_EQ(log.count("[mac-rtc] 设置 showCam 开始"), 2u);
  EXPECT_EQ(log.count("[mac-rtc] 设置 showCam 结束"), 2u);
  EXPECT_EQ(log.count("[mac-rtc] 设置 showMic 开始"), 1u);
  EXPECT_EQ(log.count("[mac-rtc] 设置 - showMic 结束"), 1u);
}

TEST_F(SettingsWindowTest, LeavingATabStopsTheTestsStartedThere) {
  open(2);
  // Both tests are started on the manager directly, so leaving the tab has to stop them even
  // though no button in the pane was pressed.
  manager().startMicrophoneTest();
  manager().startSpeakerTest();
  ASSERT_TRUE(manager().micTestStarted());
  clickTab(0);
  EXPECT_FALSE(manager().micTestStarted());
  EXPECT_FALSE(manager().speakerTestStarted());

  clickTab(1);
  // The video pane starts its camera test only after a delay, so time must move on before the test
  // can be seen running.
  advance(1250ms);
  ASSERT_TRUE(manager().cameraTestStarted()) << "the video pane starts its own test";
  clickTab(2);
  EXPECT_FALSE(manager().cameraTestStarted());
  // Waits longer than the 1250ms used above, so a start still pending from the pane just left
  // would show itself.
  advance(2s);
  EXPECT_FALSE(manager().cameraTestStarted()) << "no late start into a detached preview";
}

// Each row has one reason to be ignored. Three cells end at y = 132, so 142 is below them; x = 170
// is past the stack's 159. The last location would hit the second tab, which leaves its state as
// the only thing that stops it.
TEST_F(SettingsWindowTest, ClicksOutsideTheCellsChangeNothing) {
  open(0);
  struct Row {
    const char* name;
    int state;
    QPoint location;
  } rows[] = {
      {"below the last cell", QvIMSettingsVC::kGestureRecognizerStateEnded, QPoint(80, 3 * 44 + 10)},
      {"right of the cells", QvIMSettingsVC::kGestureRecognizerStateEnded, QPoint(170, 66)},
      {"above the first cell", QvIMSettingsVC::kGestureRecognizerStateEnded, QPoint(80, -5)},
      {"a click not yet ended", 1, QPoint(80, 66)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vc_->onClick(row.state, row.location);
    settle();
    EXPECT_EQ(vc_->originIndex(), 0u);
    EXPECT_EQ(selectedTitles(), std::vector<std::string>{"常规设置"});
    EXPECT_EQ(vc_->crtShowingView(), vc_->commonView());
  }
}

// Sends mouse events to the stack instead of calling onClick, so the path from Qt to the
// recogniser is covered as well.
TEST_F(SettingsWindowTest, ARealClickOnATabSelectsIt) {
  open(0);
  vc_->window()->widget()->show();
  QWidget* stack = vc_->stack();
  const QPoint at(80, 44 + 22);
  QMouseEvent press(QEvent::MouseButtonPress, at, stack->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Qt's buttons argument tells what is still held after the event, hence NoButton on release
  // although the left button caused it.
  QMouseEvent release(QEvent::MouseButtonRelease, at, stack->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(stack, &press);
  QCoreApplication::sendEvent(stack, &release);
  settle();
  EXPECT_EQ(vc_->originIndex(), 1u);
  EXPECT_EQ(selectedTitles(), std::vector<std::string>{"视频"});
  EXPECT_EQ(vc_->crtShowingView(), vc_->camView());
}

// Closing by the user hides the window and stops the camera test, but the controller stays
// attached, so the same window can take a tab click and come to the front again. The second half
// checks that dismissWindow stops a microphone test as well.
TEST_F(SettingsWindowTest, CloseOnlyHidesAndStopsEveryTest) {
  open(1);
  advance(1250ms);
  ASSERT_TRUE(manager().cameraTestStarted());
  const std::weak_ptr<QvIMSettingsVC> weakVc = vc_;
  const auto window = vc_->window();
  window->performClose();
  settle();
  EXPECT_FALSE(window->isVisible());
  // The window's own link to the controller must survive, or bringing it back would show nothing.
  EXPECT_EQ(window->contentViewController(), vc_) << "hidden, not closed";
  EXPECT_FALSE(manager().cameraTestStarted());

  clickTab(2);
  vc_->window()->makeKeyAndOrderFront();
  manager().startMicrophoneTest();
  ASSERT_TRUE(manager().micTestStarted());
  vc_->dismissWindow();
  settle();
  EXPECT_FALSE(manager().micTestStarted());
}

// While the window is shown it carries its own lifetime and the controller's. The test keeps only
// weak pointers, so hiding it must release both.
TEST_F(SettingsWindowTest, AHiddenWindowIsHeldByNoOne) {
  auto vc = QvIMSettingsVC::createWithOriginIndex(0);
  vc->showAsWindow();
  const std::weak_ptr<platform::ui::Window> window = vc->window();
  const std::weak_ptr<QvIMSettingsVC> weakVc = vc;
  vc.reset();
  settle();
  EXPECT_FALSE(weakVc.expired()) << "a shown window keeps its controller";
  // lock() gives a temporary strong pointer that ends with this statement, so it does not hold the
  // window past settle().
  window.lock()->orderOut();
  settle();
  EXPECT_TRUE(window.expired());
  EXPECT_TRUE(weakVc.expired());
}

TEST_F(SettingsWindowTest, ClosingTheWindowForGoodStopsTheTestsAndReleasesAll) {
  open(1);
  advance(1250ms);
  ASSERT_TRUE(manager().cameraTestStarted());
  const std::weak_ptr<QvIMSettingsVC> weakVc = vc_;
  QPointer<QvIMSettingCameraView> pane = vc_->camView();
  std::weak_ptr<platform::ui::Window> window = vc_->window();
  // Drops the fixture's reference first; otherwise the controller would outlive the closed window
  // and the checks below would fail.
  vc_.reset();
  window.lock()->close();
  settle();
  // Objects given to deleteLater go away only when their DeferredDelete event is delivered, so
  // these are flushed by hand before looking at the pane.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(manager().cameraTestStarted());
  EXPECT_TRUE(window.expired());
  EXPECT_TRUE(weakVc.expired());
  EXPECT_TRUE(pane.isNull());
}

TEST_F(SettingsWindowTest, TestLevelsReachOnlyAShownAudioPane) {
  open(0);
  // Sent with the general pane open. The zero read after switching to audio shows that 80 was not
  // stored for later.
  vc_->onRtcTestMicVolume(80);
  vc_->onRtcTestSpeakerVolume(80);  // dropped: no audio pane
  EXPECT_EQ(vc_->micView(), nullptr);
  clickTab(2);
  ASSERT_NE(vc_->micView(), nullptr);
  EXPECT_EQ(vc_->micView()->microProgress()->doubleValue(), 0.0) << "nothing was kept for the new pane";
  // Turns on the microphone check before levels are sent to its bar.
  vc_->micView()->checkMicroAction();
  vc_->onRtcTestMicVolume(50);
  EXPECT_DOUBLE_EQ(vc_->micView()->microProgress()->doubleValue(), 0.5);
  EXPECT_EQ(vc_->micView()->speakerProgress()->doubleValue(), 0.0) << "each level goes to its own bar";
  // Uses a value other than the microphone's 50, so a mix-up of the two bars would be noticed.
  vc_->onRtcTestSpeakerVolume(30);
  EXPECT_DOUBLE_EQ(vc_->micView()->speakerProgress()->doubleValue(), 0.3);
  EXPECT_DOUBLE_EQ(vc_->micView()->microProgress()->doubleValue(), 0.5);
}

// Visits the video tab and leaves it, so the pane exists without being shown. Camera changes must
// still update its label, first to empty when no camera is left and then to the new name.
TEST_F(SettingsWindowTest, DeviceChangesReachEveryPaneThatExists) {
  open(0);
  vc_->onDeviceChange();  // no panes beyond the general one: nothing to tell
  clickTab(1);
  clickTab(0);
  setCameras({}, std::nullopt);
  vc_->onDeviceChange();
  EXPECT_EQ(vc_->camView()->currentCamera()->text(), QString());
  setCameras({{"cam-a", "FaceTime A"}}, Device{"cam-a", "FaceTime A"});
  vc_->onDeviceChange();
  EXPECT_EQ(vc_->camView()->currentCamera()->text().toStdString(), "FaceTime A");
  EXPECT_FALSE(manager().cameraTestStarted()) << "not while the general pane is shown";
  clickTab(2);
  ASSERT_NE(vc_->micView(), nullptr);
  devices_->setDevices(0, {{"mic-x", "Desk Mic"}, {"mic-y", "USB Mic"}});
  vc_->onDeviceChange();
  // Fatal on a wrong size, since the next line reads the second entry.
  ASSERT_EQ(vc_->micView()->micArr().size(), 2u) << "the audio pane reloads its lists too";
  EXPECT_EQ(vc_->micView()->micArr()[1]->name(), "USB Mic");
}

TEST_F(SettingsWindowTest, VideoPaneRequestsGoToTheDelegateWhenItAnswers) {
  struct Row {
    const char* name;
    std::vector<QvIMSettingsVcDelegate::Method> answers;
    size_t cameraCalls;
    size_t resCalls;
  } rows[] = {
      {"both",
       {QvIMSettingsVcDelegate::Method::DidAskSwitchCamera, QvIMSettingsVcDelegate::Method::DidAskSwitchRes},
       1,
       1},
      {"camera only", {QvIMSettingsVcDelegate::Method::DidAskSwitchCamera}, 1, 0},
      {"none", {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new delegate per row starts its lists and handler count from zero, and its answers are set
    // before the window opens.
    delegate_ = std::make_shared<WindowDelegate>();
    delegate_->answers = row.answers;
    open(1);
    auto camera = std::make_shared<QvMDeviceModel>(QvMDeviceModel::kTypeCamera, "cam-b", "USB Cam B");
    // Calls the controller as the video pane's delegate, so this checks the forwarding alone
    // without working the pane's menus.
    vc_->qvimSettingCameraViewDidAskSwitchCamera(
        camera, [](bool) {}, [](bool) {}, [](bool) {});
    vc_->qvimSettingCameraViewDidAskSwitchRes(
        3, [](uint64_t) {}, [](uint64_t) {}, [](uint64_t) {});
    EXPECT_EQ(delegate_->cameraPids.size(), row.cameraCalls);
    EXPECT_EQ(delegate_->kinds.size(), row.resCalls);
    // Indexing an empty vector is undefined, so the content is read only in rows that expect a
    // call.
    if (row.cameraCalls) EXPECT_EQ(delegate_->cameraPids[0], "cam-b");
    if (row.resCalls) EXPECT_EQ(delegate_->kinds[0], 3);
    // The camera only row expects 3 * (1 + 0) = 3, which shows that none of the three handlers is
    // lost on the way.
    EXPECT_EQ(delegate_->handlersPassed, int(3 * (row.cameraCalls + row.resCalls)));
    vc_->dismissWindow();
    vc_.reset();
    settle();
  }
  // A delegate that is gone leaves the request unanswered.
  open(1);
  // Releases the only strong reference, so the controller's weak one expires. The call after it
  // has nothing to assert; it passes by returning normally with empty handlers.
  delegate_.reset();
  vc_->qvimSettingCameraViewDidAskSwitchRes(1, {}, {}, {});
}

// These two panes have no tab, so their show methods are called directly. Showing the watermark a
// second time must give the same widget back.
TEST_F(SettingsWindowTest, OtherPanesAreMadeOnceAndShownInThePaneArea) {
  open(0);
  vc_->showWatermark();
  QWidget* watermark = static_cast<QWidget*>(vc_->watermarkView());
  ASSERT_NE(watermark, nullptr);
  EXPECT_EQ(vc_->crtShowingView(), watermark);
  vc_->showQuality();
  QWidget* quality = vc_->qualityView();
  EXPECT_EQ(vc_->crtShowingView(), quality);
  EXPECT_EQ(quality->geometry(), QRect(160, 1, 520, 559));
  vc_->showWatermark();
  EXPECT_EQ(static_cast<QWidget*>(vc_->watermarkView()), watermark);
  // A null parent with a pointer that still works means that the general pane was detached and not
  // destroyed.
  EXPECT_EQ(vc_->commonView()->parentWidget(), nullptr);
}

}  // namespace
}  // namespace qvim_settings_test
