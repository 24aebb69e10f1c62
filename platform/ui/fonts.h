#pragma once

#include <QFont>

namespace platform::ui {

// "System N" fonts: the UI family (CJK-capable) at N pixels, one AppKit point
// being one logical pixel.
QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal);

}  // namespace platform::ui
