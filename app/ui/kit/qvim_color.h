#pragma once

#include <QColor>
#include <QString>

// The client's named palette. Hex colours are opaque RGB; the others a grey
// level with an alpha.
class QvIMColor {
 public:
  static QColor _blackish();
  static QColor _1f1f1f();
  static QColor _1d1d1d();
  static QColor _28292a();
  static QColor _e3edfd();
  static QColor _f5f5f5();
  static QColor _efefef();
  static QColor _ff4754();
  static QColor _1e64ff();
  static QColor _3574ff();
  static QColor _ff7700();
  static QColor _ffc229();
  static QColor _32d74b();
  static QColor _white088();
  static QColor _black086();
  static QColor _black066();
  static QColor _black046();
  static QColor _black016();
  static QColor _black008();
  // Black at any opacity, for the one-off borders and separators.
  static QColor _blackAlpha(double alpha);

  // Hex digits "RRGGBB" or "RRGGBBAA" after every "0x" is removed; any length
  // other than 8 reads only the first six. Fewer than six digits or a pair
  // that is not hex read as 0 for that component.
  static QColor _qvColorFromString(const QString& text);
};
