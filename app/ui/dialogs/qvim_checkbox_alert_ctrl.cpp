/*
 * Builds and runs a two-button card with a checkbox and label between its message and its buttons,
 * all measured by the form given at construction. Subviews have to be set up before texts are
 * assigned, and texts before presenting, because the window title and the final layout come from
 * them. Presenting chooses between an own window while sharing and a sheet otherwise; confirm
 * passes the checkbox state to the action and then closes, while cancel only closes.
 */
#include "app/ui/dialogs/qvim_checkbox_alert_ctrl.h"

#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QCheckBox>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

QWidget* QvIMCheckboxAlertCtrl::loadView() {
  auto* root = new QWidget;
  root->resize(form_.rootWidth, form_.rootHeight);
  return root;
}

// There are two message labels: card_.msgLbl holds the content text made by the card builder, and
// msgLbl_ is the checkbox's label made in the addMiddle hook. The builder also receives the layout
// callback, so layoutCard() can run before this method has finished.
void QvIMCheckboxAlertCtrl::setupSubviews() {
  QvIMTwoButtonCard::Style style;
  style.cardRadius = form_.cardRadius;
  style.areaRadius = form_.areaRadius;
  style.addMiddle = [this](platform::ui::Box* card) {
    // The box has no title; the label beside it carries the text.
    checkbox_ = new QCheckBox(card);
    checkbox_->setText(QString());
    // Keeps the box from taking keyboard focus, by click or by Tab; it still toggles with the
    // mouse.
    checkbox_->setFocusPolicy(Qt::NoFocus);
    checkbox_->setChecked(form_.checkedAtOpening);
    msgLbl_ = new platform::ui::TextField(card);
  };
  card_ = QvIMTwoButtonCard::build(
      view(), style, [this] { onActCancel(); }, [this] { onActConfirm(); }, [this] { layoutCard(); });
  // A long message stops at its lines; the card never grows.
  if (form_.contentMaxLines > 0) card_.msgLbl->setMaximumNumberOfLines(form_.contentMaxLines);
}

// Writes into subviews without null checks, so setupSubviews() must have run. The previous action
// is replaced, and the layout is redone at the end because the label's height depends on its new
// text.
void QvIMCheckboxAlertCtrl::setTexts(const QString& title, const QString& content, const QString& label,
                                     const QString& cancelText, const QString& confirmText, ActionBlock action) {
  titleStr_ = title;
  card_.titleLbl->setAttributedStringValue(
      AttributedString(title, systemFont(kTitleFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  card_.msgLbl->setAttributedStringValue(
      AttributedString(content, systemFont(kContentFontSize), QvIMColor::_black066(), Qt::AlignHCenter));
  msgLbl_->setAttributedStringValue(AttributedString(label, systemFont(kLabelFontSize), QvIMColor::_black066()));
  card_.cancelBtn->setAttributedTitle(
      AttributedString(cancelText, systemFont(kButtonFontSize), QvIMColor::_black086()));
  card_.confirmBtn->setAttributedTitle(
      AttributedString(confirmText, systemFont(kButtonFontSize, QFont::Medium), Qt::white));
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMCheckboxAlertCtrl::checkAppearance() {
  card_.confirmArea->setFillColor(form_.confirmFill);
  layoutCard();
}

// Places everything from the form, top down for the texts and checkbox and bottom up for the
// buttons, so a taller content area moves the checkbox but not the buttons. It keeps no state of
// its own and can be run again at any size of the root.
void QvIMCheckboxAlertCtrl::layoutCard() {
  // Root's first layout comes while the card is still being built.
  if (!card_.contentView || !msgLbl_) return;
  const Form& f = form_;
  QWidget* root = view();
  card_.contentView->setGeometry((root->width() - f.cardWidth) / 2, (root->height() - f.cardHeight) / 2, f.cardWidth,
                                 f.cardHeight);
  // Centres the text column: a 260 wide card with 228 of text gives 16 on each side.
  const int textLeft = (f.cardWidth - f.textMaxWidth) / 2;
  card_.titleLbl->setGeometry(textLeft, f.titleTop, f.textMaxWidth, f.titleHeight);
  const int contentTop = f.titleTop + f.titleHeight + f.contentGap;
  card_.msgLbl->setGeometry(textLeft, contentTop, f.textMaxWidth, f.contentHeight);
  const int checkboxTop = contentTop + f.contentHeight + f.checkboxGap;
  checkbox_->setGeometry(f.checkboxLeft, checkboxTop, f.checkboxSize, f.checkboxSize);
  const int labelLeft = f.checkboxLeft + f.checkboxSize + f.labelGap;
  const int labelWidth = f.cardWidth - f.sideInset - labelLeft;
  // Rounded up, so that a fractional text height does not lose its last pixel row.
  const int labelHeight = int(std::ceil(msgLbl_->fittingHeight(labelWidth)));
  // Centres the label on the checkbox. A label taller than the box gets a negative offset, for
  // example (16 - 30) / 2 = -7, and sticks out evenly above and below it.
  msgLbl_->setGeometry(labelLeft, checkboxTop + (f.checkboxSize - labelHeight) / 2, labelWidth, labelHeight);
  const int areaTop = f.cardHeight - f.bottomInset - f.buttonHeight;
  if (f.buttonWidth > 0) {
    // Fixed widths: long button texts never widen the card.
    card_.cancelArea->setGeometry(f.sideInset, areaTop, f.buttonWidth, f.buttonHeight);
    card_.confirmArea->setGeometry(f.cardWidth - f.sideInset - f.buttonWidth, areaTop, f.buttonWidth,
                                   f.buttonHeight);
    card_.cancelBtn->setGeometry(card_.cancelArea->rect());
    card_.confirmBtn->setGeometry(card_.confirmArea->rect());
    return;
  }
  card_.placeAreas(f.sideInset, f.halfGap, areaTop, f.buttonHeight, false);
  card_.centreButtons(f.buttonInset);
}

// While sharing, the controller is ignored and the dialog opens in its own window. Otherwise a
// null controller means nothing is shown. Both ways pass shared_from_this(), so the dialog must
// already be owned by a shared_ptr.
void QvIMCheckboxAlertCtrl::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(cardSize()));
  if (QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMCheckboxAlertCtrl::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(cardSize()), titleStr_); }

// Asks the own window first and takes the sheet route only if that reports nothing closed. The
// sharing flag is not read again, so a dialog opened in its own window still closes properly after
// sharing has ended.
void QvIMCheckboxAlertCtrl::dismiss() {
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMCheckboxAlertCtrl::onActCancel() { dismiss(); }

// The action runs before the dialog closes, so it can still reach the open dialog, and the
// checkbox is read at this moment rather than tracked on each click. Without an action, confirming
// just closes.
void QvIMCheckboxAlertCtrl::onActConfirm() {
  // The owner's callback may drop the last reference to the dialog.
  auto keep = shared_from_this();
  if (actionBlock_) actionBlock_(checkbox_->isChecked());
  dismiss();
}
