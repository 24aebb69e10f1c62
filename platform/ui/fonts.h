#pragma once

#include <QFont>
#include <QString>

namespace platform::ui {

// "System N" fonts: the UI family (CJK-capable) at N pixels, one AppKit point
// being one logical pixel.
QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal);

// The width one line of `text` takes in `font` (its advance, in points);
// line breaks count as ordinary characters.
double textWidth(const QString& text, const QFont& font);

}  // namespace platform::ui
