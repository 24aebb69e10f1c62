/*
 * Draws the rows of a chat list: other people's messages at the left, own messages at the right, a
 * centred time line and a divider that marks new messages. A message cell receives a model through
 * setModel, which copies its strings into child widgets, runs fillMessage for the text and its
 * height, and finishes with layoutContent. Text width is measured again at each layout, whereas
 * textHeight_ keeps the value last derived from the model's cell height. A row view stretches its
 * message cells to its own width; the resulting resize event makes a cell lay itself out again.
 */
#include "app/ui/chat/qvim_right_chat_cells.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kNameFontSize = 12;
constexpr double kAvatarRadius = 16;
constexpr double kBubbleRadius = 4;
const char* const kPrivateMarkColor = "FF7700";
const char* const kOwnBubbleColor = "CEE7FD";
constexpr double kMarkerLineAlpha = 0.12;

QFont nameFont() { return platform::ui::systemFont(kNameFontSize); }

// Only six or eight hex digits make a colour; anything else falls back to the
// palette's blue rather than to whatever the digits happen to read as.
QColor avatarColor(const std::string& text) {
  std::string hex;
  // Builds a copy without the 0x marks, used just for checking: "0x1E64FF" leaves "1E64FF", six
  // hex digits, and passes. A "#" or an upper-case "0X" stays in the copy, fails the digit test
  // and leads to the fallback colour.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "0x") == 0) {
      ++i;
      continue;
    }
    hex.push_back(text[i]);
  }
  // The unsigned char parameter matters: a byte above 127 could otherwise reach isxdigit as a
  // negative value, which is undefined. An empty string passes this test, because all_of is true
  // for an empty range, and is turned away by the size check below.
  const bool digits = std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!digits || (hex.size() != 6 && hex.size() != 8)) return QvIMColor::_1e64ff();
  // Converts the original text, prefix included; the stripped copy served the check alone.
  return WdSDKCommonTool::colorFromString(text);
}

// Rounds up, so a text 41.2 wide gets 42 whole pixels instead of losing the edge of its last
// glyph.
int labelWidth(const platform::ui::AttributedString& text) {
  return static_cast<int>(std::ceil(platform::ui::TextField::textWidth(text)));
}

NSLabel* makeLabel(QWidget* parent, const QColor& color) {
  auto* label = new NSLabel(parent);
  label->setFont(nameFont());
  label->setTextColor(color);
  label->setDrawsBackground(false);
  return label;
}

}  // namespace

// ------------------------------------------------------------ message text

QvIMChatMessageTextView::QvIMChatMessageTextView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setAcceptRichText(false);
  setFrameStyle(QFrame::NoFrame);
  // With both scroll bars off, nothing shows that text overflows, so the height given to this view
  // has to fit all its lines.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  // Breaks at word boundaries where possible and inside a word otherwise, so a long unbroken
  // string such as a URL can't stick out of the bubble.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  // fittingWidth and linesHeight take the document's size as the text's size, which holds only
  // with a zero margin.
  document()->setDocumentMargin(0);
  document()->setDefaultFont(platform::ui::systemFont(QvIMRightChatModel::kTextPointSize));
}

void QvIMChatMessageTextView::setMessage(const QString& text) {
  // The text has to go in before the formats: they are merged over a selection of the whole
  // document, so they reach just the text present at that moment.
  setPlainText(text);
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat block;
  block.setLineHeight(QvIMRightChatModel::kTextLineSpacing, QTextBlockFormat::LineDistanceHeight);
  cursor.mergeBlockFormat(block);
  QTextCharFormat chars;
  chars.setForeground(QvIMColor::_black086());
  chars.setFont(platform::ui::systemFont(QvIMRightChatModel::kTextPointSize));
  cursor.mergeCharFormat(chars);
  // Starts a new text at its first line, even if the previous one had been scrolled.
  verticalScrollBar()->setValue(0);
}

int QvIMChatMessageTextView::fittingWidth(int maxWidth) {
  if (maxWidth <= 0) return 0;
  // As wide as the longest paragraph unwrapped, up to the limit: a text that
  // wraps takes the whole width.
  // Measured on a detached copy: the view's own document stays laid out at
  // the view's width, so asking it would keep a narrow bubble narrow.
  const std::unique_ptr<QTextDocument> measure(document()->clone());
  // A width of -1 turns wrapping off, so only explicit line breaks end a line. A natural width of
  // 212.3 then becomes 213; with a limit of 180 the result is 180, and with a limit of 300 it
  // stays 213.
  measure->setTextWidth(-1);
  const int natural = static_cast<int>(std::ceil(measure->idealWidth()));
  return std::min(natural, maxWidth);
}

