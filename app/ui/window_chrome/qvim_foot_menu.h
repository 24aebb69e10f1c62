#pragma once

#include "app/ui/window_chrome/qvim_chrome_views.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QvIMFootMenuButton;
class QvIMFootMenuDeviceButton;
namespace platform::ui {
class Button;
class ImageView;
class TrackingArea;
}  // namespace platform::ui

// What the foot menu tells its owner. Every method is optional: the menu
// asks respondsTo first and sends only what the delegate says it implements.
class QvIMFootMenuDelegate {
 public:
  enum class Method {
    DidPressExit,
    DidPressAudio,
    DidPressAudioAccessory,
    DidPressVideo,
    DidPressVideoAccessory,
    DidPressScreenShare,
    DidPressScreenShareAccessory,
    DidPressSafe,
    DidPressInvitation,
    DidPressAttendee,
    DidPressSubtitle,
    DidPressSubtitleAccessory,
    DidPressChat,
    DidPressSettings,
    DidPressFeedback,
  };

  virtual ~QvIMFootMenuDelegate() = default;
  virtual bool respondsTo(Method /*method*/) const { return false; }

  virtual void qvimFootMenuDidPressExit() {}
  virtual void qvimFootMenuDidPressAudio() {}
  // The anchors are the arrow images of the device buttons.
  virtual void qvimFootMenuDidPressAudioAccessory(QWidget* /*anchor*/) {}
  virtual void qvimFootMenuDidPressVideo() {}
  virtual void qvimFootMenuDidPressVideoAccessory(QWidget* /*anchor*/) {}
  virtual void qvimFootMenuDidPressScreenShare() {}
  // Never sent by the menu: its share button has no arrow part.
  virtual void qvimFootMenuDidPressScreenShareAccessory(QWidget* /*anchor*/) {}
  virtual void qvimFootMenuDidPressSafe(QvIMFootMenuButton* /*button*/) {}
  virtual void qvimFootMenuDidPressInvitation(QvIMFootMenuButton* /*button*/) {}
  virtual void qvimFootMenuDidPressAttendee() {}
  virtual void qvimFootMenuDidPressSubtitle() {}
  virtual void qvimFootMenuDidPressSubtitleAccessory(QWidget* /*anchor*/) {}
  virtual void qvimFootMenuDidPressChat() {}
  virtual void qvimFootMenuDidPressSettings() {}
  virtual void qvimFootMenuDidPressFeedback() {}
};

// The 56-point strip along the bottom of the meeting view: microphone and
// camera at the left, the meeting functions by role in the centre, the
// leave or end button at the right. It does no meeting work; the owner
// pushes state in through the refresh operations. Main thread only.
class QvIMFootMenu : public QWidget {
 public:
  static constexpr int kHeight = 56;
  static constexpr int kLeadingInset = 6;
  static constexpr int kExitTrailingInset = 16;
  static constexpr int kExitWidth = 72;
  static constexpr int kExitHeight = 28;
  static constexpr int kExitAreaHeight = 48;
  static constexpr double kFontSize = 12;

  static constexpr const char* kEndTitle = "结束会议";
  static constexpr const char* kLeaveTitle = "离开会议";
  static constexpr const char* kSubtitleTip = "字幕仅自己可见";
  static constexpr const char* kMicOpenImage = "qvim_foot_micro_open";
  static constexpr const char* kMicCloseImage = "qvim_foot_micro_close";
  static constexpr const char* kMicNullImage = "qvim_footmenu_mic_null";
  static constexpr const char* kMicLevelFormat = "qvim_footmenu_mic_%1";
  static constexpr const char* kCameraOpenImage = "qvim_foot_camera_open";
  static constexpr const char* kCameraCloseImage = "qvim_foot_camera_close";
  static constexpr const char* kCameraNullImage = "qvim_footmenu_cam_null";
  static constexpr const char* kAttendeeImage = "qvim_foot_attendee";
  static constexpr const char* kLockImage = "qvim_footmenu_lock";

  // Builds the buttons and ends with refreshDisplay.
  explicit QvIMFootMenu(QWidget* parent = nullptr);
  ~QvIMFootMenu() override;
  QvIMFootMenu(const QvIMFootMenu&) = delete;
  QvIMFootMenu& operator=(const QvIMFootMenu&) = delete;

  std::shared_ptr<QvIMFootMenuDelegate> actionDelegate() const { return actionDelegate_.lock(); }
  void setActionDelegate(const std::shared_ptr<QvIMFootMenuDelegate>& delegate) { actionDelegate_ = delegate; }

