#include "app/ui/dialogs/qvim_sheet_style_vc.h"

#include "app/ui/dialogs/qvim_two_button_card.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <QDebug>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

std::shared_ptr<QvIMSheetStyleVC> QvIMSheetStyleVC::create(const QString& title, const QString& msg,
                                                           const QString& cancelText, const QString& confirmText,
                                                           ActionBlock action) {
  std::shared_ptr<QvIMSheetStyleVC> sheet(new QvIMSheetStyleVC);
  sheet->setupSubviews();
  sheet->updateWithTitle(title, msg, cancelText, confirmText, std::move(action));
  return sheet;
}

QvIMSheetStyleVC::~QvIMSheetStyleVC() { qInfo().noquote() << QStringLiteral("-[QvIMSheetStyleVC dealloc]"); }

QWidget* QvIMSheetStyleVC::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMSheetStyleVC::setupSubviews() {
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

void QvIMSheetStyleVC::updateWithTitle(const QString& title, const QString& msg, const QString& cancelText,
                                       const QString& confirmText, ActionBlock action) {
  titleStr_ = title;
  titleLbl_->setAttributedStringValue(
      AttributedString(title, systemFont(kTitleFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  updateMsg(msg);
  cancelBtn_->setAttributedTitle(AttributedString(cancelText, systemFont(kButtonFontSize), QvIMColor::_black086()));
  confirmBtn_->setAttributedTitle(AttributedString(confirmText, systemFont(kButtonFontSize, QFont::Medium), Qt::white));
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMSheetStyleVC::updateMsg(const QString& msg) {
  updateAttrMsg(AttributedString(msg, systemFont(kMessageFontSize), QvIMColor::_black066(), Qt::AlignHCenter));
}

void QvIMSheetStyleVC::updateAttrMsg(const AttributedString& msg) {
  msgLbl_->setAttributedStringValue(msg);
  layoutCard();
}

void QvIMSheetStyleVC::checkAppearance() {
  confirmArea_->setFillColor(confirmBtnBg_.value_or(QvIMColor::_ff4754()));
  cancelArea_->setVisible(!hideCancelBtn_);
  layoutCard();
}

QSize QvIMSheetStyleVC::cardSize() const {
  const int inner = kCardWidth - 2 * kSideInset;
  const int title = std::max(kTitleMinHeight, int(std::ceil(titleLbl_->fittingHeight(inner))));
  const int message = int(std::ceil(msgLbl_->fittingHeight(inner)));
  return QSize(kCardWidth,
               kTitleTop + title + kMessageGap + message + kButtonsGap + kButtonHeight + kBottomInset);
}

void QvIMSheetStyleVC::layoutCard() {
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
  const int areaTop = msgLbl_->geometry().bottom() + 1 + kButtonsGap;
  const int centre = kCardWidth / 2;
  // Rebuilt from scratch each time, so the two forms can follow each other.
  if (hideCancelBtn_) {
    confirmArea_->setGeometry(kSideInset, areaTop, inner, kButtonHeight);
  } else {
    cancelArea_->setGeometry(kSideInset, areaTop, centre - kHalfGap - kSideInset, kButtonHeight);
    confirmArea_->setGeometry(centre + kHalfGap, areaTop, kCardWidth - kSideInset - centre - kHalfGap, kButtonHeight);
  }
  for (platform::ui::Button* button : {cancelBtn_, confirmBtn_}) {
    const QWidget* area = button->parentWidget();
    const int height = button->sizeHint().height();
    button->setGeometry(kButtonInset, (area->height() - height) / 2, area->width() - 2 * kButtonInset, height);
  }
}

void QvIMSheetStyleVC::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  checkAppearance();
  setPreferredContentSize(QSizeF(cardSize()));
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMSheetStyleVC::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(cardSize()), titleStr_); }

void QvIMSheetStyleVC::dismiss() {
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMSheetStyleVC::onActCancel() {
  auto keep = shared_from_this();
  dismiss();
  if (actionBlock_) actionBlock_(false, this);
}

void QvIMSheetStyleVC::onActConfirm() {
  auto keep = shared_from_this();
  dismiss();
  if (actionBlock_) actionBlock_(true, this);
}
