/*
 * Builds a palette colour anew on each call, either by parsing hex digits or from a grey level and
 * an alpha. The named hex colours go through the same public parser as any other text, and it
 * reports no error: a pair it cannot read becomes 0.
 */
#include "app/ui/kit/qvim_color.h"

namespace {

constexpr int kHexBase = 16;
constexpr int kPairLength = 2;
constexpr int kWithAlphaLength = 8;
constexpr int kColorRedAt = 0;
constexpr int kColorGreenAt = 2;
constexpr int kColorBlueAt = 4;
constexpr int kColorAlphaAt = 6;
constexpr int kOpaque = 255;

int pairAt(const QString& digits, int at) {
  bool ok = false;
  // mid() past the end gives a shorter or empty string, and an empty one fails to parse, so short
  // input ends as 0.
  const int value = digits.mid(at, kPairLength).toInt(&ok, kHexBase);
  return ok ? value : 0;
}

// Three equal channels make a grey. Both arguments are fractions, so grey(1, 0.88) is white at 88
// % opacity.
QColor grey(double level, double alpha) { return QColor::fromRgbF(level, level, level, alpha); }

QColor hex(const char* digits) { return QvIMColor::_qvColorFromString(QString::fromLatin1(digits)); }

}  // namespace

QColor QvIMColor::_qvColorFromString(const QString& text) {
  QString digits = text;
  digits.remove(QStringLiteral("0x"), Qt::CaseSensitive);
  // "1e64ff80" gives red 30, green 100, blue 255 and alpha 128; "1e64ff" gives the same colour at
  // alpha 255.
  const int alpha = digits.size() == kWithAlphaLength ? pairAt(digits, kColorAlphaAt) : kOpaque;
  return QColor(pairAt(digits, kColorRedAt), pairAt(digits, kColorGreenAt), pairAt(digits, kColorBlueAt), alpha);
}

QColor QvIMColor::_blackish() { return hex("000000"); }
QColor QvIMColor::_1f1f1f() { return hex("1f1f1f"); }
QColor QvIMColor::_1d1d1d() { return hex("1d1d1d"); }
QColor QvIMColor::_28292a() { return hex("28292a"); }
QColor QvIMColor::_e3edfd() { return hex("e3edfd"); }
QColor QvIMColor::_f5f5f5() { return hex("f5f5f5"); }
QColor QvIMColor::_efefef() { return hex("efefef"); }
QColor QvIMColor::_ff4754() { return hex("ff4754"); }
QColor QvIMColor::_1e64ff() { return hex("1e64ff"); }
QColor QvIMColor::_3574ff() { return hex("3574ff"); }
QColor QvIMColor::_ff7700() { return hex("FF7700"); }
QColor QvIMColor::_ffc229() { return hex("FFC229"); }
QColor QvIMColor::_32d74b() { return hex("32d74b"); }
QColor QvIMColor::_white088() { return grey(1, 0.88); }
QColor QvIMColor::_black086() { return grey(0, 0.86); }
QColor QvIMColor::_black066() { return grey(0, 0.66); }
QColor QvIMColor::_black046() { return grey(0, 0.46); }
QColor QvIMColor::_black016() { return grey(0, 0.16); }
QColor QvIMColor::_black008() { return grey(0, 0.08); }
// The alpha is passed on unchecked, so it has to lie between 0 and 1.
QColor QvIMColor::_blackAlpha(double alpha) { return grey(0, alpha); }
