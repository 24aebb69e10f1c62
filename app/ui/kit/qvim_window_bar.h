#pragma once

#include "platform/ui/box.h"

#include <QString>

class NSLabel;

// The meeting window's title bar: a light strip with the title in its middle.
class QvIMWindowBar : public platform::ui::Box {
 public:
  static constexpr int kHeight = 28;
  static constexpr int kTitleWidth = 300;
  static constexpr double kTitleFontSize = 12;

  explicit QvIMWindowBar(const QRect& frame, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  NSLabel* titleLbl() const { return titleLbl_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutTitle();

  QString title_;
  NSLabel* titleLbl_ = nullptr;
};
