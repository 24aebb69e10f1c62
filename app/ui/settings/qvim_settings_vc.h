/*
 * Declares the in-meeting settings window: a controller that swaps panes, the side tabs as model
 * and cell pairs, and the delegate through which the owner hears requests. A tab choice comes in
 * through onClick or the opening index, and the show methods put the matching pane into
 * crtShowingView. Camera and resolution requests travel from the video pane to the controller,
 * which forwards them to actDelegate if that still exists and answers respondsTo. Device changes
 * and test levels come the other way, from outside through the controller to the panes. Views sit
 * in QPointers, so each reads null once its widget is destroyed.
 */
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/kit/qvim_setting_common_view.h"
#include "app/ui/kit/qvim_setting_watermark_view.h"
#include "app/ui/settings/qvim_setting_camera_view.h"
#include "app/ui/settings/qvim_setting_mic_view.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

// Forward declarations suffice because this header uses these types only through pointers and
// smart pointers. The stack model must be named early, since the cell refers to it before its
// definition.
class NSLabel;
class QvIMSettingsStackModel;
class QvMDeviceModel;
namespace platform::ui {
class Box;
class ImageView;
}  // namespace platform::ui

// What the settings window asks of its owner. Every method is optional: the
// window asks respondsTo first. It never sends the microphone and speaker ones.
class QvIMSettingsVcDelegate {
 public:
  using SwitchHandler = std::function<void(bool)>;
  using ResolutionHandler = std::function<void(uint64_t)>;
  enum class Method { DidAskSwitchCamera, DidAskSwitchRes, DidAskSwitchMic, DidAskSwitchSpeaker };

  virtual ~QvIMSettingsVcDelegate() = default;
  // The base answers false, so a subclass that overrides a request must also answer true here for
  // its Method value, or the request is not sent.
  virtual bool respondsTo(Method /*method*/) const { return false; }

  // The handlers arrive by value, so an implementer may move them out and keep them for a later
  // answer. Check each one before calling it, because an empty std::function throws
  // std::bad_function_call.
  virtual void qvimSettingsVcDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& /*camera*/,
                                                SwitchHandler /*notSwitch*/, SwitchHandler /*willSwitch*/,
                                                SwitchHandler /*didSwitch*/) {}
  virtual void qvimSettingsVcDidAskSwitchRes(int64_t /*kind*/, ResolutionHandler /*notSwitch*/,
                                             ResolutionHandler /*willSwitch*/, ResolutionHandler /*didSwitch*/) {}
  virtual void qvimSettingsVcDidAskSwitchMic(const std::shared_ptr<QvMDeviceModel>& /*mic*/,
                                             SwitchHandler /*notSwitch*/, SwitchHandler /*willSwitch*/,
                                             SwitchHandler /*didSwitch*/) {}
  virtual void qvimSettingsVcDidAskSwitchSpeaker(const std::shared_ptr<QvMDeviceModel>& /*speaker*/,
                                                 SwitchHandler /*notSwitch*/, SwitchHandler /*willSwitch*/,
                                                 SwitchHandler /*didSwitch*/) {}
};

// One side tab: icon, title and, while selected, the rounded highlight.
class QvIMSettingsStackCell : public QWidget {
 public:
  static constexpr int kIconLeft = 24;
  static constexpr int kIconSize = 16;
  // The title starts at 24 + 16 + 8 = 48 and, being 60 wide, ends at 108.
  static constexpr int kTitleGap = 8;
  static constexpr int kTitleWidth = 60;
  static constexpr int kTitleHeight = 18;
  static constexpr double kTitleFontSize = 14;
  // Applied on both sides, so a cell 159 wide gets a highlight of 159 - 2 * 8 = 143.
  static constexpr int kIndicatorInset = 8;
  static constexpr int kIndicatorHeight = 40;
  static constexpr double kIndicatorRadius = 8;
  static constexpr double kIndicatorAlpha = 0.12;

  explicit QvIMSettingsStackCell(const QRect& frame, QWidget* parent = nullptr);

