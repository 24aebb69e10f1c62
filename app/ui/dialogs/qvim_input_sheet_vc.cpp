/*
 * Runs a sheet with a single text field whose content is filtered and cut while the user types.
 * The text rules all work on the grapheme cluster offsets from clusterBounds(), so a visible
 * character is kept or dropped whole. create() builds the card and field first, then fills in the
 * texts through updateWithTitle(). Each user edit goes through controlTextDidChange(), which
 * filters, recolours confirm, cuts, and writes back only if something changed. The two button
 * handlers call the action while the sheet is still up and then dismiss it.
 */
#include "app/ui/dialogs/qvim_input_sheet_vc.h"

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QDebug>
#include <QLineEdit>
#include <QPalette>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

// Start offsets of the grapheme clusters of `text`, with its length last.
std::vector<qsizetype> clusterBounds(const QString& text) {
  // There is one more offset than there are clusters: empty text gives {0}, and "a\r\nb" gives {0,
  // 1, 3, 4} because the line break is one cluster.
  std::vector<qsizetype> bounds{0};
  if (text.isEmpty()) return bounds;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(0);
  // The finder returns -1 when no boundary is left, which ends the loop.
  for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) bounds.push_back(next);
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

// The cluster passes only if the filter leaves it unchanged. An "e" followed by a combining accent
// fails as a whole, although the bare "e" would pass.
bool clusterAllowed(const QString& cluster) {
  const std::string utf8 = cluster.toStdString();
  return QvIMFormat::filterEmoji(utf8) == utf8;
}

}  // namespace

QString QvIMInputSheetVC::filterInput(const QString& text) {
  const std::vector<qsizetype> bounds = clusterBounds(text);
  QString kept;
  kept.reserve(text.size());
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const QString cluster = text.mid(bounds[i], bounds[i + 1] - bounds[i]);
    if (clusterAllowed(cluster)) kept += cluster;
  }
  return kept;
}

int64_t QvIMInputSheetVC::visibleLength(const QString& text) {
  return static_cast<int64_t>(clusterBounds(text).size()) - 1;
}

QString QvIMInputSheetVC::cutToLimit(const QString& text, int64_t limit) {
  const std::vector<qsizetype> bounds = clusterBounds(text);
  const int64_t clusters = static_cast<int64_t>(bounds.size()) - 1;
  // Past this line limit is at most clusters, so the index below is in range. A limit equal to the
  // count picks the last offset and returns the whole text; a negative limit is raised to 0 and
  // empties it.
  if (clusters < limit) return text;
  return text.left(bounds[static_cast<size_t>(std::max<int64_t>(limit, 0))]);
}

std::shared_ptr<QvIMInputSheetVC> QvIMInputSheetVC::create(const QString& title, const QString& subTitle,
                                                           const QString& holder, const QString& cancelText,
                                                           const QString& confirmText, int64_t limitCount,
                                                           ActionBlock action) {
  return create(title, subTitle, QString(), holder, cancelText, confirmText, limitCount, std::move(action));
}

std::shared_ptr<QvIMInputSheetVC> QvIMInputSheetVC::create(const QString& title, const QString& subTitle,
                                                           const QString& inputStr, const QString& holder,
                                                           const QString& cancelText, const QString& confirmText,
                                                           int64_t limitCount, ActionBlock action) {
  std::shared_ptr<QvIMInputSheetVC> sheet(new QvIMInputSheetVC);
  sheet->subStr_ = subTitle;
  sheet->inputStr_ = inputStr;
  sheet->holderStr_ = holder;
  sheet->limitCount_ = limitCount;
  // Creates the field and labels that the following lines write to.
  sheet->setupSubviews();
  // setText() does not emit textEdited, so a starting text is neither filtered nor cut until the
  // user's first edit.
  if (!inputStr.isEmpty()) sheet->inputText_->setText(inputStr);
  sheet->updateWithTitle(title, subTitle, holder, cancelText, confirmText, std::move(action));
  return sheet;
}

QvIMInputSheetVC::~QvIMInputSheetVC() { qInfo().noquote() << QStringLiteral("-[QvIMInputSheetVC dealloc]"); }

