#include "app/ui/dialogs/qvim_attendee_all_mute_alert_ctrl.h"

#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QCheckBox>
#include <QDebug>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

std::shared_ptr<QvIMAttendeeAllMuteAlertCtrl> QvIMAttendeeAllMuteAlertCtrl::create(const QString& cancelText,
                                                                                   const QString& confirmText,
                                                                                   ActionBlock action) {
  std::shared_ptr<QvIMAttendeeAllMuteAlertCtrl> dialog(new QvIMAttendeeAllMuteAlertCtrl);
  dialog->setupSubviews();
  dialog->updateWithMsg(QString::fromUtf8(kCheckboxText), cancelText, confirmText, std::move(action));
  return dialog;
}

QvIMAttendeeAllMuteAlertCtrl::~QvIMAttendeeAllMuteAlertCtrl() {
  qInfo().noquote() << QStringLiteral("-[QvIMAttendeeAllMuteAlertCtrl dealloc]");
}

QWidget* QvIMAttendeeAllMuteAlertCtrl::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMAttendeeAllMuteAlertCtrl::setupSubviews() {
  QvIMTwoButtonCard::Style style;
  style.cardRadius = kCardRadius;
  style.areaRadius = kAreaRadius;
  style.addMiddle = [this](platform::ui::Box* card) {
    // The box carries no text of its own; the label beside it does.
    checkbox_ = new QCheckBox(card);
    checkbox_->setText(QString());
    checkbox_->setFocusPolicy(Qt::NoFocus);
    checkbox_->setChecked(true);
    QObject::connect(checkbox_, &QCheckBox::clicked, checkbox_, [this] { onCheckbox(); });
    msgLbl_ = new platform::ui::TextField(card);
  };
  card_ = QvIMTwoButtonCard::build(
      view(), style, [this] { onActCancel(); }, [this] { onActConfirm(); }, [this] { layoutCard(); });
}

void QvIMAttendeeAllMuteAlertCtrl::updateWithMsg(const QString& msg, const QString& cancelText,
                                                 const QString& confirmText, ActionBlock action) {
  titleStr_ = QString::fromUtf8(kTitle);
  card_.titleLbl->setAttributedStringValue(AttributedString(titleStr_, systemFont(kTitleFontSize, QFont::Medium),
                                                            QvIMColor::_black086(), Qt::AlignHCenter));
  card_.msgLbl->setAttributedStringValue(AttributedString(QString::fromUtf8(kExplanation),
                                                          systemFont(kExplanationFontSize), QvIMColor::_black066(),
                                                          Qt::AlignHCenter));
  msgLbl_->setAttributedStringValue(AttributedString(msg, systemFont(kLabelFontSize), QvIMColor::_black066()));
  card_.cancelBtn->setAttributedTitle(
      AttributedString(cancelText, systemFont(kButtonFontSize), QvIMColor::_black086()));
  card_.confirmBtn->setAttributedTitle(
      AttributedString(confirmText, systemFont(kButtonFontSize, QFont::Medium), Qt::white));
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMAttendeeAllMuteAlertCtrl::checkAppearance() {
  card_.confirmArea->setFillColor(QvIMColor::_1e64ff());
  layoutCard();
}

void QvIMAttendeeAllMuteAlertCtrl::layoutCard() {
  // Root's first layout comes while the card is still being built.
  if (!card_.contentView) return;
  QWidget* root = view();
  card_.contentView->setGeometry((root->width() - kCardWidth) / 2, (root->height() - kCardHeight) / 2, kCardWidth,
                            kCardHeight);
  const int textLeft = (kCardWidth - kTextMaxWidth) / 2;
  card_.titleLbl->setGeometry(textLeft, kTitleTop, kTextMaxWidth, kTitleHeight);
  const int explanationTop = kTitleTop + kTitleHeight + kExplanationGap;
  card_.msgLbl->setGeometry(textLeft, explanationTop, kTextMaxWidth, kExplanationHeight);
  const int checkboxTop = explanationTop + kExplanationHeight + kCheckboxGap;
  checkbox_->setGeometry(kCheckboxLeft, checkboxTop, kCheckboxSize, kCheckboxSize);
  const int labelLeft = kCheckboxLeft + kCheckboxSize + kLabelGap;
  const int labelHeight = int(std::ceil(msgLbl_->fittingHeight(kCardWidth - kSideInset - labelLeft)));
  msgLbl_->setGeometry(labelLeft, checkboxTop + (kCheckboxSize - labelHeight) / 2, kCardWidth - kSideInset - labelLeft,
                       labelHeight);
  // Fixed widths: long button texts never widen the card.
  const int areaTop = kCardHeight - kBottomInset - kButtonHeight;
  card_.cancelArea->setGeometry(kSideInset, areaTop, kButtonWidth, kButtonHeight);
  card_.confirmArea->setGeometry(kCardWidth - kSideInset - kButtonWidth, areaTop, kButtonWidth, kButtonHeight);
  card_.cancelBtn->setGeometry(card_.cancelArea->rect());
  card_.confirmBtn->setGeometry(card_.confirmArea->rect());
}

void QvIMAttendeeAllMuteAlertCtrl::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(cardSize()));
  if (QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMAttendeeAllMuteAlertCtrl::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(cardSize()), titleStr_); }

void QvIMAttendeeAllMuteAlertCtrl::dismiss() {
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMAttendeeAllMuteAlertCtrl::onCheckbox() {
  // The state is read on confirm.
}

void QvIMAttendeeAllMuteAlertCtrl::onActCancel() { dismiss(); }

void QvIMAttendeeAllMuteAlertCtrl::onActConfirm() {
  auto keep = shared_from_this();
  if (actionBlock_) actionBlock_(checkbox_->isChecked());
  dismiss();
}
