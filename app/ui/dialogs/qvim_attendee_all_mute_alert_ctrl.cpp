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
#include <QPointer>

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
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(Qt::white);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  titleLbl_ = new platform::ui::TextField(contentView_);
  titleLbl_->setAlignment(Qt::AlignHCenter);
  contentLab_ = new platform::ui::TextField(contentView_);
  contentLab_->setAlignment(Qt::AlignHCenter);

  // The box carries no text of its own; the label beside it does.
  checkbox_ = new QCheckBox(contentView_);
  checkbox_->setText(QString());
  checkbox_->setFocusPolicy(Qt::NoFocus);
  checkbox_->setChecked(true);
  QObject::connect(checkbox_, &QCheckBox::clicked, checkbox_, [this] { onCheckbox(); });
  msgLbl_ = new platform::ui::TextField(contentView_);

  cancelArea_ = new platform::ui::Box(contentView_);
  cancelArea_->setBorder(1, QvIMColor::_black016());
  cancelArea_->setCornerRadius(kAreaRadius);
  cancelArea_->setClipsToBounds(true);
  confirmArea_ = new platform::ui::Box(contentView_);
  confirmArea_->setCornerRadius(kAreaRadius);
  confirmArea_->setClipsToBounds(true);
  cancelBtn_ = new platform::ui::Button(cancelArea_);
  cancelBtn_->setAction([this] { onActCancel(); });
  confirmBtn_ = new platform::ui::Button(confirmArea_);
  confirmBtn_->setAction([this] { onActConfirm(); });

  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

void QvIMAttendeeAllMuteAlertCtrl::updateWithMsg(const QString& msg, const QString& cancelText,
                                                 const QString& confirmText, ActionBlock action) {
  titleStr_ = QString::fromUtf8(kTitle);
  titleLbl_->setAttributedStringValue(AttributedString(titleStr_, systemFont(kTitleFontSize, QFont::Medium),
                                                       QvIMColor::_black086(), Qt::AlignHCenter));
  contentLab_->setAttributedStringValue(AttributedString(QString::fromUtf8(kExplanation),
                                                         systemFont(kExplanationFontSize), QvIMColor::_black066(),
                                                         Qt::AlignHCenter));
  msgLbl_->setAttributedStringValue(AttributedString(msg, systemFont(kLabelFontSize), QvIMColor::_black066()));
  cancelBtn_->setAttributedTitle(AttributedString(cancelText, systemFont(kButtonFontSize), QvIMColor::_black086()));
  confirmBtn_->setAttributedTitle(AttributedString(confirmText, systemFont(kButtonFontSize, QFont::Medium), Qt::white));
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMAttendeeAllMuteAlertCtrl::checkAppearance() {
  confirmArea_->setFillColor(QvIMColor::_1e64ff());
  layoutCard();
}

void QvIMAttendeeAllMuteAlertCtrl::layoutCard() {
  if (!contentView_) return;
  QWidget* root = view();
  contentView_->setGeometry((root->width() - kCardWidth) / 2, (root->height() - kCardHeight) / 2, kCardWidth,
                            kCardHeight);
  const int textLeft = (kCardWidth - kTextMaxWidth) / 2;
  titleLbl_->setGeometry(textLeft, kTitleTop, kTextMaxWidth, kTitleHeight);
  const int explanationTop = kTitleTop + kTitleHeight + kExplanationGap;
  contentLab_->setGeometry(textLeft, explanationTop, kTextMaxWidth, kExplanationHeight);
  const int checkboxTop = explanationTop + kExplanationHeight + kCheckboxGap;
  checkbox_->setGeometry(kCheckboxLeft, checkboxTop, kCheckboxSize, kCheckboxSize);
  const int labelLeft = kCheckboxLeft + kCheckboxSize + kLabelGap;
  const int labelHeight = int(std::ceil(msgLbl_->fittingHeight(kCardWidth - kSideInset - labelLeft)));
  msgLbl_->setGeometry(labelLeft, checkboxTop + (kCheckboxSize - labelHeight) / 2, kCardWidth - kSideInset - labelLeft,
                       labelHeight);
  // Fixed widths: long button texts never widen the card.
  const int areaTop = kCardHeight - kBottomInset - kButtonHeight;
  cancelArea_->setGeometry(kSideInset, areaTop, kButtonWidth, kButtonHeight);
  confirmArea_->setGeometry(kCardWidth - kSideInset - kButtonWidth, areaTop, kButtonWidth, kButtonHeight);
  cancelBtn_->setGeometry(cancelArea_->rect());
  confirmBtn_->setGeometry(confirmArea_->rect());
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