QWidget* QvIMInputSheetVC::loadView() {
  auto* root = new QWidget;
  // Larger than the card, which layoutCard() centres at (20, 53); presenting then asks for the
  // card's own size.
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMInputSheetVC::setupSubviews() {
  QvIMTwoButtonCard::Style style;
  style.cardRadius = kCardRadius;
  style.areaRadius = kAreaRadius;
  style.withMessage = false;
  // build() calls this to fill the middle of the card, which sets inputSuperView_ and inputText_.
  style.addMiddle = [this](platform::ui::Box* card) { addField(card); };
  card_ = QvIMTwoButtonCard::build(
      view(), style, [this] { onActCancel(); }, [this] { onActConfirm(); }, [this] { layoutCard(); });
}

void QvIMInputSheetVC::addField(platform::ui::Box* card) {
  inputSuperView_ = new platform::ui::Box(card);
  inputSuperView_->setCornerRadius(kFieldFrameRadius);
  inputSuperView_->setBorder(1, WdSDKCommonTool::colorFromString(kFieldFrameHex));
  inputText_ = new QLineEdit(inputSuperView_);
  inputText_->setFrame(false);
  inputText_->setAttribute(Qt::WA_MacShowFocusRect, false);
  inputText_->setFont(systemFont(kFieldFontSize, QFont::Medium));
  QPalette palette = inputText_->palette();
  // Lets the framed box behind the field show through.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, QvIMColor::_black086());
  inputText_->setPalette(palette);
  inputText_->setAutoFillBackground(false);
  inputText_->setTextMargins(0, 0, 0, 0);
  // Only the user's edits run the rule; the sheet's own setText does not.
  QObject::connect(inputText_, &QLineEdit::textEdited, inputText_, [this](const QString&) { controlTextDidChange(); });
}

// Replaces the labels and the action but leaves the typed text and the limit alone. A null-like
// subtitle keeps the earlier one, while an empty action removes the earlier handler.
void QvIMInputSheetVC::updateWithTitle(const QString& title, const QString& subTitle, const QString& holder,
                                       const QString& cancelText, const QString& confirmText, ActionBlock action) {
  actionBlock_ = std::move(action);
  card_.titleLbl->setAttributedStringValue(
      AttributedString(title, systemFont(kTitleFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  // The card has no subtitle line; the text is only kept.
  if (!WdSDKCommonTool::isNULL(subTitle.toStdString())) subStr_ = subTitle;
  holderStr_ = holder;
  inputText_->setPlaceholderText(holder);
  card_.cancelBtn->setAttributedTitle(
      AttributedString(cancelText, systemFont(kButtonFontSize), QvIMColor::_black086()));
  card_.confirmBtn->setAttributedTitle(
      AttributedString(confirmText, systemFont(kButtonFontSize, QFont::Medium), Qt::white));
  checkAppearance();
}

// Paints confirm in full colour whatever the field holds; only an edit turns it pale.
// setHideCancelBtn() merely stores its flag, so the button's visibility changes when this runs.
void QvIMInputSheetVC::checkAppearance() {
  card_.confirmArea->setFillColor(QvIMColor::_1e64ff());
  card_.cancelArea->setVisible(!hideCancelBtn_);
  layoutCard();
}

void QvIMInputSheetVC::controlTextDidChange() {
  const QString typed = inputText_->text();
  const qsizetype cursor = inputText_->cursorPosition();
  const QString filtered = filterInput(typed);
  // The colour follows the filtered text before the cut, so a cut never pales it.
  card_.confirmArea->setFillColor(filtered.isEmpty() ? WdSDKCommonTool::colorFromString(kPaleConfirmHex, kPaleConfirmAlpha)
                                                : QvIMColor::_1e64ff());
  // The cut takes characters off the end, not the ones just typed: with a limit of 3, putting "x"
  // after the "a" of "abc" gives "axbc" and then "axb".
  const QString shown = cutToLimit(filtered, limitCount_);
  // Leaving unchanged text alone matters, since setText() would move the cursor to the end and
  // clear the undo history.
  if (shown == typed) return;
  // The cursor goes behind whatever survives of the text before it. With an emoji of two units
  // typed between "a" and "b" it stood at 3; the part before it filters to "a", so it returns to
  // 1. The minimum below covers text that was also cut.
  const qsizetype keptBeforeCursor = filterInput(typed.left(cursor)).size();
  inputText_->setText(shown);
  inputText_->setCursorPosition(static_cast<int>(std::min(keptBeforeCursor, shown.size())));
}

void QvIMInputSheetVC::layoutCard() {
  // Root's first layout comes while the card is still being built.
  if (!card_.contentView) return;
  QWidget* root = view();
  card_.contentView->setGeometry((root->width() - kCardWidth) / 2, (root->height() - kCardHeight) / 2, kCardWidth,
                            kCardHeight);
  // With the present constants inner is 228, the field frame starts at 24 + 18 + 16 = 58, and the
  // buttons start at 58 + 32 + 24 = 114 and are 162 - 16 - 114 = 32 high.
  const int inner = kCardWidth - 2 * kSideInset;
  card_.titleLbl->setGeometry(kSideInset, kTitleTop, inner, kTitleHeight);
  const int frameTop = kTitleTop + kTitleHeight + kFieldGap;
  inputSuperView_->setGeometry(kSideInset, frameTop, inner, kFieldFrameHeight);
  inputText_->setGeometry(kFieldInset, (kFieldFrameHeight - kFieldHeight) / 2, inner - 2 * kFieldInset, kFieldHeight);
  const int areaTop = frameTop + kFieldFrameHeight + kButtonsGap;
  card_.placeAreas(kSideInset, kHalfGap, areaTop, kCardHeight - kBottomInset - areaTop, hideCancelBtn_);
  card_.centreButtons(kButtonInset);
}

void QvIMInputSheetVC::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  checkAppearance();
  layoutCard();
  setPreferredContentSize(QSizeF(cardSize()));
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
  // Asked once the field is in a window, so the focus sticks.
  inputText_->setFocus(Qt::OtherFocusReason);
}

void QvIMInputSheetVC::dismiss() { dismissController(); }

void QvIMInputSheetVC::onActCancel() {
  // Keeps the sheet alive through dismiss() even if the handler drops the last outside owner.
  auto keep = shared_from_this();
  // Reports whatever the field holds, empty text included.
  if (actionBlock_) actionBlock_(false, inputText_->text(), this);
  dismiss();
}

void QvIMInputSheetVC::onActConfirm() {
  const QString text = inputText_->text();
  // An empty field leaves the sheet open without calling the handler, and so do words such as
  // "null" or "(NULL)". Blanks count as text and pass.
  if (WdSDKCommonTool::isNULL(text.toStdString())) return;
  auto keep = shared_from_this();
  if (actionBlock_) actionBlock_(true, text, this);
  dismiss();
}
