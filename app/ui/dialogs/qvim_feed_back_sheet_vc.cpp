/*
 * Fills a two-button card with styled text and shows it as a sheet on another controller or in a
 * window of its own. The factory builds the card, stores the marks and then sets the texts, which
 * lays the card out again. Presenting picks the place from the controller and the sharing state at
 * that moment. Either button closes whatever is showing and then passes the choice to the action
 * block.
 */
#include "app/ui/dialogs/qvim_feed_back_sheet_vc.h"

#include "app/ui/dialogs/qvim_two_button_card.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QDebug>

#include <vector>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

// The message with a blank around every mark, in the message look, and the
// first occurrence of each mark in the highlight look.
AttributedString markedMessage(QString text, const QStringList& marks) {
  const QFont regular = systemFont(QvIMFeedBackSheetVC::kFontSize);
  const QFont medium = systemFont(QvIMFeedBackSheetVC::kFontSize, QFont::Medium);
  AttributedString result;
  result.alignment = Qt::AlignHCenter;
  // All blanks go in before any position is looked up, because each replacement shifts the text
  // behind it. Empty marks are skipped since an empty search string matches everywhere.
  for (const QString& mark : marks) {
    if (!mark.isEmpty()) text.replace(mark, QStringLiteral(" %1 ").arg(mark));
  }
  // One flag per QChar, so marks that overlap or touch merge into one highlighted run.
  std::vector<bool> highlighted(size_t(text.size()), false);
  for (const QString& mark : marks) {
    if (mark.isEmpty()) continue;
    const qsizetype at = text.indexOf(mark);
    if (at < 0) continue;
    for (qsizetype i = at; i < at + mark.size(); ++i) highlighted[size_t(i)] = true;
  }
  qsizetype start = 0;
  // Cuts a run wherever the flag changes; i goes one past the end to flush the last run. "请 联系客服
  // 。" with its mark at 2 to 5 gives the runs 0-1, 2-5 and 6-7. An empty text skips the loop, so
  // highlighted[0] is never read.
  for (qsizetype i = 1; i <= text.size(); ++i) {
    if (i < text.size() && highlighted[size_t(i)] == highlighted[size_t(start)]) continue;
    const bool high = highlighted[size_t(start)];
    result.runs.push_back({text.mid(start, i - start), high ? medium : regular,
                           high ? QvIMColor::_black086() : QvIMColor::_black066()});
    start = i;
  }
  if (result.runs.empty()) result.runs.push_back({QString(), regular, QvIMColor::_black066()});
  return result;
}

}  // namespace

std::shared_ptr<QvIMFeedBackSheetVC> QvIMFeedBackSheetVC::initWithTitle(const QString& title, const QString& msg,
                                                                         const QStringList& markStringArray,
                                                                         const QString& cancelText,
                                                                         const QString& confirmText,
                                                                         ActionBlock action) {
  std::shared_ptr<QvIMFeedBackSheetVC> sheet(new QvIMFeedBackSheetVC);
  // The card must exist before updateWithTitle writes into its labels, and the marks must be
  // stored before it formats the message.
  sheet->setupSubviews();
  sheet->markStringArray_ = markStringArray;
  sheet->updateWithTitle(title, msg, cancelText, confirmText, std::move(action));
  return sheet;
}

QvIMFeedBackSheetVC::~QvIMFeedBackSheetVC() { qInfo().noquote() << QStringLiteral("-[QvIMFeedBackSheetVC dealloc]"); }

void QvIMFeedBackSheetVC::setupSubviews() {
  card_ = QvIMTwoButtonCard::build(
      view(), QvIMTwoButtonCard::formStyle(), [this] { onActCancel(); }, [this] { onActConfirm(); },
      [this] { card_.layoutForm(false); });
}

void QvIMFeedBackSheetVC::updateWithTitle(const QString& title, const QString& msg, const QString& cancelText,
                                          const QString& confirmText, ActionBlock action) {
  titleStr_ = title;
  card_.titleLbl->setAttributedStringValue(
      AttributedString(title, systemFont(kFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  card_.msgLbl->setAttributedStringValue(markedMessage(msg, markStringArray_));
  card_.cancelBtn->setAttributedTitle(AttributedString(cancelText, systemFont(kFontSize), QvIMColor::_black086()));
  card_.confirmBtn->setAttributedTitle(
      AttributedString(confirmText, systemFont(kFontSize, QFont::Medium), Qt::white));
  // Replaces the earlier action even when the new one is empty; the buttons then only close the
  // sheet.
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMFeedBackSheetVC::checkAppearance() {
  card_.confirmArea->setFillColor(QvIMColor::_1e64ff());
  card_.layoutForm(false);
}

void QvIMFeedBackSheetVC::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  // Lays the card out first, because the sizes below are read from it.
  checkAppearance();
  setPreferredContentSize(QSizeF(cardSize()));
  view()->resize(cardSize());
  // Both conditions are needed: a controller other than the root one gets a sheet even while the
  // screen is shared.
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMFeedBackSheetVC::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(cardSize()), titleStr_); }

void QvIMFeedBackSheetVC::dismiss() {
  // close() returning true means the own window was showing; otherwise the sheet is taken off its
  // controller.
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMFeedBackSheetVC::onActCancel() {
  // Closing may drop the last outside reference to this sheet, and actionBlock_ is still read
  // afterwards.
  auto keep = shared_from_this();
  dismiss();
  if (actionBlock_) actionBlock_(false);
}

void QvIMFeedBackSheetVC::onActConfirm() {
  auto keep = shared_from_this();
  dismiss();
  if (actionBlock_) actionBlock_(true);
}
