/*
 * Turns one transcript entry into a painted row. setDataModel reads the entry once and derives
 * coloured text runs, highlight ranges, label texts and two stored numbers, the height of the
 * recognised text and the gap above the translation. setupLayout then places the child views from
 * those numbers, the measured labels and the cell's size; a resize repeats that step without going
 * back to the entry. The text field paints from its attributed string and a separate highlight
 * list, whose positions count from the start of the joined text, so the two have to be replaced
 * together.
 */
#include "app/ui/subtitles/qvim_subtitle_detail_cell.h"

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/subtitles/qvim_subtitle_data_model.h"
#include "platform/ui/fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace qvim_detail_cell {

// Line width for a field that has no width yet: the text is laid out on very long lines instead of
// breaking after each character.
constexpr double kUnlimitedWidth = 1e7;

// Word wrapping maps to the mode that may also break inside a word, so a word wider than the field
// continues on the next line instead of running past the edge.
QTextOption::WrapMode wrapOf(platform::ui::LineBreakMode mode) {
  switch (mode) {
    case platform::ui::LineBreakMode::kTruncateTail:
      return QTextOption::NoWrap;
    case platform::ui::LineBreakMode::kCharWrapping:
      return QTextOption::WrapAnywhere;
    case platform::ui::LineBreakMode::kWordWrapping:
      return QTextOption::WrapAtWordBoundaryOrAnywhere;
  }
  // Reached only for a value outside the enumerators; the switch has no default label.
  return QTextOption::NoWrap;
}

QColor labelColor() {
  QColor color(Qt::black);
  color.setAlphaF(QvIMSubtitleDetailCell::kLabelAlpha);
  return color;
}

NSLabel* makeLabel(QWidget* parent, double fontSize) {
  auto* label = new NSLabel(parent);
  label->setFont(platform::ui::systemFont(fontSize));
  label->setTextColor(labelColor());
  label->setDrawsBackground(false);
  return label;
}

QString qtText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace qvim_detail_cell

namespace detail_ns = qvim_detail_cell;

// ---------------------------------------------------------------- text field

QvIMSubtitleHighlightTextField::QvIMSubtitleHighlightTextField(QWidget* parent) : platform::ui::TextField(parent) {}

// Replaces the whole list and schedules a repaint. Ranges are not checked against the text here,
// so the caller passes ranges that fit it.
void QvIMSubtitleHighlightTextField::setHighlights(std::vector<Highlight> highlights) {
  highlights_ = std::move(highlights);
  update();
}

// Adds up run lengths until the run holding the position is found. With runs of 12 and 2
// characters, position 12 misses the first run, moves the offset to 12 and gets the second run's
// colour. A negative position or one past the end gives an invalid colour.
QColor QvIMSubtitleHighlightTextField::colorAt(int position) const {
  int at = 0;
  for (const auto& run : attributedStringValue().runs) {
    if (position >= at && position < at + run.text.size()) return run.color;
    at += static_cast<int>(run.text.size());
  }
  return {};
}

// Ranges are half open: location 5 with length 2 covers positions 5 and 6. If ranges overlap, the
// first in the list answers.
QColor QvIMSubtitleHighlightTextField::backgroundAt(int position) const {
  for (const auto& highlight : highlights_)
    if (position >= highlight.location && position < highlight.location + highlight.length) return highlight.color;
  return {};
}