  platform::ui::ImageView* icon() const { return icon_; }
  NSLabel* title() const { return title_; }
  platform::ui::Box* selectionIndicator() const { return selectionIndicator_; }
  std::shared_ptr<QvIMSettingsStackModel> model() const { return model_.lock(); }
  // Weak because the model owns the cell; a strong pointer back would keep the pair alive forever.
  // model() therefore returns null once the model is gone.
  void setModel(const std::weak_ptr<QvIMSettingsStackModel>& model) { model_ = model; }
  // The image resource shown now.
  const QString& iconName() const { return iconName_; }
  void setIconName(const QString& name);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Has to work from the cell's current size, since in the window the cell is 159 wide and not
  // kCellWidth.
  void layoutContent();

  platform::ui::ImageView* icon_ = nullptr;
  NSLabel* title_ = nullptr;
  platform::ui::Box* selectionIndicator_ = nullptr;
  std::weak_ptr<QvIMSettingsStackModel> model_;
  QString iconName_;
};

// One side tab's data; owns its cell.
class QvIMSettingsStackModel : public std::enable_shared_from_this<QvIMSettingsStackModel> {
 public:
  static constexpr int kCellWidth = 160;
  static constexpr int kCellHeight = 44;

  // The constructor is private, so this is the way to get a model, and it comes in a shared_ptr,
  // which shared_from_this and weak_from_this depend on.
  static std::shared_ptr<QvIMSettingsStackModel> create(const QString& icon, const QString& title, bool selected,
                                                        std::function<void()> selectAction);
  ~QvIMSettingsStackModel();
  // A copy would leave two models claiming the same cell.
  QvIMSettingsStackModel(const QvIMSettingsStackModel&) = delete;
  QvIMSettingsStackModel& operator=(const QvIMSettingsStackModel&) = delete;

  bool selected() const { return selected_; }
  // Sets the flag alone. Call updateCell afterwards, or the cell keeps drawing the old state.
  void setSelected(bool selected) { selected_ = selected; }
  // Made on the first call.
  QvIMSettingsStackCell* cell();
  const std::function<void()>& selectAction() const { return selectAction_; }
  void setSelectAction(std::function<void()> action) { selectAction_ = std::move(action); }
  const QString& icon() const { return icon_; }
  const QString& title() const { return title_; }
  // Draws the cell from the model.
  void updateCell();

 private:
  QvIMSettingsStackModel() = default;

  bool selected_ = false;
  // A QPointer because a Qt parent may destroy the cell first; it then reads null instead of
  // dangling.
  QPointer<QvIMSettingsStackCell> cell_;
  std::function<void()> selectAction_;
  QString icon_;
  QString title_;
};

// A pane with nothing of its own.
class QvIMSettingQualityView : public QWidget {
 public:
  explicit QvIMSettingQualityView(const QRect& frame, QWidget* parent = nullptr) : QWidget(parent) {
    setGeometry(frame);
  }
};

