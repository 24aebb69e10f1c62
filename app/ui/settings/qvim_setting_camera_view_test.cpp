/*
 * Drives the video pane through its public methods and checks layout, timing of the camera test,
 * mirroring, menus and device changes. Each test creates the pane without a parent and, where
 * attaching matters, puts it into host_, which triggers the pane's own start-up. Cameras and the
 * mirror flag are set before the moment the pane reads them. PaneDelegate records requests and
 * keeps the outcome handlers, so a test decides when a switch succeeds or fails. advance moves
 * time towards the delayed start, and settle comes before expectations on queued work.
 */
#include "app/ui/settings/qvim_setting_camera_view.h"

#include <QImage>
#include <QPainter>
#include <QPointer>

#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_show_view.h"
#include "app/ui/settings/qvim_settings_test_support.h"
#include "app/ui/video_layout/menus/qvim_more_pop_menu.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/popover.h"
#include "platform/ui/scroll_view.h"

namespace qvim_settings_test {
namespace {

// Keeps the video pane's requests; answers respondsTo as told.
class PaneDelegate : public QvIMSettingCameraViewDelegate {
 public:
  // False plays an owner that declines both methods.
  bool responds = true;
  std::vector<std::string> cameraPids;
  std::vector<int64_t> kinds;
  // Hold the handlers of the latest camera request and are empty until one arrives, so a test has
  // to see a request before calling them.
  SwitchHandler notSwitch, didSwitch;

  bool respondsTo(Method) const override { return responds; }
  void qvimSettingCameraViewDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& camera, SwitchHandler notSw,
                                               SwitchHandler, SwitchHandler didSw) override {
    // A null camera is recorded as a readable marker, so a comparison fails with a clear text
    // instead of the test crashing.
    cameraPids.push_back(camera ? camera->pid() : "(none)");
    notSwitch = std::move(notSw);
    didSwitch = std::move(didSw);
  }
  void qvimSettingCameraViewDidAskSwitchRes(int64_t kind, ResolutionHandler, ResolutionHandler,
                                            ResolutionHandler) override {
    kinds.push_back(kind);
  }
};

class CameraPaneTest : public SettingsFixture {
 protected:
  void TearDown() override {
    // The pane goes before the fixture it depends on. If a test has deleted it already, the
    // QPointer is null and the delete does nothing.
    delete pane_.data();
    SettingsFixture::TearDown();
  }
  QvIMSettingCameraView* makePane() {
    // No parent yet, so nothing is scheduled. The expected positions in the tests follow from this
    // 520 x 560 frame.
    pane_ = new QvIMSettingCameraView(QRect(0, 0, 520, 560));
    // The pane keeps a weak reference; delegate_ in the fixture is what keeps the delegate alive.
    pane_->setActDelegate(delegate_);
    return pane_;
  }
  // setParent sends the ParentChange event on which the pane reads the mirror flag and schedules
  // the camera test.
  void attach() { pane_->setParent(&host_); }
  void detach() { pane_->setParent(nullptr); }
  std::string label() const { return pane_->currentCamera()->text().toStdString(); }

