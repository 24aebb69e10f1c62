/*
 * Lays out and paints styled, read-only text. Measuring, line counting, the truncation check and
 * painting all go through layOut, so they agree on where lines break. A plain string is held as a
 * single run, rebuilt when the field's font or colour changes, while attributed runs keep their
 * own look. Layouts are not cached: each query builds one from the current text, mode and line
 * limit.
 */
#include "platform/ui/text_field.h"

#include "platform/ui/fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace platform::ui {
namespace {

// Line width used when the caller sets no limit.
constexpr double kUnlimited = 1e7;
constexpr double kTextFieldDefaultFontPixels = 13;

// The height is a running sum that also gives the next line's y. The start of the last line is a
// character offset, used to tell whether a line limit left text over.
struct Laid {
  int lines = 0;
  double height = 0;
  bool truncated = false;
  int lastLineStart = 0;
};

QTextOption::WrapMode wrapOf(LineBreakMode mode) {
  switch (mode) {
    case LineBreakMode::kTruncateTail:
      // Unbroken, so that the line's natural width can be compared with the width available.
      return QTextOption::NoWrap;
    case LineBreakMode::kCharWrapping:
      return QTextOption::WrapAnywhere;
    case LineBreakMode::kWordWrapping:
      return QTextOption::WrapAtWordBoundaryOrAnywhere;
  }
  return QTextOption::NoWrap;
}

// Sets up `layout` with the runs and lays out at most `maxLines` lines.
Laid layOut(QTextLayout& layout, const AttributedString& text, double width, LineBreakMode mode, int maxLines) {
  const QString string = text.string();
  layout.setText(string);
  if (!text.runs.empty()) layout.setFont(text.runs.front().font);
  QList<QTextLayout::FormatRange> formats;
  // Offset of the current run in the joined string: runs "ab" and "cde" give start 0, length 2 and
  // start 2, length 3.
  int at = 0;
  for (const auto& run : text.runs) {
    QTextLayout::FormatRange range;
    range.start = at;
    range.length = run.text.size();
    range.format.setFont(run.font);
    range.format.setForeground(run.color);
    formats.append(range);
    at += run.text.size();
  }
  layout.setFormats(formats);
  QTextOption option(text.alignment);
  option.setWrapMode(wrapOf(mode));
  layout.setTextOption(option);

  const double lineWidth = width > 0 ? width : kUnlimited;
  Laid laid;
  layout.beginLayout();
  for (;;) {
    if (maxLines > 0 && laid.lines == maxLines) {
      // With the limit reached, text is cut if the last line ends before the string does: a second
      // line starting at 12 with 12 characters ends at 24, so a string of 30 is truncated.
      laid.truncated = laid.lastLineStart + layout.lineAt(laid.lines - 1).textLength() < string.size();
      break;
    }
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLeadingIncluded(true);
    // The line is broken and measured here, so its height, length and natural width may be read
    // only afterwards. Leading has to be switched on before the height is read.
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, laid.height));
    laid.lastLineStart = line.textStart();
    laid.height += line.height();
    ++laid.lines;
    // This mode stops after one line whatever maxLines says, and is never truncated when the width
    // is unlimited.
    if (mode == LineBreakMode::kTruncateTail) {
      laid.truncated = width > 0 && line.naturalTextWidth() > width;
      break;
    }
  }
  layout.endLayout();
  // If no line came out, the first run's font still gives the text a height.
  if (laid.lines == 0 && !text.runs.empty()) laid.height = QFontMetricsF(text.runs.front().font).height();
  return laid;
}

}  // namespace

QString AttributedString::string() const {
  QString all;
  for (const auto& run : runs) all += run.text;
  return all;
}

TextField::TextField(QWidget* parent) : QWidget(parent), font_(systemFont(kTextFieldDefaultFontPixels)) {
  // Mouse events go past the label to the widgets beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextField::setStringValue(const QString& text) {
  attributed_ = false;
  // Only the runs are replaced, so the alignment set earlier stays.
  text_.runs = {{text, font_, color_}};
  update();
}

void TextField::setAttributedStringValue(const AttributedString& text) {
  const Qt::Alignment keep = text_.alignment;
  attributed_ = true;
  text_ = text;
  // Left is the default and counts as not set: a centred field stays centred when given
  // left-aligned text.
  if (text.alignment == Qt::AlignLeft) text_.alignment = keep;
  update();
}

