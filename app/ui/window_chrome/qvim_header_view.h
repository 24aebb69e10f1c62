#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

class NSLabel;
class QvIMHeaderView;
namespace platform::dispatch {
class Queue;
class TimerSource;
}
namespace platform::ui {
class Button;
class ImageView;
class TextField;
}  // namespace platform::ui

// What the header bar tells its owner. Every method is optional; the two
// whose absence changes the maximum-duration watch are asked for first.
class QvIMHeaderViewDelegate {
 public:
  virtual ~QvIMHeaderViewDelegate() = default;
  virtual bool respondsToQvimHeaderViewDidReachLastMinute() const { return false; }
  virtual bool respondsToQvimHeaderViewLastMinuteCountdown() const { return false; }

  // A click on the meeting number ended inside it; the area anchors the popover.
  virtual void qvimHeaderViewDidClickMeetingInfo(QWidget* /*anchor*/) {}
  virtual void qvimHeaderViewDidClickFullScreenBtn() {}
  // Every clock tick.
  virtual void qvimHeaderViewCountAction() {}
  // Once, when the running time reaches the reminder time.
  virtual void qvimHeaderViewWillReachMeetingMaxDuration(int64_t /*secondsLeft*/) {}
  // Once, when the running time reaches the maximum minus 60 s.
  virtual void qvimHeaderViewDidReachLastMinute() {}
  // Each tick of the last minute: 59 down to 0.
  virtual void qvimHeaderViewLastMinuteCountdown(int64_t /*secondsLeft*/) {}
  // Every other clock tick, whether or not the watch runs.
  virtual void qvimExtendViewWillEndAfterSecond() {}
};

// The 32-point strip across the top of the meeting view: network icon,
// meeting number, time in the meeting, the current speaker and the
// full-screen toggle. It owns the meeting window's one-second clock. Main
// thread only.
class QvIMHeaderView : public QWidget {
 public:
  static constexpr int kHeight = 32;
  static constexpr int kIconSize = 24;
  static constexpr int kEdgeInset = 6;
  static constexpr int kSpacing = 10;
  static constexpr int kSeparatorHeight = 16;
  static constexpr int kAreaHeight = 24;
  static constexpr int kPmiHoverHeight = 14;
  static constexpr int kPmiExtraWidth = 18;
  static constexpr int kTimeWidth = 40;
  static constexpr int kLongTimeWidth = 60;
  static constexpr int64_t kLongTimeFrom = 3600;   // seconds: h:mm:ss from here on
  static constexpr int64_t kWifiReportEvery = 10;  // ticks
  static constexpr int64_t kLastMinute = 60;       // seconds
  static constexpr int kFullScreenGuardMs = 250;
  static constexpr double kFontSize = 12;

  static constexpr const char* kPmiFormat = "会议号：%1";
  static constexpr const char* kSpeakerPrefix = "正在说话：";
  static constexpr const char* kFullEnterImage = "qvim_full_enter";
  static constexpr const char* kFullExitImage = "qvim_full_exit";
  static constexpr const char* kFullEnterTip = "进入全屏模式";
  static constexpr const char* kFullExitTip = "退出全屏模式";
  static constexpr const char* kWifiImage = "qvim_single_better";
  static constexpr const char* kWifiTip = "网络状态";
  static constexpr const char* kPmiTip = "查看会议信息";
  static constexpr const char* kTimeTip = "参会时长";

  // Builds the views, starts the clock and shows the windowed button.
  explicit QvIMHeaderView(QWidget* parent = nullptr);
  ~QvIMHeaderView() override;
  QvIMHeaderView(const QvIMHeaderView&) = delete;
  QvIMHeaderView& operator=(const QvIMHeaderView&) = delete;

  std::shared_ptr<QvIMHeaderViewDelegate> actionDelegate() const { return actionDelegate_.lock(); }
  void setActionDelegate(const std::shared_ptr<QvIMHeaderViewDelegate>& delegate) { actionDelegate_ = delegate; }