// The in-meeting settings window: side tabs on the left, one pane at a time
// on the right. Made afresh for every opening; the window holds it.
class QvIMSettingsVC : public platform::ui::ViewController,
                       public QvIMSettingCameraViewDelegate,
                       public platform::ui::WindowDelegate {
 public:
  // The columns add up to this: 159 for the tabs, 1 for the separator and 520 for the pane. Change
  // one and the others must follow.
  static constexpr int kWidth = 680;
  static constexpr int kHeight = 560;
  static constexpr int kStackTop = 14;
  static constexpr int kStackWidth = 159;
  static constexpr int kPaneWidth = 520;
  static constexpr int kPaneHeight = 560;
  // These three indices are positions in stackSource_, so they must keep the order in which the
  // tabs are listed.
  static constexpr uint64_t kCommonIndex = 0;
  static constexpr uint64_t kCameraIndex = 1;
  static constexpr uint64_t kMicIndex = 2;
  // A click in another recogniser state leaves the selection as it is.
  static constexpr int kGestureRecognizerStateEnded = 3;
  static constexpr const char* kTitle = "设置";

  // An index above the last tab opens the last tab.
  static std::shared_ptr<QvIMSettingsVC> createWithOriginIndex(uint64_t originIndex);
  ~QvIMSettingsVC() override;

  // Held weakly, so the owner must keep its delegate alive; once it is gone, requests are dropped
  // without an answer.
  void setActDelegate(const std::weak_ptr<QvIMSettingsVcDelegate>& delegate) { actDelegate_ = delegate; }
  std::shared_ptr<QvIMSettingsVcDelegate> actDelegate() const { return actDelegate_.lock(); }
  QString title() const { return QString::fromUtf8(kTitle); }

  // From here the shown window keeps the controller alive, and the caller may let go of its own
  // pointer.
  void showAsWindow();
  void dismissWindow();
  std::shared_ptr<platform::ui::Window> window() const { return window_.lock(); }

  // Reaches every pane that exists, including a video pane that is kept but not on screen. That
  // pane refreshes its camera name without starting a camera test.
  void onDeviceChange();
  // A level of 50 puts the microphone bar at 0.5. Without an audio pane the level is dropped, not
  // saved for the next one.
  void onRtcTestMicVolume(uint32_t volume);
  void onRtcTestSpeakerVolume(uint32_t volume);

  void showCommon();
  // Reuses the video pane after the first call, whereas showMic makes a new audio pane each time
  // its tab is entered.
  void showCam();
  void showMic();
  void showWatermark();
  void showQuality();
  void tryStopCamTest();
  void tryStopMicSpeakerTests();

  // The stack's click recogniser: a location in the stack's coordinates.
  void onClick(int recognizerState, const QPoint& location);

  // Follows the selection: after opening at 0 and clicking the second tab it returns 1.
  uint64_t originIndex() const { return originIndex_; }
  const std::vector<std::shared_ptr<QvIMSettingsStackModel>>& stackSource() const { return stackSource_; }
  platform::ui::StackView* stack() const { return stack_; }
  QWidget* vSep() const { return vSep_; }
  QvIMSettingMicView* micView() const { return micView_; }
  QvIMSettingCameraView* camView() const { return camView_; }
  QvIMSettingCommonView* commonView() const { return commonView_; }
  QvIMSettingWatermarkView* watermarkView() const { return watermarkView_; }
  QvIMSettingQualityView* qualityView() const { return qualityView_; }
  QWidget* crtShowingView() const { return crtShowingView_; }

  // --- QvIMSettingCameraViewDelegate ---
  void qvimSettingCameraViewDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& camera, SwitchHandler notSwitch,
                                               SwitchHandler willSwitch, SwitchHandler didSwitch) override;
  void qvimSettingCameraViewDidAskSwitchRes(int64_t kind, ResolutionHandler notSwitch, ResolutionHandler willSwitch,
                                            ResolutionHandler didSwitch) override;

  // --- platform::ui::WindowDelegate ---
  bool windowShouldClose() override;

 protected:
  // Not public, so callers go through createWithOriginIndex, which also brings the index into
  // range.
  QvIMSettingsVC() = default;
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  class DisappearWatcher;
  class StackClickFilter;

  void selectTab(uint64_t index);
  void showContentView(QWidget* pane);
  void viewWillDisappear();

  std::weak_ptr<QvIMSettingsVcDelegate> actDelegate_;
  std::vector<std::shared_ptr<QvIMSettingsStackModel>> stackSource_;
  QPointer<platform::ui::StackView> stack_;
  QPointer<QWidget> vSep_;
  QPointer<QvIMSettingMicView> micView_;
  // While another pane is shown this one has no parent widget, so no Qt parent would delete it
  // then.
  QPointer<QvIMSettingCameraView> camView_;
  QPointer<QvIMSettingCommonView> commonView_;
  QPointer<QvIMSettingWatermarkView> watermarkView_;
  QPointer<QvIMSettingQualityView> qualityView_;
  QPointer<QWidget> crtShowingView_;
  uint64_t originIndex_ = 0;
  // Weak because the window holds the controller; a strong pointer here would close a cycle and
  // neither would be freed.
  std::weak_ptr<platform::ui::Window> window_;
  // Hold the controller raw: gone with it.
  QPointer<QObject> disappearWatcher_;
  QPointer<QObject> stackClickFilter_;
};
