#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;
namespace platform::dispatch {
class TimerSource;
}
namespace platform::ui {
class Box;
class Button;
class TextField;
}  // namespace platform::ui

// The red tip at the top of the meeting that counts down to the meeting's
// end once a second. Its owner keeps it after it is gone from the screen
// (its view is then deleted), so the remaining time can still be read.
class QvIMExtendDiscountTipView : public std::enable_shared_from_this<QvIMExtendDiscountTipView> {
 public:
  using LastMinuteAction = std::function<void(long seconds)>;
  using Block = std::function<void()>;

  static constexpr long kLastMinute = 60;
  static constexpr int kTickSeconds = 1;
  static constexpr double kFontSize = 14;
  static constexpr int kHeight = 36;
  static constexpr int kTop = 44;
  static constexpr int kTextInset = 16;
  static constexpr int kCloseSize = 16;
  static constexpr int kCloseGap = 8;
  static constexpr int kCloseRightInset = 12;
  static constexpr double kCornerRadius = 8;
  static constexpr const char* kTextColor = "FA5151";
  static constexpr const char* kBackgroundColor = "FEE0E0";
  static constexpr const char* kFormat = "会议将在%1后结束";

  // A tip counting down from `time` seconds at the top of `view`.
  static std::shared_ptr<QvIMExtendDiscountTipView> showTipInfoWithTime(long time, QWidget* view);
  static std::shared_ptr<QvIMExtendDiscountTipView> createWithTime(long time);
  ~QvIMExtendDiscountTipView();
  QvIMExtendDiscountTipView(const QvIMExtendDiscountTipView&) = delete;
  QvIMExtendDiscountTipView& operator=(const QvIMExtendDiscountTipView&) = delete;

  // In the window's content view; starts the countdown.
  void showInWindow(QWidget* window);
  long currentTime() const { return time_; }
  // Stops the countdown and takes the tip off the screen.
  void dismissSelf();
  // The close button: takes the tip off the screen; the countdown goes on.
  void closeAction();

  // "09:59s", "01:00s", "45s": minutes only from a minute up.
  static QString timeText(long seconds);
  static QString tipText(long seconds);

  void setLastMinuteAction(LastMinuteAction action) { lastMinuteAction_ = std::move(action); }
  void setFinishBlock(Block block) { finishBlock_ = std::move(block); }
  void setKnowBlock(Block block) { knowBlock_ = std::move(block); }
  bool isCounting() const { return timer_ != nullptr; }
  // None once the tip is off the screen.
  platform::ui::Box* view() const { return view_; }
  platform::ui::TextField* textLabel() const { return text_; }
  platform::ui::Button* closeButton() const { return close_; }

 private:
  explicit QvIMExtendDiscountTipView(long time);
  void buildView();
  void showInView(QWidget* view);
  void startTimer();
  void stopTimer();
  void tick();
  void removeView();
  int tipWidth() const;

  long time_;
  LastMinuteAction lastMinuteAction_;
  Block finishBlock_;
  Block knowBlock_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  QPointer<platform::ui::Box> view_;
  platform::ui::TextField* text_ = nullptr;
  platform::ui::Button* close_ = nullptr;
};
