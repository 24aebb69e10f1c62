#pragma once

#include <QPointer>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/image_view.h"

class NSLabel;
class QvIMMorePopMenu;
class QvIMShowView;
class QvMDeviceModel;
namespace platform::ui {
class Box;
class Button;
class ScrollView;
}  // namespace platform::ui

// What the video pane asks of its owner. Both methods are required; the pane
// still asks respondsTo before each call.
class QvIMSettingCameraViewDelegate {
 public:
  using SwitchHandler = std::function<void(bool)>;
  using ResolutionHandler = std::function<void(uint64_t)>;
  enum class Method { DidAskSwitchCamera, DidAskSwitchRes };

  virtual ~QvIMSettingCameraViewDelegate() = default;
  virtual bool respondsTo(Method /*method*/) const { return true; }
  virtual void qvimSettingCameraViewDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& camera,
                                                       SwitchHandler notSwitch, SwitchHandler willSwitch,
                                                       SwitchHandler didSwitch) = 0;
  virtual void qvimSettingCameraViewDidAskSwitchRes(int64_t kind, ResolutionHandler notSwitch,
                                                    ResolutionHandler willSwitch, ResolutionHandler didSwitch) = 0;
};

// An image that can be turned upside down in place (the boxes' arrows).
class QvIMSettingArrowView : public platform::ui::ImageView {
 public:
  explicit QvIMSettingArrowView(QWidget* parent = nullptr) : platform::ui::ImageView(parent) {}
  // Translated by its size and rotated by pi: drawn upside down.
  void setTurned(bool turned);
  bool turned() const { return turned_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool turned_ = false;
};

// The video pane of the settings window: the local preview with the camera
// test, the camera choice and the mirror switch; the beauty and resolution
// rows are built hidden. Main thread only.
class QvIMSettingCameraView : public QWidget {
 public:
  static constexpr int kRowLeft = 36;
  static constexpr int kExtraContentHeight = 80;
  static constexpr int kPreviewHeight = 252;
  static constexpr int kBrokenSize = 56;
  static constexpr int kBoxHeight = 40;
  static constexpr int kLabelHeight = 17;
  static constexpr int kSwitchWidth = 60;
  static constexpr int kSwitchHeight = 24;
  static constexpr int kArrowSize = 20;
  static constexpr int kMenuWidth = 447;
  static constexpr int kMenuRowHeight = 32;
  static constexpr int kMenuPadding = 16;
  static constexpr int kFlowMenuHeight = 112;
  // The camera test starts this long after the pane is attached.
  static constexpr std::chrono::milliseconds kTestStartDelay{1250};
  // The click recogniser's state once the click is complete.
  static constexpr int kGestureRecognizerStateEnded = 3;

  static constexpr const char* kMirrorOnImage = "qvim_setting_open";
  static constexpr const char* kMirrorOffImage = "qvim_setting_close";

  explicit QvIMSettingCameraView(const QRect& frame, QWidget* parent = nullptr);
  ~QvIMSettingCameraView() override;

  void setActDelegate(const std::weak_ptr<QvIMSettingCameraViewDelegate>& delegate) { actDelegate_ = delegate; }
  std::shared_ptr<QvIMSettingCameraViewDelegate> actDelegate() const { return actDelegate_.lock(); }

  void startCameraTest();
  void stopCameraTest();
  void onDeviceChange();
  void refreshUiForMirrorState();

  // The recognisers' and buttons' targets.
  void showCameraListAction(int recognizerState);
  void showFlowListAction(int recognizerState);
  void mirrorSwitchDidChange();
  void beautySwitchDidChange();
  void popoverWillClose();

  // The resolution box's first text for a kind.
  static QString flowTextForKind(uint64_t kind);

  const std::vector<std::shared_ptr<QvMDeviceModel>>& cameraArr() const { return cameraArr_; }
  NSLabel* currentCamera() const { return currentCamera_; }
  NSLabel* currentFlow() const { return currentFlow_; }
  QvIMShowView* videoView() const { return videoView_; }
  platform::ui::Box* previewFrame() const { return previewFrame_; }
  std::shared_ptr<QvIMMorePopMenu> cameraPopMenu() const { return cameraPopMenu_.lock(); }
  std::shared_ptr<QvIMMorePopMenu> flowPopMenu() const { return flowPopMenu_.lock(); }
  platform::ui::Button* switchBtn() const { return switchBtn_; }
  bool mirrorSwitchOn() const { return mirrorOn_; }
  // The switch as if clicked: flips its state, then reports it.
  void clickMirrorSwitch();
  QvIMSettingArrowView* arrowCamera() const { return arrow_camera_; }
  QvIMSettingArrowView* arrowFlow() const { return arrow_flow_; }
  platform::ui::ImageView* cameraBroken() const { return camera_broken_; }
  platform::ui::Box* cameraBox() const { return cameraBox_; }
  platform::ui::Box* flowBox() const { return flowBox_; }
  platform::ui::ScrollView* scrollView() const { return scroll_; }
  NSLabel* beautyRow() const { return beautyLabel_; }
  NSLabel* flowRow() const { return flowLabel_; }
  // The preview's transform now: the identity, or the horizontal flip.
  QTransform previewTransform() const { return previewTransform_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void loadData();
  void setupSubviews();
  void didMoveToSuperview();
  void chooseCamera(long index);
  void chooseFlow(long index);
  void showBrokenForName(const std::string& name);

  std::weak_ptr<QvIMSettingCameraViewDelegate> actDelegate_;
  std::vector<std::shared_ptr<QvMDeviceModel>> cameraArr_;
  NSLabel* currentCamera_ = nullptr;
  NSLabel* currentFlow_ = nullptr;
  QvIMShowView* videoView_ = nullptr;
  std::weak_ptr<QvIMMorePopMenu> cameraPopMenu_;
  std::weak_ptr<QvIMMorePopMenu> flowPopMenu_;
  platform::ui::Button* switchBtn_ = nullptr;
  QvIMSettingArrowView* arrow_flow_ = nullptr;
  QvIMSettingArrowView* arrow_camera_ = nullptr;
  platform::ui::ImageView* camera_broken_ = nullptr;

  platform::ui::ScrollView* scroll_ = nullptr;
  platform::ui::Box* previewFrame_ = nullptr;
  platform::ui::Box* cameraBox_ = nullptr;
  platform::ui::Box* flowBox_ = nullptr;
  platform::ui::Button* beautyBtn_ = nullptr;
  NSLabel* beautyLabel_ = nullptr;
  NSLabel* flowLabel_ = nullptr;
  bool mirrorOn_ = false;
  bool beautyOn_ = false;
  QTransform previewTransform_;
};