double QvIMChatMessageTextView::linesHeight() {
  // The view has no frame or scroll bars: its width is the text's.
  QTextDocument* doc = document();
  // This lays out the view's own document, so the result is valid for the current width only; set
  // the geometry first.
  doc->setTextWidth(width());
  const double height = doc->documentLayout()->documentSize().height();
  // The line distance is added to the last line too, so one is taken off: three lines of height h
  // and spacing s measure 3h + 3s and return 3h + 2s. An empty document still lays out one blank
  // line, hence the explicit 0.
  return doc->isEmpty() ? 0 : height - QvIMRightChatModel::kTextLineSpacing;
}

// ------------------------------------------------------------ avatar

QvIMChatAvatarButton::QvIMChatAvatarButton(QWidget* parent) : platform::ui::Button(parent) {}

void QvIMChatAvatarButton::setBadgeColor(const QColor& color) {
  badgeColor_ = color;
  update();
}

void QvIMChatAvatarButton::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before the base class paints. Two painters may not be
    // active on one widget at once, and this order also puts the title on top of the badge.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addRoundedRect(rect(), kAvatarRadius, kAvatarRadius);
    painter.fillPath(circle, badgeColor_);
  }
  platform::ui::Button::paintEvent(event);
}

// ------------------------------------------------------------ shared base

