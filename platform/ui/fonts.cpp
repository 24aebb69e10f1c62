/*
 * Builds fonts in the application's UI family and measures text with them.
 */
#include "platform/ui/fonts.h"

#include "platform/ui/application.h"

#include <QFontMetricsF>

namespace platform::ui {

QFont systemFont(double pixels, QFont::Weight weight) {
  // Looked up once, on the first call, and kept for the process.
  static const QString family = Application::uiFontFamily();
  QFont font;
  if (!family.isEmpty()) font.setFamily(family);
  // Whole pixels only: 12.6 becomes 13.
  font.setPixelSize(qRound(pixels));
  font.setWeight(weight);
  return font;
}

}  // namespace platform::ui

namespace platform::ui {

double textWidth(const QString& text, const QFont& font) { return QFontMetricsF(font).horizontalAdvance(text); }

}  // namespace platform::ui
