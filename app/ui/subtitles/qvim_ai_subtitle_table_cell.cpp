/*
 * Draws one speaker's live subtitles: an avatar beside a main and a sub line, each a clipped
 * scroll view over a text view that grows with its text. setModel() rebuilds the child views from
 * the current settings and fills them; the refresh calls then replace a line's text and keep its
 * end in view. The stored language settings decide whether a line shows recognised or translated
 * text. When a text gets too tall, the cell asks the record to drop the first half, which shows at
 * the next refresh.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/ui/fonts.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QVariantAnimation>

#include <cmath>

namespace qvim_ai_subtitle_cell {

constexpr const char* kLogSetModel = "[mac-rtc][mac-mervo] 字幕cell 设置model ";

// Sizes are matched exactly, with no rounding to a neighbour: 20 gets the fallback height of 22,
// less than the 28 of size 18. The logo size is 0.375 of the line height throughout, so a new row
// should keep that ratio.
struct SubtitleSizeRow {
  int64_t fontSize;
  int lineHeight;
  double logoSize;
};
// Any other size, 14 included: 22 and 8.25.
constexpr SubtitleSizeRow kSubtitleSizes[] = {{18, 28, 10.5}, {24, 36, 13.5}, {32, 48, 18}, {40, 60, 22.5}};
constexpr int kOtherLineHeight = 22;
constexpr double kOtherLogoSize = 8.25;

int64_t currentFontSize() { return QvIMSubtitleManager::shared().getSubtitleFontSize(); }

// The font itself needs a real size; an unset preference draws at the default.
double drawnFontSize() {
  const int64_t size = currentFontSize();
  // A size up to 9 counts as unset; 10 is the first one drawn as stored.
  return size > 9 ? static_cast<double>(size) : QvIMAISubtitleTableCell::kDefaultFontSize;
}

// The preference is read at the moment of the call. A cell that already has its attributes keeps
// the old size until setModel() builds it again.
QvIMAISubtitleTextAttributes attributesWithAlpha(double alpha) {
  QvIMAISubtitleTextAttributes attributes;
  attributes.font = platform::ui::systemFont(drawnFontSize());
  attributes.color = QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
  // Looked up from the stored size, not the drawn one, so an unset size gets the fallback height
  // of 22.
  attributes.minimumLineHeight = QvIMAISubtitleTableCell::returnLineHeight();
  return attributes;
}

// With no language stored this is false, so translation counts as on.
bool translationOff() {
  const auto language = QvIMSubtitleManager::shared().getSubtitleTransportLanguage();
  return language && *language == QvIMSubtitleManager::kNoTranslation;
}

bool isSubtitleCell(QObject* child) {
  return dynamic_cast<QvIMAISubtitleSingleTableCell*>(child) != nullptr ||
         dynamic_cast<QvIMAISubtitleCoupleTableCell*>(child) != nullptr;
}

}  // namespace qvim_ai_subtitle_cell

namespace ai_cell_ns = qvim_ai_subtitle_cell;

// ---------------------------------------------------------------- text view

QvIMAISubtitleTextView::QvIMAISubtitleTextView(QWidget* parent)
    : QWidget(parent), document_(new QTextDocument(this)) {
  // The document's default margin would add to its height and break the comparison with whole line
  // heights that decides on scrolling and trimming.
  document_->setDocumentMargin(0);
  // Long words break too, as a text view's lines do.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document_->setDefaultTextOption(option);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
}

QvIMAISubtitleTextView::~QvIMAISubtitleTextView() = default;

void QvIMAISubtitleTextView::setTypingAttributes(const QvIMAISubtitleTextAttributes& attributes) {
  attributes_ = attributes;
  // Setting the same text again is what applies the new attributes to characters already there.
  setString(string());
}

// The order matters: setPlainText() replaces the content, so formats merged before it would be
// lost. The default font is set as well so that an empty document also measures with the right
// font.
void QvIMAISubtitleTextView::setString(const QString& text) {
  document_->setDefaultFont(attributes_.font);
  document_->setPlainText(text);
  QTextCursor cursor(document_);
  cursor.select(QTextCursor::Document);
  QTextBlockFormat block;
  // A minimum, not a fixed height, so glyphs taller than the line, such as those of a fallback
  // font, still get room.
  block.setLineHeight(attributes_.minimumLineHeight, QTextBlockFormat::MinimumHeight);
  cursor.mergeBlockFormat(block);
  QTextCharFormat characters;
  characters.setFont(attributes_.font);
  characters.setForeground(attributes_.color);
  cursor.mergeCharFormat(characters);
  // A new text leaves the width unchanged, so no resize event would bring the height up to date.
  relayout();
}

QString QvIMAISubtitleTextView::string() const { return document_->toPlainText(); }

// Rounded up because widget heights are whole pixels; cutting off the fraction could clip the last
// line.
double QvIMAISubtitleTextView::textHeight() const { return std::ceil(document_->size().height()); }

// The view is never shorter than its parent: a 28-pixel text in a 56-pixel parent gives 56. A text
// that fits therefore has the same height as the visible area, and "taller than visible" means
// real overflow.
void QvIMAISubtitleTextView::sizeToFit() {
  if (fitting_) return;
  // resize() can call resizeEvent() before it returns; the flag keeps that from starting another
  // layout inside this one.
  fitting_ = true;
  const double visible = parentWidget() ? parentWidget()->height() : 0;
  const int wanted = static_cast<int>(std::max(textHeight(), visible));
  if (wanted != height()) resize(width(), wanted);
  fitting_ = false;
}

void QvIMAISubtitleTextView::relayout() {
  // The width comes first, since wrapping at that width determines the height measured next.
  document_->setTextWidth(width());
  sizeToFit();
  update();
}

void QvIMAISubtitleTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  document_->drawContents(&painter, rect());
}

void QvIMAISubtitleTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Wrapping depends on the width alone, so a change of height needs no new layout.
  if (!fitting_ && document_->textWidth() != width()) relayout();
}

// ---------------------------------------------------------------- scroll view

QvIMAnimationScrollview::QvIMAnimationScrollview(QWidget* parent) : platform::ui::ScrollView(parent) {
  // The wheel is off so that the user cannot scroll away from the newest text.
  setScrollWheelEnabled(false);
}

QvIMAnimationScrollview::~QvIMAnimationScrollview() = default;

void QvIMAnimationScrollview::scrollToPoint(const QPointF& point, bool animated) {
  // Compared with the last requested offset, so a repeated request neither moves the view nor
  // restarts a running animation.
  if (point.y() == lastHeight_) return;
  currentHeight_ = point.y();
  if (animated) {
    if (!animation_) {
      // Made on the first animated call, reused afterwards and owned by this view as its parent.
      animation_ = new QVariantAnimation(this);
      QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Calls the base version by name; going through this class's own function would restart
        // the animation on each frame.
        platform::ui::ScrollView::scrollToPoint(QPointF(scrollOffset().x(), value.toDouble()));
      });
    }
    animation_->stop();
    animation_->setDuration(kScrollAnimationMs);
    // Starts from the previous target, not from the offset on screen.
    animation_->setStartValue(lastHeight_);
    animation_->setEndValue(point.y());
    animation_->start();
  } else {
    // A running animation would otherwise go on and overwrite the jump with its next frame.
    if (animation_) animation_->stop();
    platform::ui::ScrollView::scrollToPoint(point);
  }
  lastHeight_ = currentHeight_;
}

// ---------------------------------------------------------------- base cell

QvIMAISubtitleTableCell::QvIMAISubtitleTableCell(QWidget* parent) : platform::ui::Box(parent) {}

QvIMAISubtitleTableCell::~QvIMAISubtitleTableCell() = default;

int QvIMAISubtitleTableCell::lineHeightForFontSize(int64_t fontSize) {
  for (const auto& row : ai_cell_ns::kSubtitleSizes)
    if (row.fontSize == fontSize) return row.lineHeight;
  return ai_cell_ns::kOtherLineHeight;
}

double QvIMAISubtitleTableCell::logoSizeForFontSize(int64_t fontSize) {
  for (const auto& row : ai_cell_ns::kSubtitleSizes)
    if (row.fontSize == fontSize) return row.logoSize;
  return ai_cell_ns::kOtherLogoSize;
}

int QvIMAISubtitleTableCell::returnLineHeight() { return lineHeightForFontSize(ai_cell_ns::currentFontSize()); }

double QvIMAISubtitleTableCell::returnLogoSize() { return logoSizeForFontSize(ai_cell_ns::currentFontSize()); }

QvIMAISubtitleTextAttributes QvIMAISubtitleTableCell::returnSingleMainAttribute() {
  return ai_cell_ns::attributesWithAlpha(kMainTextAlpha);
}

QvIMAISubtitleTextAttributes QvIMAISubtitleTableCell::returnCoupleMainAttribute() {
  return ai_cell_ns::attributesWithAlpha(kMainTextAlpha);
}

QvIMAISubtitleTextAttributes QvIMAISubtitleTableCell::returnSubAttribute() {
  return ai_cell_ns::attributesWithAlpha(kSubTextAlpha);
}

bool QvIMAISubtitleTableCell::isSmallLanguage() { return QvIMAISubtitleModel::isSmallLanguage(); }

// Together with mainTextShowTranslate() this gives three modes. Translation off: both are false
// and the main line shows recognised text. Translation on: the main line shows the translation,
// and the recognised text is either on the sub line, when this is true, or hidden, when the other
// is. They are never true together.
bool QvIMAISubtitleTableCell::whetherShowSub() {
  return !ai_cell_ns::translationOff() && !QvIMSubtitleManager::shared().getSubtitleHideDoubleLanguage();
}

bool QvIMAISubtitleTableCell::mainTextShowTranslate() {
  return !ai_cell_ns::translationOff() && QvIMSubtitleManager::shared().getSubtitleHideDoubleLanguage();
}

// The pointers are cleared because logoView_ doubles as the sign that the views exist; layout and
// refresh calls return early while it is null.
void QvIMAISubtitleTableCell::removeSubviews() {
  delete logoView_;
  delete mainScroll_;
  delete subScroll_;
  logoView_ = nullptr;
  mainScroll_ = nullptr;
  mainTextView_ = nullptr;
  subScroll_ = nullptr;
  subTextView_ = nullptr;
}

void QvIMAISubtitleTableCell::buildSubviews() {
  // Read once per build, so the layout and the trimming limits stay consistent with each other
  // even if the preference changes later.
  lineHeight_ = returnLineHeight();
  // A rebuilt cell starts with a one-row main line, even if it had grown to two rows before.
  mainLineHeight_ = lineHeight_;

  logoView_ = new QvIMCenterLogoView(this);
  // The avatar is laid out as a square with sides of one line height, so half of that as radius
  // makes it a circle.
  logoView_->setCornerRadius(lineHeight_ / 2.0);
  logoView_->setClipsToBounds(true);
  logoView_->setLogoFont(platform::ui::systemFont(returnLogoSize(), QFont::Medium));
  logoView_->setLogoColor(Qt::white);

  // The pointers are taken by reference so that the helper fills the members themselves.
  const auto makeLine = [this](QvIMAnimationScrollview*& scroll, QvIMAISubtitleTextView*& text,
                               const QvIMAISubtitleTextAttributes& attributes) {
    scroll = new QvIMAnimationScrollview(this);
    text = new QvIMAISubtitleTextView();
    text->setTypingAttributes(attributes);
    scroll->setDocumentView(text);
  };
  makeLine(mainScroll_, mainTextView_, mainAttribute());
  makeLine(subScroll_, subTextView_, returnSubAttribute());
  // Children added to a parent that is already visible stay hidden until they are shown
  // explicitly.
  for (QWidget* view : {static_cast<QWidget*>(logoView_), static_cast<QWidget*>(mainScroll_),
                        static_cast<QWidget*>(subScroll_)})
    view->show();
  layoutContent();
}

void QvIMAISubtitleTableCell::layoutContent() {
  // A resize can arrive before the first setModel(), when there is nothing to place.
  if (!logoView_) return;
  const int line = lineHeight_;
  logoView_->setGeometry(kAvatarLeft, avatarTop(), line, line);
  const int left = kAvatarLeft + line + kLineLeftGap;
  // A very narrow cell would otherwise give a negative width.
  const int width = std::max(0, this->width() - left - kLineRightInset);
  const int mainHeight = static_cast<int>(mainLineHeight_);
  mainScroll_->setGeometry(left, kMainLineTop, width, mainHeight);
  // The sub line hangs directly below the main line, so it moves down when that grows: with
  // 28-pixel rows, from 28 to 56 below the main line's top.
  subScroll_->setGeometry(left, kMainLineTop + mainHeight, width, line);
  // Each text view is at least as tall as its visible area, so it has to be fitted again after
  // that area changes.
  mainTextView_->sizeToFit();
  subTextView_->sizeToFit();
}

void QvIMAISubtitleTableCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutContent();
}

// The views are rebuilt even for the same record, which is how a changed font size takes effect.
// The lines are filled without scrolling or trimming; that is left to the next refresh. A null
// record leaves an empty cell.
void QvIMAISubtitleTableCell::setModel(const std::shared_ptr<QvIMAISubtitleModel>& model) {
  if (logoView_) removeSubviews();
  buildSubviews();
  // Called before model_ is assigned, so an override still sees the previous record.
  didSetModel();
  model_ = model;
  showAvatar();
  if (!model_) return;
  if (whetherShowSub()) {
    subTextView_->setString(QString::fromStdString(model_->recognisedText()));
    mainTextView_->setString(QString::fromStdString(model_->translatedText()));
  } else if (mainTextShowTranslate()) {
    mainTextView_->setString(QString::fromStdString(model_->translatedText()));
  } else {
    mainTextView_->setString(QString::fromStdString(model_->recognisedText()));
  }
}

void QvIMAISubtitleTableCell::showAvatar() {
  if (!model_) return;
  // A reference into the record: the newest letter and colour are stored there, so they remain
  // available once the participant can no longer be looked up. The name is not updated.
  QvIMAISubtitleAttendee& attendee = model_->subtitleAttendee();
  if (const auto user = QvMeetingManager::shared().userForId(model_->aid())) {
    attendee.avatarLetter = user->avatarLetter();
    attendee.avatarColorStr = user->avatarColorStr();
  }
  logoView_->setFillColor(WdSDKCommonTool::colorFromString(attendee.avatarColorStr));
  logoView_->setLogoString(QString::fromStdString(attendee.avatarLetter));
}

// Changes only the letter on screen. The copy in the record catches up in showAvatar() at the next
// setModel().
void QvIMAISubtitleTableCell::refreshWhenNameChange() {
  if (!model_ || !logoView_) return;
  const auto user = QvMeetingManager::shared().userForId(model_->aid());
  // A null letter leaves the avatar as it is.
  logoView_->setLogoString(user ? QString::fromStdString(user->avatarLetter()) : QString());
}

// Returns true only if the text overflows its visible area. With 28-pixel rows, one row gives 28 >
// 28, false, and two rows give 56 > 28, true.
bool QvIMAISubtitleTableCell::setLineText(QvIMAnimationScrollview* scroll, QvIMAISubtitleTextView* text,
                                          const std::string& value) {
  text->setString(QString::fromStdString(value));
  // An empty text clears the line, and false tells the caller that there is nothing to scroll or
  // trim.
  if (value.empty()) return false;
  return documentHeight(text) > visibleHeight(scroll);
}

double QvIMAISubtitleTableCell::documentHeight(const QvIMAISubtitleTextView* text) { return text->height(); }

double QvIMAISubtitleTableCell::visibleHeight(const QvIMAnimationScrollview* scroll) { return scroll->height(); }

void QvIMAISubtitleTableCell::scrollToEnd(QvIMAnimationScrollview* scroll, const QvIMAISubtitleTextView* text) {
  // Puts the last row at the bottom edge: 84 pixels of text in a 56-pixel area scroll to 28.
  // Callers come here only after an overflow, so the offset is positive.
  scroll->scrollToPoint(QPointF(0, documentHeight(text) - visibleHeight(scroll)), false);
}

// ---------------------------------------------------------------- single cell

QvIMAISubtitleSingleTableCell::QvIMAISubtitleSingleTableCell(QWidget* parent) : QvIMAISubtitleTableCell(parent) {}

QvIMAISubtitleSingleTableCell::~QvIMAISubtitleSingleTableCell() = default;

void QvIMAISubtitleSingleTableCell::didSetModel() {
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(ai_cell_ns::kLogSetModel);
}

// The first overflow doubles the visible height, for example from 28 to 56, and returns true so
// that the caller stops there. Later overflows scroll instead and return false, which lets the
// caller check whether to trim. Only a rebuild brings the line back to one row.
bool QvIMAISubtitleSingleTableCell::growOrScrollMainLine() {
  if (visibleHeight(mainScroll_) == lineHeight_) {
    mainLineHeight_ = 2.0 * lineHeight_;
    layoutContent();
    return true;
  }
  scrollToEnd(mainScroll_, mainTextView_);
  return false;
}

void QvIMAISubtitleSingleTableCell::refreshWhenModelUpdate(const std::shared_ptr<QvIMAISubtitleModel>& model) {
  model_ = model;
  if (!model_ || !logoView_) return;
  if (whetherShowSub()) {
    if (!setLineText(subScroll_, subTextView_, model_->recognisedText())) return;
    scrollToEnd(subScroll_, subTextView_);
    // Trimming changes the record, not the text view, so the line keeps its present text until the
    // next refresh.
    if (documentHeight(subTextView_) > kSubLinesKept * lineHeight_) model_->needDealWithOriginText();
    return;
  }
  // In this mode the recognised text has no line at all, and the main line must keep the
  // translation.
  if (mainTextShowTranslate()) return;
  if (!setLineText(mainScroll_, mainTextView_, model_->recognisedText())) return;
  if (growOrScrollMainLine()) return;
  if (documentHeight(mainTextView_) > kMainLinesKept * lineHeight_) model_->needDealWithOriginText();
}

// No mode is checked: wherever a translation is shown, it is on the main line.
void QvIMAISubtitleSingleTableCell::refreshTranslateTextWithModel(
    const std::shared_ptr<QvIMAISubtitleModel>& model) {
  model_ = model;
  if (!model_ || !logoView_) return;
  if (!setLineText(mainScroll_, mainTextView_, model_->translatedText())) return;
  if (growOrScrollMainLine()) return;
  if (documentHeight(mainTextView_) > kMainLinesKept * lineHeight_) model_->needDealWithTranslateText();
}

// ---------------------------------------------------------------- couple cell

QvIMAISubtitleCoupleTableCell::QvIMAISubtitleCoupleTableCell(QWidget* parent) : QvIMAISubtitleTableCell(parent) {}

QvIMAISubtitleCoupleTableCell::~QvIMAISubtitleCoupleTableCell() = default;

int QvIMAISubtitleCoupleTableCell::avatarTop() const { return isSmallLanguage() ? kAvatarTopSpaced : kAvatarTop; }

// The line that shows recognised text is chosen first, so both modes share the same steps. The
// main line does not grow here, unlike in the single cell; an overflow scrolls at once.
void QvIMAISubtitleCoupleTableCell::refreshWhenModelUpdate(const std::shared_ptr<QvIMAISubtitleModel>& model) {
  model_ = model;
  if (!model_ || !logoView_) return;
  QvIMAnimationScrollview* scroll = nullptr;
  QvIMAISubtitleTextView* text = nullptr;
  if (whetherShowSub()) {
    scroll = subScroll_;
    text = subTextView_;
  } else if (!mainTextShowTranslate()) {
    scroll = mainScroll_;
    text = mainTextView_;
  } else {
    return;
  }
  if (!setLineText(scroll, text, model_->recognisedText())) return;
  scrollToEnd(scroll, text);
  // The limit is a multiple of the visible height, which in this cell stays at one row.
  if (documentHeight(text) > kLinesKept * visibleHeight(scroll)) model_->needDealWithOriginText();
}

void QvIMAISubtitleCoupleTableCell::refreshTranslateTextWithModel(
    const std::shared_ptr<QvIMAISubtitleModel>& model) {
  model_ = model;
  if (!model_ || !logoView_) return;
  if (!setLineText(mainScroll_, mainTextView_, model_->translatedText())) return;
  scrollToEnd(mainScroll_, mainTextView_);
  if (documentHeight(mainTextView_) > kLinesKept * visibleHeight(mainScroll_)) model_->needDealWithTranslateText();
}

// ---------------------------------------------------------------- row view

QvIMAISubtitleRowView::QvIMAISubtitleRowView(QWidget* parent) : QWidget(parent) {}

QvIMAISubtitleRowView::~QvIMAISubtitleRowView() = default;

void QvIMAISubtitleRowView::layout() {
  for (QObject* child : children()) {
    // Other children keep their own geometry.
    if (!ai_cell_ns::isSubtitleCell(child)) continue;
    auto* cell = static_cast<QWidget*>(child);
    // Only the left edge and width follow the row; whoever places the cells vertically keeps
    // control of position and height.
    cell->setGeometry(0, cell->y(), width(), cell->height());
  }
}

void QvIMAISubtitleRowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout();
}

bool QvIMAISubtitleRowView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // ChildPolished is used because a child is fully constructed by then. While its base constructor
  // is still running, the dynamic_cast to a cell type would not recognise it.
  if (event->type() == QEvent::ChildPolished || event->type() == QEvent::LayoutRequest ||
      event->type() == QEvent::Show)
    layout();
  return handled;
}
