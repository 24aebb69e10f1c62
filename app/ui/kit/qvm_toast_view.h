#pragma once

#include "platform/ui/box.h"

#include <QColor>
#include <QFont>
#include <QString>

class NSLabel;
namespace platform::ui {
class TextField;
}

// A plain dark toast at the top of a window that goes by itself after 3 s.
class QvMToastView : public platform::ui::Box {
 public:
  static constexpr double kBackgroundAlpha = 0.75;
  static constexpr double kFontSize = 14;
  static constexpr double kCornerRadius = 8;
  static constexpr double kMaxWidth = 300;
  static constexpr double kPadding = 8;
  static constexpr int kTop = 20;
  static constexpr double kLifetimeSeconds = 3.0;

  // The standard look: black at 0.75, white 14 px text, radius 8, padding 8.
  static QvMToastView* show(const QString& message, QWidget* window);

  QvMToastView(const QString& message, const QColor& backgroundColor, const QColor& textColor, const QFont& font,
               double cornerRadius, double maxWidth, double padding);

  // Into the window's content view, centred, 20 below its top; removes
  // itself after 3 s on the main queue.
  void showOnWindow(QWidget* window);

  QString message() const { return message_; }
  platform::ui::TextField* label() const { return label_; }

 private:
  void setupView();

  QString message_;
  QColor backgroundColor_;
  QColor textColor_;
  QFont font_;
  double cornerRadius_;
  double maxWidth_;
  double padding_;
  platform::ui::TextField* label_ = nullptr;
};
