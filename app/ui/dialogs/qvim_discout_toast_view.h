#pragma once

#include "platform/ui/box.h"

#include <QString>

namespace platform::ui {
class Button;
class TextField;
}  // namespace platform::ui

// The notice that the meeting nears its maximum duration: a white card at
// the top of the meeting with the time left, until its owner or the user
// closes it. Owners hold it with a QPointer: removal deletes it.
class QvIMDiscoutToastView : public platform::ui::Box {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 40;
  static constexpr int kTop = 88;
  static constexpr int kTextInset = 16;
  static constexpr int kCloseSize = 16;
  static constexpr int kCloseRightInset = 12;
  static constexpr double kFontSize = 14;
  static constexpr double kCornerRadius = 8;
  static constexpr double kShadowAlpha = 0.25;
  static constexpr double kShadowBlur = 8;
  static constexpr long kMinute = 60;
  static constexpr const char* kFormat = "本次会议将在%1后达到最大时长";

  static QvIMDiscoutToastView* showTipInfoWithTime(long time, QWidget* view);
  explicit QvIMDiscoutToastView(long time);

  // "10分钟" (whole minutes, rounded up) from a minute up, else "45秒".
  static QString timeText(long seconds);
  void dismissSelf();

  long time() const { return time_; }
  platform::ui::TextField* textLabel() const { return text_; }
  platform::ui::Button* closeButton() const { return close_; }

 private:
  void layoutSubviews();

  long time_;
  platform::ui::TextField* text_ = nullptr;
  platform::ui::Button* close_ = nullptr;
};