void TextField::setFont(const QFont& font) {
  font_ = font;
  // Rebuilds the single run with the new font. Attributed text is left as it is, but the font is
  // remembered for the next plain string.
  if (!attributed_) setStringValue(stringValue());
  updateGeometry();
}

void TextField::setTextColor(const QColor& color) {
  color_ = color;
  if (!attributed_) setStringValue(stringValue());
}

void TextField::setAlignment(Qt::Alignment alignment) {
  text_.alignment = alignment;
  update();
}

void TextField::setLineBreakMode(LineBreakMode mode) {
  mode_ = mode;
  update();
}

void TextField::setMaximumNumberOfLines(int lines) {
  maxLines_ = lines;
  // The limit changes the size hint through fittingHeight, so the surrounding layout must hear of
  // it too.
  updateGeometry();
  update();
}

void TextField::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  update();
}

void TextField::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

AttributedString TextField::styled() const {
  // Guarantees at least one run, so that layOut has a font to measure with and paintEvent can read
  // the first run.
  if (!text_.runs.empty()) return text_;
  AttributedString empty(QString(), font_, color_, text_.alignment);
  return empty;
}

bool TextField::isTruncated() const {
  QTextLayout layout;
  // Depends on the current width, so the answer can change after a resize.
  return layOut(layout, styled(), width(), mode_, maxLines_).truncated;
}

double TextField::fittingHeight(double width) const { return textHeight(styled(), width, mode_, maxLines_); }

int TextField::lineCount(double width) const {
  QTextLayout layout;
  return layOut(layout, styled(), width, mode_, maxLines_).lines;
}

double TextField::textHeight(const AttributedString& text, double width, LineBreakMode mode, int maxLines) {
  QTextLayout layout;
  return layOut(layout, text, width, mode, maxLines).height;
}

double TextField::textWidth(const AttributedString& text) {
  QTextLayout layout;
  // Width 0 lifts the limit and the tail mode keeps the text on one line, whose natural width is
  // then the result.
  layOut(layout, text, 0, LineBreakMode::kTruncateTail, 1);
  return layout.lineCount() ? layout.lineAt(0).naturalTextWidth() : 0;
}

QSize TextField::sizeHint() const {
  const double w = textWidth(styled());
  // Rounded up so that a fraction is not cut off: 40.2 becomes 41. The height is taken at
  // unlimited width.
  return QSize(int(std::ceil(w)), int(std::ceil(fittingHeight(0))));
}

int TextField::heightForWidth(int width) const { return int(std::ceil(fittingHeight(width))); }

void TextField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (drawsBackground_) painter.fillRect(rect(), background_);
  const AttributedString text = styled();
  QTextLayout layout;
  const Laid laid = layOut(layout, text, width(), mode_, maxLines_);
  // The background is already painted, so a field without lines still shows it.
  if (laid.lines == 0) return;
  // One-line fields sit their line in the middle of the frame, so a frame
  // that is a little lower than the font's line still shows whole glyphs.
  const double top = laid.lines == 1 ? (height() - laid.height) / 2 : 0;
  for (int i = 0; i < laid.lines; ++i) {
    const QTextLine line = layout.lineAt(i);
    const bool last = i == laid.lines - 1;
    if (!(last && laid.truncated)) {
      // The line adds its own y from the layout to this origin. A single 18-pixel line in a
      // 16-pixel frame starts at -1, losing one pixel at each edge.
      line.draw(&painter, QPointF(0, top));
      continue;
    }
    // The cut line: the rest of the text in the first run's look, with "…".
    const auto& look = text.runs.front();
    // Taken from the line's start to the end of the whole text: a wrapped line holds only what
    // fits, and eliding needs the overflow to add its ellipsis.
    QString rest = text.string().mid(line.textStart());
    // A newline would make drawText start another line.
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter.setFont(look.font);
    painter.setPen(look.color);
    const QString elided = QFontMetricsF(look.font).elidedText(rest, Qt::ElideRight, width());
    // Only the horizontal part of the alignment is used; vertically the text is centred in the
    // line's own box.
    painter.drawText(QRectF(0, top + line.y(), width(), line.height()),
                     int((text.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), elided);
  }
}

}  // namespace platform::ui
