/*
 * Asks whether to turn on the screen watermark, naming the members who would be removed, and
 * reports yes or no through a result block. Creation runs in a fixed order: compose and measure
 * the message, build the widgets, then set the texts and lay out. The measured height decides
 * between a plain label and a scrolling one, and it also sizes the root and the card. Either
 * button ends in answer, which reports once and then closes whichever window or sheet is showing.
 */
#include "app/ui/dialogs/qvim_water_mark_info_alert.h"

#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QDebug>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

constexpr const char* kConfirmFill = "1E64FF";

// One provider is shared by all alerts and created on first use. An alert reads it while being
// created, so setting another provider changes later alerts and not existing ones.
QvIMWaterMarkInfoAlert::UserSetProvider& userSetProvider() {
  static QvIMWaterMarkInfoAlert::UserSetProvider provider;
  return provider;
}

// Used both for measuring and for display, so the height worked out in dealWithMessage fits the
// font the label really shows.
AttributedString messageText(const QString& text) {
  return AttributedString(text, systemFont(QvIMWaterMarkInfoAlert::kFontSize), QvIMColor::_black066());
}

}  // namespace

const QString& QvIMWaterMarkInfoAlert::kTitleText() {
  static const QString text = QStringLiteral("开启屏幕水印");
  return text;
}

const QString& QvIMWaterMarkInfoAlert::kLeadText() {
  static const QString text = QStringLiteral("为保障会议信息安全，开启后，以下低版本无法显示水印的成员将被移出会议");
  return text;
}

std::shared_ptr<QvIMWaterMarkInfoAlert> QvIMWaterMarkInfoAlert::createWithAccountIdArray(const QStringList& idArray,
                                                                                       const QString& cancelText,
                                                                                       const QString& confirmText,
                                                                                       ResultBlock action) {
  std::shared_ptr<QvIMWaterMarkInfoAlert> alert(new QvIMWaterMarkInfoAlert);
  alert->idArray_ = idArray;
  alert->cancelStr_ = cancelText;
  alert->confirmStr_ = confirmText;
  alert->resultBlock_ = std::move(action);
  // Must come first: setupSubviews calls view(), and both loadView and addMessage depend on
  // detailHeight_.
  alert->dealWithMessage();
  alert->setupSubviews();
  alert->updateSubview();
  return alert;
}

QvIMWaterMarkInfoAlert::~QvIMWaterMarkInfoAlert() {
  qInfo().noquote() << QStringLiteral("-[QvIMWaterMarkInfoAlert dealloc]");
}

void QvIMWaterMarkInfoAlert::setUserSetProvider(UserSetProvider provider) { userSetProvider() = std::move(provider); }

// Names follow the order of `users`, not of `idArray`; ids without a user are left out and null
// users are skipped. With ids a and b and users b, c, a, the lead text is followed by 【name of
// b、name of a】. If nothing matches, the lead text stands alone without brackets.
QString QvIMWaterMarkInfoAlert::composeMessage(const QStringList& idArray,
                                               const std::vector<std::shared_ptr<QvMUserModel>>& users) {
  QStringList names;
  for (const auto& user : users) {
    if (user && idArray.contains(QString::fromStdString(user->accountId()))) {
      names << QString::fromStdString(user->name());
    }
  }
  if (names.isEmpty()) return kLeadText();
  return kLeadText() + QStringLiteral("【") + names.join(QStringLiteral("、")) + QStringLiteral("】");
}

// A height of exactly kMaxPlainHeight still gets the plain label. hasIds refers to the ids passed
// in, so ids that matched no user count as well; without ids the card grows with its text.
bool QvIMWaterMarkInfoAlert::usesScroll(bool hasIds, double detailHeight) {
  return hasIds && detailHeight > kMaxPlainHeight;
}

int QvIMWaterMarkInfoAlert::cardHeight(bool hasIds, double detailHeight) {
  return usesScroll(hasIds, detailHeight) ? kScrollCardHeight : int(std::ceil(detailHeight)) + kCardExtraHeight;
}

void QvIMWaterMarkInfoAlert::dealWithMessage() {
  const auto& provider = userSetProvider();
  // A snapshot: later changes of the participants do not reach the dialog.
  msgStr_ = composeMessage(idArray_, provider ? provider() : std::vector<std::shared_ptr<QvMUserModel>>{});
  // The slack is part of detailHeight_ and so also counts towards the scroll threshold.
  detailHeight_ = platform::ui::TextField::textHeight(messageText(msgStr_), kMessageWidth,
                                                      platform::ui::LineBreakMode::kWordWrapping) +
                  kMeasureSlack;
}

QWidget* QvIMWaterMarkInfoAlert::loadView() {
  auto* root = new QWidget;
  root->resize(kCardWidth, cardHeight(!idArray_.isEmpty(), detailHeight_));
  return root;
}

QScrollArea* QvIMWaterMarkInfoAlert::detailScroll() { return detailScrollIn(card_.contentView); }

