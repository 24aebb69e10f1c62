/*
 * Lays slanted, outlined text over a view as a watermark that lets mouse events through. An
 * overlay is pinned to the view and filled with mark widgets, either one that stays centred or a
 * staggered grid covering the screen size; each mark wraps its own text and paints it turned about
 * its centre. Removal looks for overlays among a view's direct children, at once for a given view,
 * but through the main queue when it goes by window. The screen size can be replaced by a provider
 * shared by all overlays.
 */
#include "app/ui/video_layout/qv_meeting_watermark_view.h"

#include "app/core/qvim_format.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

#include <cmath>

namespace {

// Stays empty until one is set, which screenSize() tests before calling it.
QvMeetingWatermarkView::ScreenSizeProvider& screenSizeProvider() {
  static QvMeetingWatermarkView::ScreenSizeProvider provider;
  return provider;
}

// Wrapping and painting both take the font from here, so lines are measured as they are drawn.
QFont markFont() { return platform::ui::systemFont(QvMeetingWatermarkMarkView::kFontSize); }

// Whole user-perceived characters only, so an emoji with its skin tone or
// a joined sequence is never split.
QString cutName(const QString& name) {
  // The limit counts whole characters, not code units, and a name within it is returned untouched.
  const std::vector<std::string> characters = safeCharacters(name.toStdString());
  if (characters.size() <= size_t(QvMeetingWatermarkView::kMaxNameCharacters)) return name;
  std::string kept;
  for (int i = 0; i < QvMeetingWatermarkView::kMaxNameCharacters; ++i) kept += characters[size_t(i)];
  return QString::fromStdString(kept);
}

void removeOverlaysOf(QWidget* view) {
  if (!view) return;
  // The list is a snapshot, so overlays can be removed while looping. Both type and tag have to
  // match, and overlays deeper in the tree stay.
  for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    auto* overlay = dynamic_cast<QvMeetingWatermarkView*>(child);
    if (overlay && overlay->tag() == QvMeetingWatermarkView::tagForInstances()) platform::ui::removeFromSuperview(overlay);
  }
}

void dismissOnWindows(const std::function<bool(const QWidget*)>& matches) {
  // The overlays are still there when this returns. The predicate is copied into the block, since
  // the caller's may be gone when it runs.
  platform::dispatch::mainQueue()->async([matches] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isWindow() && matches(window)) removeOverlaysOf(platform::ui::contentView(window));
    }
  });
}

}  // namespace

// --- The mark ---

QvMeetingWatermarkMarkView::QvMeetingWatermarkMarkView(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

// Keeps the unturned frame for wrapping and painting, while the widget itself becomes a larger
// square. A 300 x 400 frame has a diagonal of 500, so the side is 504; a widget of the frame's own
// size would clip the turned corners.
void QvMeetingWatermarkMarkView::setFrame(const QRect& frame) {
  frame_ = frame;
  // Room for the frame turned any way about its centre.
  const int side = int(std::ceil(std::hypot(frame.width(), frame.height()))) + 4;
  setGeometry(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
}

QStringList QvMeetingWatermarkMarkView::lines() const {
  QString text = text_;
  // QTextLayout does not break at a newline, but it does at a line separator.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, markFont());
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList shown;
  layout.beginLayout();
  // Text beyond kMaxLines is dropped without an ellipsis.
  for (QTextLine line = layout.createLine(); line.isValid() && shown.size() < kMaxLines; line = layout.createLine()) {
    // The width has to be set before the line's range is read, as it decides where the line ends.
    line.setLineWidth(frame_.width());
    QString part = text.mid(line.textStart(), line.textLength());
    // The separator counts as part of the line it ends and would otherwise be drawn with it.
    part.remove(QChar::LineSeparator);
    shown << part;
  }
  layout.endLayout();
  // The layout yields one blank line even for empty text; clearing it lets paintEvent stop early.
  if (text.isEmpty()) shown.clear();
  return shown;
}

void QvMeetingWatermarkMarkView::paintEvent(QPaintEvent*) {
  const QStringList shown = lines();
  if (shown.isEmpty()) return;
  const QFont font = markFont();
  const QFontMetricsF metrics(font);
  QPainterPath path;
  // addText places text by its baseline, so the ascent is added to get the top of the first line
  // to kTextTop.
  double baseline = kTextTop + metrics.ascent();
  for (const QString& line : shown) {
    const double width = metrics.horizontalAdvance(line);
    path.addText(QPointF((frame_.width() - width) / 2, baseline), font, line);
    baseline += metrics.lineSpacing();
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Counter-clockwise on screen: the text rises to the right.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(-kAngle);
  // Path coordinates start at the frame's top left corner, so the origin moves back by half the
  // frame after the turn. In another order the text would swing away from the centre.
  painter.translate(-frame_.width() / 2.0, -frame_.height() / 2.0);
  painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, kOutlineAlpha), kFontSize * kOutlinePercent / 100));
  painter.setBrush(QColor::fromRgbF(1, 1, 1, kFillAlpha));
  painter.drawPath(path);
}

