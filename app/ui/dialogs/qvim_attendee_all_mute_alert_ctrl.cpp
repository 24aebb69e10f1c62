/*
 * Specialises the checkbox alert for muting everybody: it supplies the sizes, the fixed texts and
 * a checkbox that starts checked, and leaves layout, presentation and the confirm and cancel
 * handling to the base class. Creation builds the subviews first and then fills in the texts,
 * which the base writes straight into those subviews.
 */
#include "app/ui/dialogs/qvim_attendee_all_mute_alert_ctrl.h"

#include "app/ui/kit/qvim_color.h"

#include <QCheckBox>
#include <QDebug>

namespace {

QvIMCheckboxAlertCtrl::Form allMuteForm() {
  using Ctrl = QvIMAttendeeAllMuteAlertCtrl;
  QvIMCheckboxAlertCtrl::Form form;
  form.rootWidth = Ctrl::kRootWidth;
  form.rootHeight = Ctrl::kRootHeight;
  form.cardWidth = Ctrl::kCardWidth;
  form.cardHeight = Ctrl::kCardHeight;
  form.cardRadius = Ctrl::kCardRadius;
  form.areaRadius = Ctrl::kAreaRadius;
  form.textMaxWidth = Ctrl::kTextMaxWidth;
  form.titleTop = Ctrl::kTitleTop;
  form.titleHeight = Ctrl::kTitleHeight;
  form.contentGap = Ctrl::kExplanationGap;
  form.contentHeight = Ctrl::kExplanationHeight;
  form.checkboxLeft = Ctrl::kCheckboxLeft;
  form.checkboxSize = Ctrl::kCheckboxSize;
  form.checkboxGap = Ctrl::kCheckboxGap;
  form.labelGap = Ctrl::kLabelGap;
  form.sideInset = Ctrl::kSideInset;
  form.buttonHeight = Ctrl::kButtonHeight;
  form.bottomInset = Ctrl::kBottomInset;
  // A positive width selects the fixed-width branch of the base layout, which returns before it
  // reads halfGap or buttonInset, so those are left unset here.
  form.buttonWidth = Ctrl::kButtonWidth;
  form.checkedAtOpening = true;
  form.confirmFill = QvIMColor::_1e64ff();
  return form;
}

}  // namespace

std::shared_ptr<QvIMAttendeeAllMuteAlertCtrl> QvIMAttendeeAllMuteAlertCtrl::create(const QString& cancelText,
                                                                                   const QString& confirmText,
                                                                                   ActionBlock action) {
  // The constructor is protected, so std::make_shared could not call it. The object still has to
  // be held by a shared_ptr, because presenting and confirming use shared_from_this().
  std::shared_ptr<QvIMAttendeeAllMuteAlertCtrl> dialog(new QvIMAttendeeAllMuteAlertCtrl);
  dialog->setupSubviews();
  QCheckBox* checkbox = dialog->checkbox();
  // The checkbox is also the context object, so the connection ends with it. The lambda holds a
  // plain pointer and does not extend the dialog's life.
  QObject::connect(checkbox, &QCheckBox::clicked, checkbox, [raw = dialog.get()] { raw->onCheckbox(); });
  dialog->updateWithMsg(QString::fromUtf8(kCheckboxText), cancelText, confirmText, std::move(action));
  return dialog;
}

QvIMAttendeeAllMuteAlertCtrl::QvIMAttendeeAllMuteAlertCtrl() : QvIMCheckboxAlertCtrl(allMuteForm()) {}

QvIMAttendeeAllMuteAlertCtrl::~QvIMAttendeeAllMuteAlertCtrl() {
  qInfo().noquote() << QStringLiteral("-[QvIMAttendeeAllMuteAlertCtrl dealloc]");
}

// Replaces the checkbox label, the button texts and the action on an existing dialog. The title
// and explanation stay the constants, and the checkbox keeps its current state.
void QvIMAttendeeAllMuteAlertCtrl::updateWithMsg(const QString& msg, const QString& cancelText,
                                                 const QString& confirmText, ActionBlock action) {
  setTexts(QString::fromUtf8(kTitle), QString::fromUtf8(kExplanation), msg, cancelText, confirmText,
           std::move(action));
}

void QvIMAttendeeAllMuteAlertCtrl::onCheckbox() {
  // The state is read on confirm.
}