// Takes the card as an argument because addMessage runs inside build, before card_ has been
// assigned. A second call returns the existing scroll area and ignores `card`.
QScrollArea* QvIMWaterMarkInfoAlert::detailScrollIn(QWidget* card) {
  if (!detailScroll_) {
    detailScroll_ = new QScrollArea(card);
    detailScroll_->setFrameShape(QFrame::NoFrame);
    detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only made for text taller than the view, so the bar is always needed.
    detailScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detailScroll_->setAutoFillBackground(false);
    // layoutCard sizes the label itself; a resizable scroll area would stretch or shrink it to the
    // viewport.
    detailScroll_->setWidgetResizable(false);
    detailScroll_->viewport()->setAutoFillBackground(false);
  }
  return detailScroll_;
}

void QvIMWaterMarkInfoAlert::setupSubviews() {
  QvIMTwoButtonCard::Style style;
  style.cardRadius = kCardRadius;
  style.areaRadius = kAreaRadius;
  // The card's own message label is left out; addMessage supplies one that can sit in a scroll
  // area.
  style.withMessage = false;
  style.addMiddle = [this](platform::ui::Box* card) { addMessage(card); };
  card_ = QvIMTwoButtonCard::build(
      view(), style, [this] { onActCancel(); }, [this] { onActConfirm(); }, [this] { layoutCard(); });
  card_.confirmArea->setFillColor(QvIMColor::_qvColorFromString(QString::fromLatin1(kConfirmFill)));
}

void QvIMWaterMarkInfoAlert::addMessage(platform::ui::Box* card) {
  // Created without a parent, since the branch below decides who owns it: the scroll area through
  // setWidget, or the card.
  msgLbl_ = new platform::ui::TextField;
  msgLbl_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  msgLbl_->setMaximumNumberOfLines(0);
  if (usesScroll(!idArray_.isEmpty(), detailHeight_)) {
    detailScrollIn(card)->setWidget(msgLbl_);
    // The card's white shows through; the scroll area would paint the
    // window's background behind the text otherwise.
    msgLbl_->setAutoFillBackground(false);
  } else {
    msgLbl_->setParent(card);
  }
}

// Sets the texts without measuring again: the layout relies on detailHeight_, so a changed message
// would have to go through dealWithMessage first.
void QvIMWaterMarkInfoAlert::updateSubview() {
  card_.titleLbl->setAttributedStringValue(
      AttributedString(kTitleText(), systemFont(kFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  msgLbl_->setAttributedStringValue(messageText(msgStr_));
  card_.cancelBtn->setAttributedTitle(
      AttributedString(cancelStr_, systemFont(kFontSize), QvIMColor::_black086(), Qt::AlignHCenter));
  card_.confirmBtn->setAttributedTitle(
      AttributedString(confirmStr_, systemFont(kFontSize, QFont::Medium), Qt::white, Qt::AlignHCenter));
  layoutCard();
}

QSize QvIMWaterMarkInfoAlert::cardSize() const {
  return QSize(kCardWidth, cardHeight(!idArray_.isEmpty(), detailHeight_));
}

void QvIMWaterMarkInfoAlert::layoutCard() {
  // Root's first layout comes while the card is still being built.
  if (!card_.contentView) return;
  QWidget* root = view();
  const QSize card = cardSize();
  card_.contentView->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  card_.titleLbl->setGeometry(0, kTitleTop, kCardWidth, kTitleHeight);
  const int labelHeight = int(std::ceil(detailHeight_));
  int messageBottom = 0;
  // The presence of the scroll area selects the form here, so it must match the choice usesScroll
  // made while the card was built.
  if (detailScroll_) {
    detailScroll_->setGeometry(kMessageInset, kMessageTop, kMessageWidth, kScrollHeight);
    // The bar takes its width from the text; grow the document rather than
    // cut the last line off.
    const int width = kMessageWidth - detailScroll_->verticalScrollBar()->sizeHint().width();
    msgLbl_->setGeometry(0, 0, width, std::max(labelHeight, int(std::ceil(msgLbl_->fittingHeight(width)))));
    messageBottom = kMessageTop + kScrollHeight;
  } else {
    msgLbl_->setGeometry(kMessageInset, kMessageTop, kMessageWidth, labelHeight);
    messageBottom = kMessageTop + labelHeight;
  }
  // The buttons hang from the message's bottom. In the scrolling form that is the bottom of the
  // visible area, not of the longer text inside it.
  card_.placeAreas(kAreaInset, kHalfGap, messageBottom + kAreaGap, kAreaHeight, false);
  card_.centreButtons(kButtonInset);
}

void QvIMWaterMarkInfoAlert::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(card_.contentView->size()));
  // While the user shares the screen, an alert for the root controller opens in its own window
  // instead of as a sheet. In other cases a null controller means nothing is shown.
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMWaterMarkInfoAlert::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(card_.contentView->size())); }

// A true result from close() ends the call, so the controller is dismissed only when the alert's
// own window had nothing to close. Calling this directly closes without giving an answer.
void QvIMWaterMarkInfoAlert::dismiss() {
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMWaterMarkInfoAlert::onActCancel() { answer(false); }

void QvIMWaterMarkInfoAlert::onActConfirm() { answer(true); }

void QvIMWaterMarkInfoAlert::answer(bool confirmed) {
  if (answered_) return;
  // Set before the block runs, so a second click or a call from inside the block cannot report
  // twice.
  answered_ = true;
  // The block may drop the last outside reference to the alert; this one keeps it alive until
  // dismiss has returned.
  auto keep = shared_from_this();
  if (resultBlock_) resultBlock_(confirmed);
  dismiss();
}