  QWidget host_;
  QPointer<QvIMSettingCameraView> pane_;
  std::shared_ptr<PaneDelegate> delegate_ = std::make_shared<PaneDelegate>();
};

TEST_F(CameraPaneTest, BuildsTheRowsWithTheCurrentCamera) {
  makePane();
  EXPECT_EQ(label(), "FaceTime A");
  // isVisibleTo tells whether the widget would show if the pane were shown, so it works here
  // although no window is open.
  EXPECT_FALSE(pane_->cameraBroken()->isVisibleTo(pane_));
  EXPECT_EQ(pane_->cameraArr().size(), 2u);
  // The width is 520 less two margins of 36.
  EXPECT_EQ(pane_->videoView()->size(), QSize(448, 252));
  EXPECT_EQ(pane_->previewFrame()->geometry(), QRect(36, 36, 448, 252));
  EXPECT_EQ(pane_->cameraBox()->size(), QSize(448, 40));
  EXPECT_EQ(pane_->previewFrame()->fillColor(), QvIMColor::_1d1d1d());
  EXPECT_DOUBLE_EQ(pane_->previewFrame()->borderWidth(), 1);
  EXPECT_DOUBLE_EQ(pane_->previewFrame()->cornerRadius(), 4);
  // Centred in the preview: (448 - 56) / 2 = 196 and (252 - 56) / 2 = 98.
  EXPECT_EQ(pane_->cameraBroken()->geometry(), QRect(196, 98, 56, 56));
  for (platform::ui::Box* box : {pane_->cameraBox(), pane_->flowBox()}) {
    EXPECT_DOUBLE_EQ(box->borderWidth(), 1);
    EXPECT_DOUBLE_EQ(box->cornerRadius(), 4);
    EXPECT_EQ(box->borderColor(), QvIMColor::_black008());
  }
  // The arrow sits 16 from the right edge, 448 - 16 - 20 = 412, and the label next to it ends 8
  // before that.
  EXPECT_EQ(pane_->arrowCamera()->geometry(), QRect(412, 10, 20, 20));
  EXPECT_EQ(pane_->currentCamera()->geometry(), QRect(16, 11, 388, 18));
  EXPECT_EQ(pane_->currentCamera()->font().pixelSize(), 14);
  EXPECT_EQ(pane_->currentCamera()->textColor(), QvIMColor::_black086());
  // The row titles, top to bottom: text, top edge.
  const struct {
    const char* text;
    // The tops add up from the rows above: the preview ends at 36 + 252 = 288, and a gap of 16
    // gives 304. The camera box ends at 325 + 40 = 365, which gives 381.
    int top;
  } titles[] = {{"视频画面", 15}, {"选择摄像头", 304}, {"视频镜像", 381}};
  const QWidget* document = pane_->scrollView()->documentView();
  for (const auto& title : titles) {
    const NSLabel* found = nullptr;
    // The pane has no accessor for these titles, so they are looked up by text among all
    // descendants of the document.
    for (const QWidget* child : document->findChildren<QWidget*>()) {
      const auto* candidate = dynamic_cast<const NSLabel*>(child);
      if (candidate && candidate->text().toStdString() == title.text) found = candidate;
    }
    ASSERT_NE(found, nullptr) << title.text;
    EXPECT_EQ(found->geometry().topLeft(), QPoint(36, title.top)) << title.text;
    EXPECT_EQ(found->height(), 17) << title.text;
    EXPECT_EQ(found->font().pixelSize(), 12) << title.text;
    EXPECT_EQ(found->font().weight(), QFont::Medium) << title.text;
    EXPECT_EQ(found->textColor(), QvIMColor::_black086()) << title.text;
  }
  EXPECT_EQ(pane_->switchBtn()->geometry().size(), QSize(60, 24));
  EXPECT_EQ(pane_->scrollView()->size(), QSize(520, 560));
  // The document is 80 taller than the pane.
  EXPECT_EQ(pane_->scrollView()->documentView()->height(), 640);
  EXPECT_FALSE(pane_->beautyRow()->isVisibleTo(pane_));
  EXPECT_FALSE(pane_->flowBox()->isVisibleTo(pane_));
  EXPECT_EQ(cameraTestStarts(), 0u) << "nothing starts before the pane is attached";
}

TEST_F(CameraPaneTest, NoCurrentCameraShowsTheBrokenPicture) {
  // Set before makePane, because the constructor reads the list and the current camera.
  setCameras({}, std::nullopt);
  makePane();
  EXPECT_EQ(label(), "");
  EXPECT_TRUE(pane_->cameraBroken()->isVisibleTo(pane_));
  // Watching starts before the click, so a count of 0 proves that the action returned ahead of its
  // first log line.
  LogWatch log;
  pane_->showCameraListAction(QvIMSettingCameraView::kGestureRecognizerStateEnded);
  EXPECT_EQ(pane_->cameraPopMenu(), nullptr) << "an empty list makes the box inert";
  EXPECT_EQ(log.count("showCameraListAction"), 0u);
}

TEST_F(CameraPaneTest, ResolutionLabelFollowsTheCurrentKind) {
  struct Row {
    uint64_t kind;
    // The kinds 0 and 7 have no text of their own and exercise the fallback to 720.
    const char* text;
  } rows[] = {{1, "标清(480)"}, {2, "高清（720）"}, {3, "超清(1080)"}, {0, "高清（720）"}, {7, "高清（720）"}};
  for (const Row& row : rows)
    EXPECT_EQ(QvIMSettingCameraView::flowTextForKind(row.kind).toStdString(), row.text) << row.kind;
  makePane();
  EXPECT_EQ(pane_->currentFlow()->text().toStdString(), "高清（720）") << "unset reads as 720";
}

TEST_F(CameraPaneTest, CameraTestStartsOnlyWhenStillAttachedAfterTheDelay) {
  makePane();
  attach();
  // The two steps enclose the 1250 ms delay: still nothing at 1249, started at 1250.
  advance(1249ms);
  EXPECT_FALSE(manager().cameraTestStarted());
  advance(1ms);
  EXPECT_TRUE(manager().cameraTestStarted());
  ASSERT_EQ(cameraTestStarts(), 1u);
  EXPECT_EQ(devices_->calls("startCameraDeviceTest")[0].pointer(0), static_cast<const void*>(pane_->videoView()));

  // Clears the started state, so that a start in the second half of the test could be noticed.
  manager().stopCameraTest();
  detach();
  attach();
  advance(600ms);
  detach();  // a quick tab change
  // At 1600 ms after the second attach the delayed callback is overdue, so the false below comes
  // from its parent check and not from waiting too briefly.
  advance(1s);
  EXPECT_FALSE(manager().cameraTestStarted()) << "detached within 1.25 s: no test";
}

TEST_F(CameraPaneTest, AttachReadsTheMirrorFlagFromTheRoomState) {
  QvMeetingCrtRoomInfoMgr::shared().setIsLocalMirrorOff(true);
  makePane();
  attach();
  EXPECT_FALSE(pane_->mirrorSwitchOn());
  detach();
  // Changed while the pane is detached, so the next attach has to read it again rather than rely
  // on what the pane remembers.
  QvMeetingCrtRoomInfoMgr::shared().setIsLocalMirrorOff(false);
  attach();
  EXPECT_TRUE(pane_->mirrorSwitchOn());
  // The switch is right at once, but the picture is flipped in the delayed callback, hence the
  // wait.
  advance(1250ms);
  EXPECT_FALSE(pane_->previewTransform().isIdentity()) << "the delayed refresh flips the preview";
}

// Paints the left half of the preview red so a flip shows on the right.
QImage previewWithRedLeftHalf(QvIMSettingCameraView* pane) {
  // A child of the video view, so it is painted through the view's effect and takes part in the
  // flip.
  auto* left = new platform::ui::Box(pane->videoView());
  left->setFillColor(Qt::red);
  left->setGeometry(0, 0, pane->videoView()->width() / 2, pane->videoView()->height());
  QImage image(pane->previewFrame()->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // Rendering starts at the frame around the view, which brings the view's graphics effect into
  // the picture.
  pane->previewFrame()->render(&image);
  delete left;
  return image;
}

TEST_F(CameraPaneTest, MirrorSwitchFlipsThePreviewAtOnceAndTellsTheRender) {
  // Starting with the mirror off makes the first click turn it on and the second turn it off.
  QvMeetingCrtRoomInfoMgr::shared().setIsLocalMirrorOff(true);
  makePane();
  attach();
  ASSERT_FALSE(pane_->mirrorSwitchOn());
  const int w = pane_->videoView()->width();
  const int y = pane_->videoView()->height() / 2;

  pane_->clickMirrorSwitch();
  EXPECT_TRUE(pane_->mirrorSwitchOn());
  EXPECT_FALSE(QvMeetingCrtRoomInfoMgr::shared().isLocalMirrorOff());
  // Expected without any advance: a click flips the preview straight away, unlike an attach.
  EXPECT_EQ(pane_->previewTransform(), QTransform().translate(w, 0).scale(-1, 1));
  QImage flipped = previewWithRedLeftHalf(pane_);
  // With a width of 448 this is x = 428, which shows what stood near x = 20 before the flip,
  // inside the red half.
  EXPECT_EQ(QColor(flipped.pixel(w - 20, y)), QColor(Qt::red)) << "left half drawn on the right";
  EXPECT_NE(QColor(flipped.pixel(20, y)), QColor(Qt::red));

  pane_->clickMirrorSwitch();
  EXPECT_TRUE(QvMeetingCrtRoomInfoMgr::shared().isLocalMirrorOff());
  EXPECT_TRUE(pane_->previewTransform().isIdentity());
  QImage plain = previewWithRedLeftHalf(pane_);
  EXPECT_EQ(QColor(plain.pixel(20, y)), QColor(Qt::red));

  const auto calls = cloud_->calls("setLocalRenderParams");
  // One call for each click, in click order.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arg<mervo::MERVORenderParams>(0).mirrorType, 1) << "mirror on";
  EXPECT_EQ(calls[1].arg<mervo::MERVORenderParams>(0).mirrorType, 2) << "mirror off";
}

TEST_F(CameraPaneTest, CameraListOpensWideWithTheArrowTurned) {
  makePane();
  attach();
  // Shown after the attach, because a child added to a visible parent stays hidden until it is
  // shown itself.
  host_.show();
  LogWatch log;
  pane_->showCameraListAction(0);  // not a finished click
  EXPECT_EQ(pane_->cameraPopMenu(), nullptr);
  pane_->showCameraListAction(QvIMSettingCameraView::kGestureRecognizerStateEnded);
  const auto menu = pane_->cameraPopMenu();
  ASSERT_NE(menu, nullptr);
  // Two cameras at 32 each plus 16 of padding give a height of 80.
  EXPECT_EQ(menu->displaySize(), QSizeF(447, 32 * 2 + 16));
  ASSERT_EQ(menu->datasource().size(), 2u);
  EXPECT_EQ(menu->datasource()[1]->titleStr().toStdString(), "USB Cam B");
  EXPECT_FALSE(menu->datasource()[1]->showLine());
  EXPECT_TRUE(pane_->arrowCamera()->turned());
  EXPECT_EQ(log.count("[mac-rtc] 视频设置 showCameraListAction 开始"), 1u);
  EXPECT_EQ(log.count("[mac-rtc] 视频设置 showCameraListAction 结束"), 1u);
  menu->dismissSelf();
  // The popover's close handler turns the arrow back, so pending work has to run before the check.
  settle();
  EXPECT_FALSE(pane_->arrowCamera()->turned()) << "closing turns the arrow back";
}

TEST_F(CameraPaneTest, ChoosingACameraAsksTheDelegateAndToastsOnSuccess) {
  makePane();
  attach();
  host_.show();
  // Entry 0 is the camera already in use: it is still asked for, twice.
  for (int round = 0; round < 2; ++round) {
    pane_->showCameraListAction(QvIMSettingCameraView::kGestureRecognizerStateEnded);
    auto menu = pane_->cameraPopMenu();
    ASSERT_NE(menu, nullptr);
    // Stands in for a user's click on the first row.
    menu->datasource()[0]->cell()->onClick();
    settle();
    ASSERT_EQ(delegate_->cameraPids.size(), size_t(round + 1));
    EXPECT_EQ(delegate_->cameraPids.back(), "cam-a");
    // The test plays the owner and reports success; without this call there is neither a toast nor
    // a remembered name.
    delegate_->didSwitch(true);
    settle();
  }
  EXPECT_EQ(toastsSaying(meeting_->window_, "当前摄像头设备为\"FaceTime A\""), 2);
  EXPECT_EQ(manager().lastCamName(), "FaceTime A");
}

TEST_F(CameraPaneTest, FailedSwitchPutsTheCameraInUseBackIntoTheLabel) {
  makePane();
  attach();
  host_.show();
  pane_->showCameraListAction(QvIMSettingCameraView::kGestureRecognizerStateEnded);
  pane_->cameraPopMenu()->datasource()[1]->cell()->onClick();
  settle();
  // The label changes before the owner has answered, and the failure below is what takes it back.
  EXPECT_EQ(label(), "USB Cam B") << "shown at once";
  ASSERT_EQ(delegate_->cameraPids, std::vector<std::string>{"cam-b"});
  // The failure arrives from the bridge's device queue.
  manager().deviceQueue()->sync([this] { delegate_->notSwitch(false); });
  // The handler hands the label update over to the main thread, so the old name is back once that
  // work has run.
  settle();
  EXPECT_EQ(label(), "FaceTime A");
  EXPECT_TRUE(toasts().empty());
}

TEST_F(CameraPaneTest, WithoutAnAnsweringDelegateNothingIsSwitched) {
  // The row can still be clicked, but the pane asks respondsTo first and makes no request.
  delegate_->responds = false;
  makePane();
  attach();
  host_.show();
  pane_->showCameraListAction(QvIMSettingCameraView::kGestureRecognizerStateEnded);
  pane_->cameraPopMenu()->datasource()[1]->cell()->onClick();
  settle();
  EXPECT_TRUE(delegate_->cameraPids.empty());
  EXPECT_TRUE(toasts().empty());
}

TEST_F(CameraPaneTest, UnpluggingAndPluggingTheOnlyCamera) {
  setCameras({{"cam-a", "FaceTime A"}}, Device{"cam-a", "FaceTime A"});
  makePane();
  attach();
  host_.show();
  advance(1250ms);
  ASSERT_TRUE(manager().cameraTestStarted());
  pane_->showCameraListAction(QvIMSettingCameraView::kGestureRecognizerStateEnded);
  // Held weakly, so the test itself does not keep the menu alive while checking that it closes.
  const std::weak_ptr<QvIMMorePopMenu> menu = pane_->cameraPopMenu();
  ASSERT_TRUE(menu.lock() && menu.lock()->isShown());

  setCameras({}, std::nullopt);
  // The device lists are changed first, since the pane reads them during this call.
  pane_->onDeviceChange();
  settle();
  // Either outcome counts as closed: the menu may be destroyed or merely no longer shown.
  EXPECT_TRUE(menu.expired() || !menu.lock()->isShown()) << "the list closes";
  EXPECT_EQ(label(), "");
  EXPECT_TRUE(pane_->cameraBroken()->isVisibleTo(pane_));
  EXPECT_FALSE(manager().cameraTestStarted());
  EXPECT_TRUE(pane_->cameraArr().empty());

  setCameras({{"cam-c", "Plugged C"}}, Device{"cam-c", "Plugged C"});
  pane_->onDeviceChange();
  EXPECT_EQ(label(), "Plugged C");
  EXPECT_FALSE(pane_->cameraBroken()->isVisibleTo(pane_));
  // No advance is needed: for an attached pane a device change starts the test directly, without
  // the delay used on attach.
  EXPECT_TRUE(manager().cameraTestStarted());
}

TEST_F(CameraPaneTest, DeviceChangeWhileDetachedStartsNoTest) {
  makePane();
  // The pane has no parent here, so the label is updated but the start is skipped.
  pane_->onDeviceChange();
  EXPECT_FALSE(manager().cameraTestStarted());
  EXPECT_EQ(label(), "FaceTime A") << "the label still follows";
  attach();
  advance(1250ms);
  EXPECT_TRUE(manager().cameraTestStarted()) << "the next attach starts it";
}

TEST_F(CameraPaneTest, HiddenResolutionListAsksForTheChosenKind) {
  makePane();
  attach();
  // The row is built hidden, so the test shows the box from which the menu is opened.
  pane_->flowBox()->show();
  host_.show();
  pane_->showFlowListAction(QvIMSettingCameraView::kGestureRecognizerStateEnded);
  const auto menu = pane_->flowPopMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->displaySize(), QSizeF(447, 112));
  std::vector<std::string> texts;
  for (const auto& item : menu->datasource()) texts.push_back(item->titleStr().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"超清(1080)", "高清(720)", "标清(480)"}));
  EXPECT_TRUE(pane_->arrowFlow()->turned());
  // Row 0 is the first table entry, so the label reads 1080 and the delegate is asked for kind 3.
  menu->datasource()[0]->cell()->onClick();
  settle();
  EXPECT_EQ(pane_->currentFlow()->text().toStdString(), "超清(1080)");
  EXPECT_EQ(delegate_->kinds, std::vector<int64_t>{3});
  // Choosing a row also closes the popover, and that turns the arrow back.
  EXPECT_FALSE(pane_->arrowFlow()->turned());
}

TEST_F(CameraPaneTest, ReleasingThePaneIsLogged) {
  LogWatch log;
  makePane();
  // Deleting through the QPointer also clears it, so TearDown does not delete the pane a second
  // time.
  delete pane_.data();
  EXPECT_EQ(log.count("[mac-rtc][mac-ui] 视频设置 释放"), 1u);
}

}  // namespace
}  // namespace qvim_settings_test