void QvIMSubtitleHighlightTextField::paintEvent(QPaintEvent*) {
  // Laid out as the entry heights measure the text (lines at least as tall
  // as the font's, a line break in the text ends a line), with the
  // highlights as backgrounds of their characters.
  const auto& text = attributedStringValue();
  QString string = text.string();
  if (string.isEmpty()) return;
  // QTextLayout ends a line at a line separator but not at a plain newline. Each character is
  // swapped for exactly one other, so run and highlight positions stay valid, and the change is
  // made on a copy, not on the stored text.
  for (QChar& ch : string) {
    if (ch == u'\n' || ch == u'\r' || ch == QChar::ParagraphSeparator) ch = QChar::LineSeparator;
  }
  const QFont font = text.runs.empty() ? this->font() : text.runs.front().font;
  const QFontMetricsF metrics(font);
  // Smallest advance for every line, taken from the first run's font; a negative leading counts as
  // zero.
  const double fontLineHeight = metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0);
  QTextLayout layout(string, font);
  QList<QTextLayout::FormatRange> formats;
  int at = 0;
  for (const auto& run : text.runs) {
    QTextLayout::FormatRange range;
    range.start = at;
    range.length = static_cast<int>(run.text.size());
    range.format.setFont(run.font);
    range.format.setForeground(run.color);
    formats.append(range);
    at += range.length;
  }
  // These formats set nothing but a background, so the font and text colour still come from the
  // run covering the same characters.
  for (const auto& highlight : highlights_) {
    QTextLayout::FormatRange range;
    range.start = highlight.location;
    range.length = highlight.length;
    range.format.setBackground(highlight.color);
    formats.append(range);
  }
  layout.setFormats(formats);
  QTextOption option(text.alignment);
  option.setWrapMode(detail_ns::wrapOf(lineBreakMode()));
  layout.setTextOption(option);
  double height = 0;
  int lines = 0;
  layout.beginLayout();
  for (;;) {
    // A maximum of 0 means no limit.
    if (maximumNumberOfLines() > 0 && lines == maximumNumberOfLines()) break;
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width() > 0 ? width() : detail_ns::kUnlimitedWidth);
    line.setPosition(QPointF(0, height));
    // A line with taller glyphs, for example from a fallback font, pushes the next one further
    // down. With a font height of 17, a line of 15 advances by 17 and a line of 20 by 20.
    height += std::max(fontLineHeight, line.ascent() + line.descent() + std::max<qreal>(line.leading(), 0));
    ++lines;
    // A line separator would start a second line even without wrapping, so this mode stops after
    // one line whatever the line limit is.
    if (lineBreakMode() == platform::ui::LineBreakMode::kTruncateTail) break;
  }
  layout.endLayout();
  QPainter painter(this);
  layout.draw(&painter, QPointF());
}

// ---------------------------------------------------------------- cell

QvIMSubtitleDetailCell::QvIMSubtitleDetailCell(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(kIdentifier));
  setAttribute(Qt::WA_TranslucentBackground);
  setupView();
}

QvIMSubtitleDetailCell::~QvIMSubtitleDetailCell() = default;

// The order matters: setupLayout dereferences the children that setupUI creates.
void QvIMSubtitleDetailCell::setupView() {
  setupUI();
  setupLayout();
}

// The children get the cell as parent, so Qt deletes them with it and the member pointers own
// nothing.
void QvIMSubtitleDetailCell::setupUI() {
  // Only shows the avatar: clicks go to the row.
  logoBtn_ = new qvim_chrome::LayerButton(this);
  logoBtn_->setCornerRadius(kAvatarSize / 2.0);
  logoBtn_->setAttribute(Qt::WA_TransparentForMouseEvents);
  nameLab_ = detail_ns::makeLabel(this, kNameFontSize);
  timeLab_ = detail_ns::makeLabel(this, kTimeFontSize);
  originText_ = new QvIMSubtitleHighlightTextField(this);
  originText_->setDrawsBackground(false);
  originText_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  originText_->setMaximumNumberOfLines(0);
  translateText_ = new platform::ui::TextField(this);
  translateText_->setDrawsBackground(false);
  translateText_->setLineBreakMode(platform::ui::LineBreakMode::kCharWrapping);
  translateText_->setMaximumNumberOfLines(0);
}

// Works from the top down, each position building on the one before. Label widths are measured
// from their present text, so the texts, originHeight_ and translateGap_ must be up to date before
// this runs.
void QvIMSubtitleDetailCell::setupLayout() {
  logoBtn_->setGeometry(kInset, kAvatarTop, kAvatarSize, kAvatarSize);
  // The middle is 4 + 12 = 16, which puts the name's top at 16 - 8 = 8 and the time's top at 16 -
  // 6 = 10.
  const int avatarMiddle = kAvatarTop + kAvatarSize / 2;
  const int nameLeft = kInset + kAvatarSize + kGap;
  // Rounded up so a fractional width does not cut the last glyph. A name 30.2 wide gets 31, and
  // the time then starts at 48 + 31 + 8 = 87.
  const int nameWidth = std::min(
      kNameMaxWidth, static_cast<int>(std::ceil(platform::ui::TextField::textWidth(nameLab_->attributedStringValue()))));
  nameLab_->setGeometry(nameLeft, avatarMiddle - kNameHeight / 2, nameWidth, kNameHeight);
  const int timeLeft = nameLeft + nameWidth + kGap;
  const int timeWidth =
      static_cast<int>(std::ceil(platform::ui::TextField::textWidth(timeLab_->attributedStringValue())));
  timeLab_->setGeometry(timeLeft, avatarMiddle - kTimeHeight / 2, timeWidth, kTimeHeight);
  const int textWidth = std::max(0, width() - 2 * kInset);
  const int originTop = kAvatarTop + kAvatarSize + kTextTop;
  originText_->setGeometry(kInset, originTop, textWidth, originHeight_);
  const int translateTop = originTop + originHeight_ + translateGap_;
  // The translation takes what is left above the bottom margin. In a cell 100 high with 40 of
  // recognised text and a gap of 8 it starts at 80 and is 100 - 12 - 80 = 8 high; a cell too short
  // for it gives 0, not a negative height.
  translateText_->setGeometry(kInset, translateTop, textWidth, std::max(0, height() - kBottom - translateTop));
}

void QvIMSubtitleDetailCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setupLayout();
}

void QvIMSubtitleDetailCell::setDataModel(const std::shared_ptr<QvIMSubtitleDataModel>& model) {
  dataModel_ = model;
  if (!model) {
    // Nothing of an earlier entry stays on a cell without one.
    logoBtn_->setLayerBackground(Qt::transparent);
    logoBtn_->setAttributedTitle(platform::ui::AttributedString());
    nameLab_->setText(QString());
    timeLab_->setText(QString());
    originText_->setHighlights({});
    originText_->setAttributedStringValue(platform::ui::AttributedString());
    translateText_->setAttributedStringValue(platform::ui::AttributedString());
    // Cleared before the layout, which would otherwise place the fields by the previous entry's
    // numbers.
    originHeight_ = 0;
    translateGap_ = 0;
    setupLayout();
    return;
  }
  const auto& speaker = model->subtitleAttendee();
  const QString letters = speaker ? detail_ns::qtText(speaker->avatarLetter) : QString();
  const std::string colour = speaker ? speaker->avatarColorStr : QvIMSubtitleAttendeeModel::kUnknownColor;
  logoBtn_->setLayerBackground(WdSDKCommonTool::colorFromString(colour));
  logoBtn_->setAttributedTitle(platform::ui::AttributedString(
      letters, platform::ui::systemFont(kAvatarFontSize, QFont::Bold), Qt::white, Qt::AlignCenter));
  nameLab_->setText(speaker ? detail_ns::qtText(speaker->attendeeName) : QString());
  timeLab_->setText(detail_ns::qtText(returnHMSTimeString(model->startTime())));

  const QFont textFont = platform::ui::systemFont(QvIMSubtitleDataModel::kTextPointSize);
  const QString sure = detail_ns::qtText(model->sureString());
  const QString center = detail_ns::qtText(model->centerString());
  platform::ui::AttributedString origin;
  // The final text goes first, so it starts at position 0 and the hit locations need no shift.
  if (!sure.isEmpty()) origin.runs.push_back({sure, textFont, QvIMColor::_black086()});
  if (!center.isEmpty()) origin.runs.push_back({center, textFont, WdSDKCommonTool::colorFromString(kInProgressColor)});
  // An entry without text still gets one empty run, which keeps the font and colour on the field.
  if (origin.runs.empty()) origin.runs.push_back({QString(), textFont, QvIMColor::_black086()});
  std::vector<QvIMSubtitleHighlightTextField::Highlight> highlights;
  const auto& hits = model->searchArray();
  // Counted in QString's UTF-16 units like the highlights, not in the bytes of the std::string.
  const int sureLength = static_cast<int>(sure.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    // Only ranges inside the final text: the in-progress text never holds hits.
    const int64_t start = std::clamp<int64_t>(hits[i].location, 0, sureLength);
    // The end never falls before the start. With 12 final characters, a hit at 10 of length 5
    // becomes 10 to 12, and a hit at 20 collapses to 12 to 12 and is skipped.
    const int64_t end = std::clamp<int64_t>(hits[i].location + hits[i].length, start, sureLength);
    if (end == start) continue;
    // Compares the index in the full hit list, so skipped hits do not shift which one is current;
    // -1 matches none.
    const bool current = static_cast<int64_t>(i) == model->searchIndex();
    highlights.push_back({static_cast<int>(start), static_cast<int>(end - start),
                          WdSDKCommonTool::colorFromString(current ? kCurrentHitColor : kHitColor)});
  }
  originText_->setAttributedStringValue(origin);
  originText_->setHighlights(std::move(highlights));
  // The small subtraction absorbs rounding noise: 34.0000001 gives 34 instead of 35, while 34.2
  // still gives 35.
  originHeight_ = static_cast<int>(std::ceil(model->originHeight() - 1e-6));

  const std::string& translation = model->sureStringT();
  translateText_->setAttributedStringValue(
      platform::ui::AttributedString(detail_ns::qtText(translation), textFont, QvIMColor::_black086()));
  translateGap_ = WdSDKCommonTool::isNULL(translation) ? 0 : kTranslationGap;
  // Runs last because it needs the new texts and both numbers, and explicitly because a reused
  // cell whose size stays the same gets no resize event.
  setupLayout();
}
