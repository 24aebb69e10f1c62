#pragma once

#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/foundation/notification_center.h"

#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::dispatch {
class TimerSource;
}
namespace platform::ui {
class Window;
class ImageView;
class Button;
class TextField;
class TrackingArea;
}  // namespace platform::ui

class QvIMScreenShareCtlMenuButton;
class QvIMScreenShareCtlMenuDeviceButton;

// Receives every click of the share toolbar. All methods are optional: the
// toolbar asks respondsTo first and sends nothing the delegate does not take.
class QvIMScreenShareCtlMenuDelegate {
 public:
  enum class Method {
    DidPressArrow,
    DidPressAudio,
    DidPressAudioAccessory,
    DidPressVideo,
    DidPressVideoAccessory,
    DidPressSafe,
    DidPressAttendee,
    DidPressSubtitle,
    DidPressSubtitleAccessory,
    DidPressMore,
    DidPressExit,
  };

  virtual ~QvIMScreenShareCtlMenuDelegate() = default;
  virtual bool respondsTo(Method /*method*/) const { return false; }

  // The anchor is the meeting number's arrow (the information popover's).
  virtual void qvimScreenShareCtlMenuDidPressArrow(QWidget* /*anchor*/) {}
  virtual void qvimScreenShareCtlMenuDidPressAudio() {}
  // The anchors of the accessories are the device buttons' arrow images.
  virtual void qvimScreenShareCtlMenuDidPressAudioAccessory(QWidget* /*anchor*/) {}
  virtual void qvimScreenShareCtlMenuDidPressVideo() {}
  virtual void qvimScreenShareCtlMenuDidPressVideoAccessory(QWidget* /*anchor*/) {}
  // The anchor is the security button.
  virtual void qvimScreenShareCtlMenuDidPressSafe(QWidget* /*anchor*/) {}
  virtual void qvimScreenShareCtlMenuDidPressAttendee() {}
  virtual void qvimScreenShareCtlMenuDidPressSubtitle() {}
  virtual void qvimScreenShareCtlMenuDidPressSubtitleAccessory(QWidget* /*anchor*/) {}
  // The anchor is the more button.
  virtual void qvimScreenShareCtlMenuDidPressMore(QWidget* /*anchor*/) {}
  virtual void qvimScreenShareCtlMenuDidPressExit() {}
};

// The floating toolbar that stands in for the meeting window while the local
// user shares the screen: network state, meeting number, elapsed time, the
// device and meeting buttons and the stop button, in a window of its own at
// the top of the screen at the origin. It does no meeting work; the owner
// pushes state in through the refresh operations. Main thread only.
class QvIMScreenShareCtlMenu : public QWidget {
 public:
  static constexpr int kAttendeeWidth = 436;
  static constexpr int kHostWidth = 492;
  // The window's frame, title bar included.
  static constexpr int kHeight = 116;
  // The frame less its 28-point title bar: the two rows, 32 + 56.
  static constexpr int kContentHeight = kHeight - 28;

  // Builds the subviews, starts the clock at 0 and ends with refreshDisplay.
  explicit QvIMScreenShareCtlMenu(const QRect& frame = QRect());
  ~QvIMScreenShareCtlMenu() override;
  QvIMScreenShareCtlMenu(const QvIMScreenShareCtlMenu&) = delete;
  QvIMScreenShareCtlMenu& operator=(const QvIMScreenShareCtlMenu&) = delete;

  std::shared_ptr<QvIMScreenShareCtlMenuDelegate> actionDelegate() const { return actionDelegate_.lock(); }
  void setActionDelegate(const std::shared_ptr<QvIMScreenShareCtlMenuDelegate>& delegate) {
    actionDelegate_ = delegate;
  }

  // Creates, places and shows the window; `seconds` is the header's elapsed time.
  void displayWithStartTime(int64_t seconds);
  // Hides the toolbar for good and releases its window; a second call does nothing.
  void dismiss();
  bool isDismissing() const { return isDismissing_; }
  // The toolbar's own window: none before displayWithStartTime and after dismiss.
  std::shared_ptr<platform::ui::Window> shareWindow() const { return shareWindow_; }

  void refreshDisplay();
  void refreshWhenRoleChange();
  void refreshWhenMeetLockChange();
  // 0: the open microphone; 1 to 10: the level image.
  void refreshMicVolumeWithVolumeIndex(int64_t index);
  void refreshWhenAudioStatuChange();
  void refreshWhenVideoStatuChange();
  void refreshWhenStatuChange();
  int64_t noReadwaitNumber() const { return noReadwaitNumber_; }
  void setNoReadwaitNumber(int64_t value) { noReadwaitNumber_ = value; }
  void reloadAttendeeForWaitEnter();
  void refreshWhenAttendeeCountChange();
  void refreshWhenSubtitleStatusChange();

  void startTimer();
  void stopTimer();
  void updateTimer();

