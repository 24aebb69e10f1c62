#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

namespace platform::ui {
class Window;
class ImageView;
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
  static constexpr int kHeight = 116;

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