  // The setters store only; the reloads show the numbers.
  int64_t noReadNum() const { return noReadNum_; }
  void setNoReadNum(int64_t value) { noReadNum_ = value; }
  int64_t waitNoReadNum() const { return waitNoReadNum_; }
  void setWaitNoReadNum(int64_t value) { waitNoReadNum_ = value; }

  // Exit title, centre row, lock icon, permission dots and device icons.
  void refreshDisplay();
  void refreshWhenAudioStatuChange();
  void refreshWhenVideoStatuChange();
  // 0: the open microphone; 1 to 10: the level image.
  void refreshMicVolumeWithVolumeIndex(int64_t index);
  void refreshWhenMeetLockChange();
  void reloadNoReadMsgView();
  void reloadAttendeeForWaitEnter();
  void refreshWhenAttendeeCountChange();
  void refreshWhenSubtitleStatusChange();

  // Tooltips of the direct subviews are set again after every change.
  void setVisible(bool visible) override;

  platform::ui::Button* exitBtn() const { return exitBtn_; }
  platform::ui::TrackingArea* exitArea() const { return exitArea_; }
  QWidget* leadingStack() const { return leadingStack_; }
  QWidget* centerStack() const { return centerStack_; }
  QWidget* topLine() const { return topLine_; }
  QvIMFootMenuDeviceButton* microphone() const { return microphone_; }
  QvIMFootMenuDeviceButton* camera() const { return camera_; }
  QvIMFootMenuButton* screenshare() const { return screenshare_; }
  QvIMFootMenuButton* safe() const { return safe_; }
  QvIMFootMenuButton* invitation() const { return invitation_; }
  QvIMFootMenuButton* attendee() const { return attendee_; }
  QvIMFootMenuDeviceButton* subtitle() const { return subtitle_; }
  QvIMFootMenuButton* chat() const { return chat_; }
  QvIMFootMenuButton* settings() const { return settings_; }
  QvIMFootMenuButton* feedback() const { return feedback_; }
  // The centre row's buttons, left to right.
  std::vector<QWidget*> centerButtons() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildButtons();
  void layoutViews();
  void onExitClicked();
  void exitHovered(bool inside);
  void setExitTitle(const QColor& color);
  void rebuildCenterStack();
  void updateAttendeeIcon();
  void updateAlertDots();
  void updateCameraIcon();
  void updateMicrophoneIcon();
  // Sends through the delegate when it implements the method.
  template <class Send>
  void send(QvIMFootMenuDelegate::Method method, Send&& body);

  std::weak_ptr<QvIMFootMenuDelegate> actionDelegate_;
  int64_t noReadNum_ = 0;
  int64_t waitNoReadNum_ = 0;
  qvim_chrome::Layered<platform::ui::Button>* exitBtn_ = nullptr;
  platform::ui::TrackingArea* exitArea_ = nullptr;
  QWidget* leadingStack_ = nullptr;
  QWidget* centerStack_ = nullptr;
  QWidget* topLine_ = nullptr;
  QvIMFootMenuDeviceButton* microphone_ = nullptr;
  QvIMFootMenuDeviceButton* camera_ = nullptr;
  QvIMFootMenuButton* screenshare_ = nullptr;
  QvIMFootMenuButton* safe_ = nullptr;
  QvIMFootMenuButton* invitation_ = nullptr;
  QvIMFootMenuButton* attendee_ = nullptr;
  QvIMFootMenuDeviceButton* subtitle_ = nullptr;
  QvIMFootMenuButton* chat_ = nullptr;
  QvIMFootMenuButton* settings_ = nullptr;
  QvIMFootMenuButton* feedback_ = nullptr;
};

// The device and lock icon rules, shared with the screen-share toolbar.
namespace qvim_foot_menu_icons {
// True when the capture authorisation for the media type is denied.
bool captureDenied(const char* mediaType);
// Open while the local video is on, the missing-camera image without a
// current camera name, else closed.
const char* cameraIcon();
// Open while the local audio is on, the unusable image for a current
// microphone that cannot be used, else closed.
const char* microphoneIcon();
// 0: the open microphone; 1 to 10: the level image.
QString micLevelIcon(int64_t index);
// The lock image while the room is locked, else the attendee image.
const char* attendeeIcon();
}  // namespace qvim_foot_menu_icons
