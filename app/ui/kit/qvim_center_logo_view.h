#pragma once

#include "platform/ui/box.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace platform::ui {
class TextField;
}

// An avatar: a short text centred in a clipped view. The owner gives it its
// size, background and corner radius.
class QvIMCenterLogoView : public platform::ui::Box {
 public:
  explicit QvIMCenterLogoView(QWidget* parent = nullptr);

  const QString& logoString() const { return logoString_; }
  // A text the toolbox counts as null is kept but not shown: the previous
  // text stays on screen.
  void setLogoString(const QString& logoString);
  const QColor& logoColor() const { return logoColor_; }
  void setLogoColor(const QColor& logoColor);
  const QFont& logoFont() const { return logoFont_; }
  void setLogoFont(const QFont& logoFont);
  // Made on first use.
  platform::ui::TextField* logoText();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sizeToFit();
  void centreText();

  QString logoString_;
  QColor logoColor_;
  QFont logoFont_;
  platform::ui::TextField* logoText_ = nullptr;
};
