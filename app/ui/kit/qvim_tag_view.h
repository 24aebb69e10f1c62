#pragma once

#include "platform/ui/box.h"
#include "platform/ui/text_field.h"

#include <QColor>
#include <optional>

class NSLabel;

// A small bordered tag with one line of styled text in its middle.
class QvIMTagView : public platform::ui::Box {
 public:
  static constexpr int kLabelWidth = 88;
  static constexpr int kLabelHeight = 16;
  static constexpr double kBorderWidth = 1;
  static constexpr double kCornerRadius = 4;

  explicit QvIMTagView(const QRect& frame, QWidget* parent = nullptr);

  const platform::ui::AttributedString& tagstr() const { return tagstr_; }
  void setTagstr(const platform::ui::AttributedString& tagstr);
  // The palette's _ffc229 until set. The border took its colour when the tag
  // was built, so setting it later changes only this value.
  QColor borderColor();
  void setBorderColor(const QColor& color) { borderColor_ = color; }
  NSLabel* taglbl() const { return taglbl_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutLabel();

  platform::ui::AttributedString tagstr_;
  std::optional<QColor> borderColor_;
  NSLabel* taglbl_ = nullptr;
};
