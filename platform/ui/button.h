#pragma once

#include "platform/ui/text_field.h"

#include <QAbstractButton>
#include <QPixmap>

#include <functional>

namespace platform::ui {

// A borderless push button: an attributed title (one line, centred) or an
// image, no bezel, no focus ring and no key equivalent, so it answers to the
// mouse only.
class Button : public QAbstractButton {
 public:
  explicit Button(QWidget* parent = nullptr);

  void setAttributedTitle(const AttributedString& title);
  const AttributedString& attributedTitle() const { return title_; }
  QString titleText() const { return title_.string(); }
  void setImage(const QPixmap& image);
  QPixmap image() const { return image_; }

  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // As if the user had clicked it.
  void performClick();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void fire();

  AttributedString title_;
  QPixmap image_;
  std::function<void()> action_;
};

}  // namespace platform::ui