QvIMChatMessageCellBase::QvIMChatMessageCellBase(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

// Created on first use as a child of the cell, like the other accessors here. Sibling widgets
// stack in creation order, so the first call also fixes what lies in front of what.
NSLabel* QvIMChatMessageCellBase::userNameLabel() {
  if (!userNameLabel_) userNameLabel_ = makeLabel(this, QvIMColor::_black046());
  return userNameLabel_;
}

NSLabel* QvIMChatMessageCellBase::privateChatLabel() {
  if (!privateChatLabel_) {
    privateChatLabel_ = makeLabel(this, WdSDKCommonTool::colorFromString(kPrivateMarkColor));
    privateChatLabel_->setText(QString::fromUtf8(kPrivateMark));
  }
  return privateChatLabel_;
}

platform::ui::Box* QvIMChatMessageCellBase::msgContentView() {
  if (!msgContentView_) {
    msgContentView_ = new platform::ui::Box(this);
    msgContentView_->setCornerRadius(kBubbleRadius);
    msgContentView_->setClipsToBounds(true);
  }
  return msgContentView_;
}

QvIMChatMessageTextView* QvIMChatMessageCellBase::msgLabel() {
  if (!msgLabel_) msgLabel_ = new QvIMChatMessageTextView(this);
  return msgLabel_;
}

QString QvIMChatMessageCellBase::cutName(const std::string& name) {
  const QString whole = QString::fromStdString(name);
  // QString counts UTF-16 units, the same unit passed to the cutting helper, so both agree on what
  // is too long. A name exactly at the limit stays whole, and the dots are added after the cut
  // rather than counted in it.
  if (whole.size() <= kNameCutLength) return whole;
  return QString::fromStdString(
             WdSDKCommonTool::cutName(name, kNameCutLength, WdSDKCommonTool::NameUnit::kUtf16Units)) +
         QStringLiteral("...");
}

void QvIMChatMessageCellBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

// Needs a non-null model_, which both setModel methods check first, and must run before
// layoutContent, because placeText reads the height stored here.
void QvIMChatMessageCellBase::fillMessage() {
  msgLabel()->setMessage(QString::fromStdString(model_->msg()));
  const double measured = model_->cellHeight() - QvIMRightChatModel::kMessageRowChrome;
  // The text field's height in whole points, never cutting the last line.
  textHeight_ = static_cast<int>(std::ceil(measured - 1e-6));
}

void QvIMChatMessageCellBase::placeText(int left, int width) {
  msgLabel()->setGeometry(left, kTextTop, std::max(width, 0), textHeight_);
  // The bubble is a sibling of the text, not its parent, so both use the cell's coordinates. It is
  // the text's rectangle grown by kBubbleMargin on all four sides.
  msgContentView()->setGeometry(msgLabel()->geometry().adjusted(-kBubbleMargin, -kBubbleMargin, kBubbleMargin,
                                                                kBubbleMargin));
}

// ------------------------------------------------------------ others' message

QvIMRightChatLeftCell::QvIMRightChatLeftCell(QWidget* parent) : QvIMChatMessageCellBase(parent) { setupView(); }

QvIMChatAvatarButton* QvIMRightChatLeftCell::userSureNameLabel() {
  if (!userSureNameLabel_) userSureNameLabel_ = new QvIMChatAvatarButton(this);
  return userSureNameLabel_;
}

// The first calls of the accessors create the widgets, so reordering these lines changes the
// stacking; a bubble created after the text would cover it.
void QvIMRightChatLeftCell::setupView() {
  // Back to front: avatar, name, private mark, bubble, text.
  userSureNameLabel();
  userNameLabel();
  privateChatLabel()->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  msgContentView()->setFillColor(Qt::white);
  msgLabel();
  layoutContent();
}

void QvIMRightChatLeftCell::setModel(const std::shared_ptr<QvIMRightChatModel>& model) {
  model_ = model;
  // A null model is stored, but the widgets keep what they last showed.
  if (!model_) return;
  userSureNameLabel()->setBadgeColor(avatarColor(model_->avatarColorStr()));
  userSureNameLabel()->setAttributedTitle(platform::ui::AttributedString(
      QString::fromStdString(model_->avatarLetter()), nameFont(), Qt::white, Qt::AlignCenter));
  userNameLabel()->setText(cutName(model_->fromAccountName()));
  fillMessage();
  // Set in both directions, so a cell given a public message after a private one loses the mark.
  privateChatLabel()->setVisible(model_->isPrivateMessage());
  layoutContent();
}

// Works from left to right: the measured name width decides where the private mark starts. That is
// why setModel fills the labels before calling this.
void QvIMRightChatLeftCell::layoutContent() {
  userSureNameLabel()->setGeometry(kAvatarLeft, kNameTop, kAvatarSize, kAvatarSize);
  const int nameLeft = kAvatarLeft + kAvatarSize + kNameGap;
  const int nameWidth = labelWidth(userNameLabel()->attributedStringValue());
  userNameLabel()->setGeometry(nameLeft, kNameTop, nameWidth, kNameHeight);
  privateChatLabel()->setGeometry(nameLeft + nameWidth + kMarkGap, kNameTop,
                                  labelWidth(privateChatLabel()->attributedStringValue()), kNameHeight);
  // May be negative while the cell is still narrow; fittingWidth then returns 0.
  const int maxWidth = width() - kTextLeft - kTextRightInset;
  placeText(kTextLeft, msgLabel()->fittingWidth(maxWidth));
}

// ------------------------------------------------------------ own message

QvIMRightChatRightCell::QvIMRightChatRightCell(QWidget* parent) : QvIMChatMessageCellBase(parent) { setupView(); }

void QvIMRightChatRightCell::setupView() {
  // Back to front: private mark, name, bubble, text.
  privateChatLabel();
  userNameLabel();
  msgContentView()->setFillColor(WdSDKCommonTool::colorFromString(kOwnBubbleColor));
  msgLabel();
  layoutContent();
}

void QvIMRightChatRightCell::setModel(const std::shared_ptr<QvIMRightChatModel>& model) {
  model_ = model;
  if (!model_) return;
  platform::ui::AttributedString name;
  if (!model_->isPrivateMessage()) {
    name = platform::ui::AttributedString(cutName(model_->fromAccountName()), nameFont(), QvIMColor::_black046());
    privateChatLabel()->hide();
  } else {
    // The template is filled first and then split by position: the first kSendToPrefixLength
    // characters get the lighter colour and the remainder, with the name, the darker one. Changing
    // the wording before the name means changing that length as well.
    const QString line = QString::fromUtf8(kSendToFormat).arg(cutName(model_->targetAccountName()));
    name.runs.push_back({line.left(kSendToPrefixLength), nameFont(), QvIMColor::_black046()});
    name.runs.push_back({line.mid(kSendToPrefixLength), nameFont(), QvIMColor::_black086()});
    privateChatLabel()->show();
  }
  // The name and the mark's visibility must both be settled before layoutContent, which measures
  // the one and tests the other.
  userNameLabel()->setAttributedStringValue(name);
  fillMessage();
  layoutContent();
}

void QvIMRightChatRightCell::layoutContent() {
  // A hidden mark takes no width, so a public name ends 20 from the edge.
  const int markWidth =
      privateChatLabel()->isHidden() ? 0 : labelWidth(privateChatLabel()->attributedStringValue());
  // Works from right to left. If markRight is 280 and the mark is 40 wide, the mark starts at 240
  // and the name ends kMarkGap before that. The test above uses isHidden because isVisible would
  // also be false for a shown mark whose cell isn't on screen yet.
  const int markRight = width() - kMarkRightInset;
  privateChatLabel()->setGeometry(markRight - markWidth, kNameTop, markWidth, kNameHeight);
  const int nameWidth = labelWidth(userNameLabel()->attributedStringValue());
  const int nameRight = markRight - markWidth - kMarkGap;
  userNameLabel()->setGeometry(nameRight - nameWidth, kNameTop, nameWidth, kNameHeight);
  const int textRight = width() - kTextRightInset;
  // The right edge of the text is fixed and its left edge moves: short texts stay at the right,
  // long ones grow leftwards as far as kTextMinLeft and then wrap.
  const int textWidth = msgLabel()->fittingWidth(textRight - kTextMinLeft);
  placeText(textRight - textWidth, textWidth);
}

// ------------------------------------------------------------ time separator

QvIMChatTimeCell::QvIMChatTimeCell(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Placeholder text, shown until setTimeString replaces it.
  timeLab()->setText(QStringLiteral("时间"));
  layoutContent();
}

NSLabel* QvIMChatTimeCell::timeLab() {
  if (!timeLab_) {
    timeLab_ = makeLabel(this, QvIMColor::_black046());
    timeLab_->setTextAlignment(Qt::AlignCenter);
  }
  return timeLab_;
}

void QvIMChatTimeCell::setTimeString(const QString& text) {
  timeString_ = text;
  timeLab()->setText(text);
  layoutContent();
}

void QvIMChatTimeCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

void QvIMChatTimeCell::layoutContent() {
  // The trailing underscore keeps this local from hiding the labelWidth function called in its own
  // initializer. A 61 wide label in a 200 wide cell starts at 69, as the division drops the half.
  const int labelWidth_ = labelWidth(timeLab()->attributedStringValue());
  timeLab()->setGeometry((width() - labelWidth_) / 2, kLabelTop, labelWidth_, kLabelHeight);
}

// ------------------------------------------------------------ new-message marker

QvIMChatNewMessageCell::QvIMChatNewMessageCell(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  label()->setText(QString::fromUtf8(kText));
  QColor line(0, 0, 0);
  line.setAlphaF(kMarkerLineAlpha);
  // Unlike the label, the lines aren't created on demand, and layoutContent uses them unchecked,
  // so they must exist before the call below.
  leftLine_ = new platform::ui::Box(this);
  leftLine_->setFillColor(line);
  rightLine_ = new platform::ui::Box(this);
  rightLine_->setFillColor(line);
  layoutContent();
}

NSLabel* QvIMChatNewMessageCell::label() {
  if (!label_) {
    label_ = makeLabel(this, QvIMColor::_black046());
    label_->setTextAlignment(Qt::AlignCenter);
  }
  return label_;
}

void QvIMChatNewMessageCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

// Centres the text and hangs the lines on its edges: in a 300 wide cell, an 80 wide text spans 110
// to 190, the left line ends kLineGap before 110 and the right one starts kLineGap after 190.
void QvIMChatNewMessageCell::layoutContent() {
  const int textWidth = labelWidth(label()->attributedStringValue());
  const int left = (width() - textWidth) / 2;
  label()->setGeometry(left, (height() - kLabelHeight) / 2, textWidth, kLabelHeight);
  const int lineY = height() / 2;
  leftLine_->setGeometry(left - kLineGap - kLineWidth, lineY, kLineWidth, 1);
  rightLine_->setGeometry(left + textWidth + kLineGap, lineY, kLineWidth, 1);
}

// ------------------------------------------------------------ row view

QvIMChatRowView::QvIMChatRowView(QWidget* parent) : QWidget(parent) {}

// Gives message cells the full row width and leaves their vertical position and height alone;
// other children, such as time cells, are skipped. The name hides QWidget::layout(), so calls in
// this class reach this method.
void QvIMChatRowView::layout() {
  for (QObject* child : children()) {
    if (dynamic_cast<QvIMRightChatLeftCell*>(child) == nullptr && dynamic_cast<QvIMRightChatRightCell*>(child) == nullptr)
      continue;
    // Valid because both accepted types derive from QWidget.
    auto* cell = static_cast<QWidget*>(child);
    cell->setGeometry(0, cell->y(), width(), cell->height());
  }
}

void QvIMChatRowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout();
}

bool QvIMChatRowView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Covers cells added without a resize of the row. ChildPolished comes once the child is fully
  // built; during ChildAdded its constructor may still be running, and the dynamic_cast in
  // layout() would not recognise it. The base class handles the event first, and its result is
  // returned unchanged.
  if (event->type() == QEvent::ChildPolished || event->type() == QEvent::LayoutRequest ||
      event->type() == QEvent::Show)
    layout();
  return handled;
}