// --- The overlay ---

QvMeetingWatermarkView* QvMeetingWatermarkView::showWatermarkWithMsg(const QString& msg, const QString& submsg,
                                                                     unsigned style, QWidget* view) {
  auto* overlay = new QvMeetingWatermarkView(msg, submsg, style);
  // With a view, the view owns the overlay as its parent. Without one the overlay is filled but
  // neither shown nor owned, and deleting it is up to the caller.
  if (view) {
    overlay->setParent(view);
    platform::ui::pinToEdges(overlay, view);
    overlay->show();
    overlay->raise();
  }
  overlay->populateWatermark();
  return overlay;
}

// Just the main text is cut to the limit; the second text is kept whole.
QvMeetingWatermarkView::QvMeetingWatermarkView(const QString& msg, const QString& submsg, unsigned style)
    : style_(style), msg_(cutName(msg)), submsg_(submsg) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void QvMeetingWatermarkView::setScreenSizeProvider(ScreenSizeProvider provider) {
  screenSizeProvider() = std::move(provider);
}

QSizeF QvMeetingWatermarkView::screenSize() {
  if (screenSizeProvider()) return screenSizeProvider()();
  return platform::ui::mainScreenFrame().size();
}

void QvMeetingWatermarkView::populateWatermark() {
  // The two-argument arg() fills both places in one pass, so a name containing "%2" is not
  // replaced itself. An empty second text adds no line break.
  populateMarkMsg(submsg_.isEmpty() ? msg_ : QStringLiteral("%1\n%2").arg(msg_, submsg_));
}

QvMeetingWatermarkMarkView* QvMeetingWatermarkView::createWaterMarkView(const QString& text) {
  auto* mark = new QvMeetingWatermarkMarkView(text, this);
  mark->show();
  return mark;
}

void QvMeetingWatermarkView::populateMarkMsg(const QString& text) {
  const QSizeF screen = screenSize();
  if (style_ == 0) {
    QvMeetingWatermarkMarkView* mark = createWaterMarkView(text);
    QPointer<QvMeetingWatermarkMarkView> guard(mark);
    // The frame is worked out again from the overlay's current size whenever this runs. The guard
    // covers a mark deleted in the meantime.
    platform::ui::followSuperview(mark, this, [guard, this] {
      if (!guard) return;
      guard->setFrame(QRect((width() - kCentredWidth) / 2, (height() - kCentredHeight) / 2, kCentredWidth,
                            kCentredHeight));
    });
    return;
  }
  const double screenWidth = screen.width();
  const double screenHeight = screen.height();
  // The loop below places a mark before it tests y, so a screen this low has to be turned away
  // here.
  if (screenHeight <= kFirstY) return;
  int row = 1;
  int x = kFirstX;
  int y = kFirstY;
  do {
    // Added when placing and not to x, so the wrap test ignores it. Odd rows are moved sideways
    // against even ones, which staggers the grid.
    const int shift = row % 2 == 1 ? kOddRowShift : 0;
    createWaterMarkView(text)->setFrame(QRect(shift + x, y, kTileWidth, kTileHeight));
    const int next = x + kTileWidth + kColumnGap;
    // Checked after placing, so a row holds at least one mark on however narrow a screen, and each
    // wrap moves y on towards the end of the loop.
    if (next >= screenWidth) {
      y += kRowStep;
      x = kRowX;
      ++row;
    } else {
      x = next;
    }
  } while (y < screenHeight);
}

std::vector<QvMeetingWatermarkMarkView*> QvMeetingWatermarkView::marks() const {
  std::vector<QvMeetingWatermarkMarkView*> found;
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (auto* mark = dynamic_cast<QvMeetingWatermarkMarkView*>(child)) found.push_back(mark);
  }
  return found;
}

void QvMeetingWatermarkView::dismissWatermarkOnView(QWidget* view) { removeOverlaysOf(view); }

void QvMeetingWatermarkView::dismissWatermarkOnWindowNamed(const QString& name) {
  // A case-sensitive match on part of the title, so several windows can match, and an empty name
  // matches all of them.
  dismissOnWindows([name](const QWidget* window) { return window->windowTitle().contains(name); });
}

void QvMeetingWatermarkView::dismissWatermarkOnAllWindows() {
  dismissOnWindows([](const QWidget*) { return true; });
}
