/*
 * Turns millisecond stamps into local date texts, and splits, tests and escapes UTF-8 texts. The
 * four time functions share one routine and differ only in their pattern. The character tests
 * first decode the text into whole code points, so a character beyond the 16-bit range counts as
 * one; initials work on grapheme clusters and escaping on single bytes. Emoji detection builds on
 * the filter: a text that filtering shortens counts as holding emoji.
 */
#include "app/core/qvim_format.h"

#include "app/core/wdsdk_safe_value.h"

#include <QDateTime>
#include <QDebug>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kMeetingInfoPattern = "yyyyMMdd-HHmm";
constexpr const char* kFormatPattern = "yyyy-MM-dd HH:mm";
constexpr const char* kHMSPattern = "HH:mm:ss";
constexpr const char* kHMPattern = "HH:mm";

// Beyond this the stamp is no date at all (about 285,000 years); it formats as "".
constexpr double kMaxMillis = 9.0e18;

constexpr std::string_view kBlank = " ";
constexpr size_t kMinCharactersForInitials = 2;

constexpr std::string_view kUrlEscaped = " ?!@#$^&%*+,:;='\"`<>()[]{}/\\|";
constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr char32_t kRoundNumFirst = 0x278B;
constexpr char32_t kRoundNumLast = 0x2792;

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kIdeographs[] = {
    {0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0xF900, 0xFAFF}, {0x20000, 0x2EBEF}, {0x2F800, 0x2FA1F},
};
constexpr Range kPrintableAscii = {0x20, 0x7E};
constexpr Range kCjkSymbols = {0x3000, 0x303F};

bool inRange(char32_t c, Range range) { return c >= range.first && c <= range.last; }

bool isIdeograph(char32_t c) {
  return std::any_of(std::begin(kIdeographs), std::end(kIdeographs), [c](Range r) { return inRange(c, r); });
}

// Anything not listed is dropped, emoji or not: a tab lies below the printable ASCII range, and an
// accented Latin letter lies above it.
bool isKept(char32_t c) {
  return isIdeograph(c) || inRange(c, kPrintableAscii) || inRange(c, kCjkSymbols) || c == U'\r' || c == U'\n';
}

// Passes the length along, because a string_view need not end in a null byte.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string toUtf8(const QString& text) { return text.toStdString(); }

std::string timeString(std::string_view millis, const char* pattern) {
  // Rounds down, also before 1970: -0.5 becomes -1 and falls in the previous second, where a plain
  // cast would give 0.
  const double ms = std::floor(wdsdk_doubleValue(millis));
  std::string result;
  // NaN and infinity fail the first test. The bound lies below the largest qint64, about 9.22e18,
  // so the cast that follows stays in range.
  if (std::isfinite(ms) && std::fabs(ms) < kMaxMillis) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::LocalTime);
    result = toUtf8(time.toString(QString::fromLatin1(pattern)));
  }
  qInfo().noquote() << QString::fromStdString(result);
  return result;
}

}  // namespace

std::string returnMeetingInfoTimeString(std::string_view millis) { return timeString(millis, kMeetingInfoPattern); }
std::string returnFormatTimeString(std::string_view millis) { return timeString(millis, kFormatPattern); }
std::string returnHMSTimeString(std::string_view millis) { return timeString(millis, kHMSPattern); }
std::string returnHMTimeString(std::string_view millis) { return timeString(millis, kHMPattern); }

std::vector<std::string> safeCharacters(std::string_view text) {
  const QString string = fromUtf8(text);
  std::vector<std::string> characters;
  // Boundaries are positions in `string`; each piece runs from the last boundary to the next until
  // the finder answers -1. CR followed by LF is one cluster and stays together.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    if (end > start) characters.push_back(toUtf8(string.mid(start, end - start)));
    start = end;
  }
  return characters;
}

std::string returnShortNameWithSpace(std::string_view text) {
  const std::vector<std::string> characters = safeCharacters(text);
  // Also covers the empty text, for which front() below would have no element to return.
  if (characters.size() < kMinCharactersForInitials) return std::string(text);
  std::string initials = characters.front();
  const auto blank = std::find(characters.begin(), characters.end(), kBlank);
  if (blank != characters.end()) {
    // Starts at the first blank and passes over a run of them: "Ada  Byron" gives "AB". In "Ada "
    // nothing follows the blank, so the result is "A".
    const auto next = std::find_if(blank, characters.end(), [](const std::string& c) { return c != kBlank; });
    if (next != characters.end()) initials += *next;
  }
  return initials;
}

bool validateContainsChinese(std::string_view text) {
  const QList<uint> codePoints = fromUtf8(text).toUcs4();
  return std::any_of(codePoints.begin(), codePoints.end(), [](uint c) { return isIdeograph(c); });
}

std::string percentEscapeCharacters(std::string_view text, std::string_view escaped) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    // Looks at each input byte once, so the "%" of an added escape is not escaped again: "100%"
    // becomes "100%25".
    if (escaped.find(c) == std::string_view::npos) {
      encoded.push_back(c);
      continue;
    }
    // A plain char may be signed, and a negative value would index outside the digit table. For
    // "&", 0x26, the two halves give "2" and "6".
    const auto byte = static_cast<unsigned char>(c);
    encoded.push_back('%');
    encoded.push_back(kHexDigits[byte >> 4]);
    encoded.push_back(kHexDigits[byte & 0x0F]);
  }
  return encoded;
}

std::string wdsdk_URLEncodedString(std::string_view text) { return percentEscapeCharacters(text, kUrlEscaped); }

std::string QvIMFormat::filterEmoji(std::string_view text) {
  const QList<uint> codePoints = fromUtf8(text).toUcs4();
  std::u32string kept;
  kept.reserve(static_cast<size_t>(codePoints.size()));
  for (uint c : codePoints) {
    if (isKept(c)) kept.push_back(c);
  }
  return toUtf8(QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size())));
}

bool QvIMFormat::checkExistEmoji(std::string_view text) {
  // Compares byte lengths. A single placeholder is filtered down to nothing and would count as
  // emoji without the second test; "a" followed by one still does.
  return filterEmoji(text).size() < text.size() && !isRoundNum(text);
}

bool QvIMFormat::isRoundNum(std::string_view text) {
  const QList<uint> codePoints = fromUtf8(text).toUcs4();
  // The size test comes first because front() must not be called on an empty list.
  return codePoints.size() == 1 && codePoints.front() >= kRoundNumFirst && codePoints.front() <= kRoundNumLast;
}
