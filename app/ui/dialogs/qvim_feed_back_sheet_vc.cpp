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

#include <cmath>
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
  for (const QString& mark : marks) {
    if (!mark.isEmpty()) text.replace(mark, QStringLiteral(" %1 ").arg(mark));
  }
  std::vector<bool> highlighted(size_t(text.size()), false);
  for (const QString& mark : marks) {
    if (mark.isEmpty()) continue;
    const qsizetype at = text.indexOf(mark);
    if (at < 0) continue;
    for (qsizetype i = at; i < at + mark.size(); ++i) highlighted[size_t(i)] = true;
  }
  qsizetype start = 0;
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
  sheet->setupSubviews();
  sheet->markStringArray_ = markStringArray;
  sheet->updateWithTitle(title, msg, cancelText, confirmText, std::move(action));
  return sheet;
}

QvIMFeedBackSheetVC::~QvIMFeedBackSheetVC() { qInfo().noquote() << QStringLiteral("-[QvIMFeedBackSheetVC dealloc]"); }

void QvIMFeedBackSheetVC::setupSubviews() {
  const QvIMTwoButtonCard card = QvIMTwoButtonCard::build(
      view(), kTitleMaxLines, kCardRadius, kAreaRadius, [this] { onActCancel(); }, [this] { onActConfirm(); },
      [this] { layoutCard(); });
  contentView_ = card.contentView;
  titleLbl_ = card.titleLbl;
  msgLbl_ = card.msgLbl;
  cancelArea_ = card.cancelArea;
  confirmArea_ = card.confirmArea;
  cancelBtn_ = card.cancelBtn;
  confirmBtn_ = card.confirmBtn;
}

void QvIMFeedBackSheetVC::updateWithTitle(const QString& title, const QString& msg, const QString& cancelText,
                                          const QString& confirmText, ActionBlock action) {
  titleStr_ = title;
  titleLbl_->setAttributedStringValue(
      AttributedString(title, systemFont(kFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  msgLbl_->setAttributedStringValue(markedMessage(msg, markStringArray_));
  cancelBtn_->setAttributedTitle(AttributedString(cancelText, systemFont(kFontSize), QvIMColor::_black086()));
  confirmBtn_->setAttributedTitle(AttributedString(confirmText, systemFont(kFontSize, QFont::Medium), Qt::white));
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMFeedBackSheetVC::checkAppearance() {
  confirmArea_->setFillColor(QvIMColor::_1e64ff());
  layoutCard();
}

QSize QvIMFeedBackSheetVC::cardSize() const {
  const int inner = kCardWidth - 2 * kSideInset;
  const int title = std::max(kTitleMinHeight, int(std::ceil(titleLbl_->fittingHeight(inner))));
  const int message = int(std::ceil(msgLbl_->fittingHeight(inner)));
  return QSize(kCardWidth, kTitleTop + title + kMessageGap + message + kButtonsGap + kButtonHeight + kBottomInset);
}

void QvIMFeedBackSheetVC::layoutCard() {
  if (!contentView_) return;
  const QSize card = cardSize();
  QWidget* root = view();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  const int inner = kCardWidth - 2 * kSideInset;
  const int titleHeight = std::max(kTitleMinHeight, int(std::ceil(titleLbl_->fittingHeight(inner))));
  titleLbl_->setGeometry(kSideInset, kTitleTop, inner, titleHeight);
  const int messageTop = kTitleTop + titleHeight + kMessageGap;
  msgLbl_->setGeometry(kSideInset, messageTop, inner, int(std::ceil(msgLbl_->fittingHeight(inner))));
  const int areaTop = messageTop + msgLbl_->height() + kButtonsGap;
  const int centre = kCardWidth / 2;
  cancelArea_->setGeometry(kSideInset, areaTop, centre - kHalfGap - kSideInset, kButtonHeight);
  confirmArea_->setGeometry(centre + kHalfGap, areaTop, kCardWidth - kSideInset - centre - kHalfGap, kButtonHeight);
  for (platform::ui::Button* button : {cancelBtn_, confirmBtn_}) {
    const QWidget* area = button->parentWidget();
    const int height = button->sizeHint().height();
    button->setGeometry(kButtonInset, (area->height() - height) / 2, area->width() - 2 * kButtonInset, height);
  }
}

void QvIMFeedBackSheetVC::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  checkAppearance();
  setPreferredContentSize(QSizeF(cardSize()));
  view()->resize(cardSize());
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMFeedBackSheetVC::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(cardSize()), titleStr_); }

void QvIMFeedBackSheetVC::dismiss() {
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMFeedBackSheetVC::onActCancel() {
  auto keep = shared_from_this();
  dismiss();
  if (actionBlock_) actionBlock_(false);
}

void QvIMFeedBackSheetVC::onActConfirm() {
  auto keep = shared_from_this();
  dismiss();
  if (actionBlock_) actionBlock_(true);
}