  // The network state image; the owner sets its picture and tooltip.
  platform::ui::ImageView* singleImg() const { return singleImg_; }
  QvIMScreenShareCtlMenuDeviceButton* microphone() const { return microphone_; }
  QvIMScreenShareCtlMenuDeviceButton* camera() const { return camera_; }
  QvIMScreenShareCtlMenuButton* safe() const { return safe_; }
  QvIMScreenShareCtlMenuButton* attendee() const { return attendee_; }
  QvIMScreenShareCtlMenuDeviceButton* subtitle() const { return subtitle_; }
  QvIMScreenShareCtlMenuButton* more() const { return more_; }

  // --- Construction details (toolbar) ---

  static constexpr int kAttendeeImageInset = 97;
  static constexpr int kHostImageInset = 125;
  static constexpr int kTimeWidth = 40;
  static constexpr int kLongTimeWidth = 60;
  static constexpr int kLongTimeFrom = 3600;
  static constexpr int kExitWidth = 72;
  static constexpr int kExitHeight = 28;
  static constexpr double kBottomRadius = 20;
  static constexpr const char* kSharingTitle = "您正在共享屏幕";
  static constexpr const char* kPausedTitle = "共享屏幕已暂停";
  static constexpr const char* kExitTitle = "结束共享";
  static constexpr const char* kPmiFormat = "会议号：%1";
  static constexpr const char* kSubtitleTip = "字幕仅自己可见";
  static constexpr uint64_t kPausedShareState = 2;

  int64_t timeCount() const { return timeCount_; }
  bool timerRunning() const { return timer_ != nullptr; }
  QWidget* pmiView() const { return pmiView_; }
  platform::ui::TextField* pmiLbl() const { return pmiLbl_; }
  platform::ui::ImageView* arrowIcon() const { return arrowIcon_; }
  QWidget* timeView() const { return timeView_; }
  platform::ui::TextField* timeLbl() const { return timeLbl_; }
  platform::ui::Button* exitBtn() const { return exitBtn_; }
  QWidget* leadingStack() const { return leadingStack_; }
  // The stack's buttons, left to right.
  const std::vector<QWidget*>& stackButtons() const { return stackButtons_; }
  QWidget* divider() const { return divider_; }
  platform::ui::TrackingArea* wifiArea() const { return wifiArea_; }
  platform::ui::TrackingArea* pmiArea() const { return pmiArea_; }
  platform::ui::TrackingArea* timeArea() const { return timeArea_; }
  platform::ui::TrackingArea* exitArea() const { return exitArea_; }
  int singleImgInset() const { return singleImgInset_; }

  void onExitClicked();
  // The active desktop changed: out and in again, onto the new desktop.
  void changeActiveAction();
  // Tooltips of the direct subviews are set again after every change.
  void setVisible(bool visible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setupSubviews();
  void buildButtons();
  void layoutViews();
  void setExitTitle(const QColor& color);
  void exitHovered(bool inside);
  void updateWindowTitle();
  void updateCameraIcon();
  void updateMicrophoneIcon();
  void updateAttendeeIcon();
  // The screen the window is placed on, logged with the prefix.
  QRectF referenceFrame(const char* logPrefix) const;
  void placeWindow(double width, const char* logPrefix);
  // Sends through the delegate when it implements the method.
  template <class Send>
  void send(QvIMScreenShareCtlMenuDelegate::Method method, Send&& body);

  platform::ui::TrackingArea* makeTimeArea(int width);

  int64_t timeCount_ = 0;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  platform::foundation::ObserverToken spaceObserver_;
  int singleImgInset_ = kAttendeeImageInset;
  int pmiWidth_ = 0;
  int timeWidth_ = kTimeWidth;
  QWidget* firstSeparator_ = nullptr;
  qvim_chrome::LayerView* pmiView_ = nullptr;
  platform::ui::TextField* pmiLbl_ = nullptr;
  platform::ui::ImageView* arrowIcon_ = nullptr;
  QWidget* secondSeparator_ = nullptr;
  qvim_chrome::LayerView* timeView_ = nullptr;
  platform::ui::TextField* timeLbl_ = nullptr;
  QWidget* divider_ = nullptr;
  qvim_chrome::LayerButton* exitBtn_ = nullptr;
  QWidget* leadingStack_ = nullptr;
  std::vector<QWidget*> stackButtons_;
  platform::ui::TrackingArea* wifiArea_ = nullptr;
  platform::ui::TrackingArea* pmiArea_ = nullptr;
  platform::ui::TrackingArea* timeArea_ = nullptr;
  platform::ui::TrackingArea* exitArea_ = nullptr;

 private:
  std::weak_ptr<QvIMScreenShareCtlMenuDelegate> actionDelegate_;
  std::shared_ptr<platform::ui::Window> shareWindow_;
  int64_t noReadwaitNumber_ = 0;
  bool isDismissing_ = false;
  platform::ui::ImageView* singleImg_ = nullptr;
  QvIMScreenShareCtlMenuDeviceButton* microphone_ = nullptr;
  QvIMScreenShareCtlMenuDeviceButton* camera_ = nullptr;
  QvIMScreenShareCtlMenuButton* safe_ = nullptr;
  QvIMScreenShareCtlMenuButton* attendee_ = nullptr;
  QvIMScreenShareCtlMenuDeviceButton* subtitle_ = nullptr;
  QvIMScreenShareCtlMenuButton* more_ = nullptr;
};
