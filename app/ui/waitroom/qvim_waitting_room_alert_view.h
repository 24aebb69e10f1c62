#pragma once

#include "platform/ui/box.h"
#include "platform/ui/text_field.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform::dispatch {
class TimerSource;
}
namespace platform::ui {
class Button;
}

// The host's banner that people wait in the waiting room: the number of
// them, "不再提醒", "查看等候室" and a close button. It stays for a 5-second
// countdown that starts again whenever the number changes, and tells its
// owner which button was pressed. A dismissed banner is never reused:
// owners hold it with a QPointer and make a new one; removal deletes it.
class QvIMWaittingRoomAlertView : public platform::ui::Box {
 public:
  // -1 "查看等候室", 1 "不再提醒", 0 the close button.
  using CallBack = std::function<void(long code)>;
  static constexpr long kShowWaitCode = -1;
  static constexpr long kNoMoreRemindCode = 1;
  static constexpr long kCloseCode = 0;

  static constexpr int kWidth = 432;
  static constexpr int kHeight = 48;
  static constexpr int kTop = 60;
  static constexpr int kShareWindowTop = 42;
  static constexpr double kCornerRadius = 8;
  static constexpr int kCloseSize = 16;
  static constexpr int kEdgeInset = 16;
  static constexpr int kGap = 16;
  static constexpr int kShowWaitWidth = 68;
  static constexpr int kNoMoreWidth = 54;
  static constexpr int kButtonHeight = 28;
  static constexpr int kSeparatorWidth = 1;
  static constexpr int kSeparatorHeight = 16;
  static constexpr int kDetailHeight = 18;
  static constexpr double kDetailFontSize = 14;
  static constexpr double kButtonFontSize = 12;
  static constexpr double kSeparatorAlpha = 0.24;
  static constexpr long kCountdownSeconds = 5;

  static const QString& kDetailFormat();  // "%ld" stands for the number
  static const QString& kNoMoreRemindText();
  static const QString& kShowWaitText();

  explicit QvIMWaittingRoomAlertView(CallBack callBack);
  ~QvIMWaittingRoomAlertView() override;

  // On the share toolbar's window while the local user shares the screen,
  // otherwise on `window`.
  void showOnWindow(QWidget* window);
  void setCurrentCount(long count);
  // Once: stops the countdown and leaves the host view.
  void dismissSelf();
  void releaseTimer();

  void clickCloseAction();
  void showWaitAction();
  void noMoreRemaidAction();

  // The message for `count`, the first run of its digits in blue.
  static platform::ui::AttributedString detailString(long count);

  long currentCount() const { return currentCount_; }
  long count() const { return count_; }
  bool isCounting() const { return timer_ != nullptr; }
  bool isDismissed() const { return dismissed_; }
  platform::ui::TextField* detailText() const { return detailText_; }
  platform::ui::Button* closeButton() const { return closeBtn_; }
  platform::ui::Button* showWaitButton() const { return showWaitBtn_; }
  platform::ui::Button* noMoreRemindButton() const { return noMoreBtn_; }
  platform::ui::Box* separator() const { return separator_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupView();
  void updateDetailText();
  void countAction();
  void answer(long code);

  CallBack callBack_;
  long currentCount_ = 0;
  long count_ = 0;
  bool dismissed_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  platform::ui::TextField* detailText_ = nullptr;
  platform::ui::Button* closeBtn_ = nullptr;
  platform::ui::Button* showWaitBtn_ = nullptr;
  platform::ui::Button* noMoreBtn_ = nullptr;
  platform::ui::Box* separator_ = nullptr;
};