  // True: the window is in full screen.
  void updateFullScreenBtn(bool isFullScreen);
  // Counts again from 0, one tick a second.
  void startTimer();
  void stopTimer();
  bool isTimerRunning() const { return timer_ != nullptr; }
  // Takes the meeting's running time from the room state.
  void updateTimeCount();
  int64_t returnTimeCount() const { return timeCount_; }

  // The maximum-duration watch; the owner sets all three, and only for a
  // meeting with a maximum.
  int64_t configMeetingLimitTime() const { return configMeetingLimitTime_; }
  void setConfigMeetingLimitTime(int64_t seconds) { configMeetingLimitTime_ = seconds; }
  int64_t configMeetingRemindTime() const { return configMeetingRemindTime_; }
  void setConfigMeetingRemindTime(int64_t seconds) { configMeetingRemindTime_ = seconds; }
  bool startMonitorMaxDuration() const { return startMonitorMaxDuration_; }
  void setStartMonitorMaxDuration(bool on) { startMonitorMaxDuration_ = on; }

  int64_t timeCount() const { return timeCount_; }
  int64_t timeCountForEnd() const { return timeCountForEnd_; }
  bool willReachMaxDurationNotified() const { return willReachMaxDurationNotified_; }
  bool didReachLastMinuteNotified() const { return didReachLastMinuteNotified_; }
  bool countdownZeroNotified() const { return countdownZeroNotified_; }
  int64_t countdown() const { return countdown_; }

  // The owner sets the icon's image and tooltip and the speaker label's text.
  platform::ui::ImageView* wifiIcon() const { return wifiIcon_; }
  QWidget* pmiView() const { return pmiView_; }
  platform::ui::TextField* pmiLbl() const { return pmiLbl_; }
  platform::ui::ImageView* arrowIcon() const { return arrowIcon_; }
  QWidget* timeView() const { return timeView_; }
  platform::ui::TextField* timeLbl() const { return timeLbl_; }
  NSLabel* voiceVolumeLabel();
  platform::ui::Button* fullscreenBtn() const { return fullscreenBtn_; }

  // The serial queue the Wi-Fi report reads the kernel and writes on, so
  // the main thread never waits for a driver.
  static std::shared_ptr<platform::dispatch::Queue> wifiReportQueue();

  // Tooltips of the direct subviews are set again after every change, so
  // they work once the header shows again.
  void setVisible(bool visible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class HoverZone;

  void buildViews();
  void layoutViews();
  void updateTimer();
  void reportWifi();
  // True when the tick went to the last-minute countdown.
  bool watchMaxDuration();
  void fullscreenAction();
  void meetingNumberClicked();
  void hoverChanged(QWidget* element, bool inside);
  int timeWidth() const { return timeCount_ >= kLongTimeFrom ? kLongTimeWidth : kTimeWidth; }

  std::weak_ptr<QvIMHeaderViewDelegate> actionDelegate_;
  platform::ui::ImageView* wifiIcon_ = nullptr;
  QWidget* firstSeparator_ = nullptr;
  QWidget* pmiView_ = nullptr;
  platform::ui::TextField* pmiLbl_ = nullptr;
  platform::ui::ImageView* arrowIcon_ = nullptr;
  QWidget* secondSeparator_ = nullptr;
  QWidget* timeView_ = nullptr;
  platform::ui::TextField* timeLbl_ = nullptr;
  QPointer<NSLabel> voiceVolumeLabel_;
  platform::ui::Button* fullscreenBtn_ = nullptr;
  QWidget* bottomLine_ = nullptr;
  HoverZone* wifiArea_ = nullptr;
  HoverZone* pmiArea_ = nullptr;
  HoverZone* timeArea_ = nullptr;
  HoverZone* fullArea_ = nullptr;
  int pmiWidth_ = 0;

  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  int64_t timeCount_ = 0;
  int64_t timeCountForEnd_ = 0;
  int64_t configMeetingLimitTime_ = 0;
  int64_t configMeetingRemindTime_ = 0;
  bool startMonitorMaxDuration_ = false;
  bool willReachMaxDurationNotified_ = false;
  bool didReachLastMinuteNotified_ = false;
  bool countdownZeroNotified_ = false;
  int64_t countdown_ = 0;
};
