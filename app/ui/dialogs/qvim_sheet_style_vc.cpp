/*
 * Fills a two-button card with texts and colours and shows it as a sheet, or in its own window on
 * the root controller while the user is sharing. create() builds the card first, because the text
 * updates write straight into its labels. Every text change lays the form out again, and
 * presentOnVc() applies the options once more before it reads the card's size.
 */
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
  // The layout callback reads card_ and hideCancelBtn_ when it is called, so it follows later
  // changes to the cancel button without being installed again.
  card_ = QvIMTwoButtonCard::build(
      view(), QvIMTwoButtonCard::formStyle(), [this] { onActCancel(); }, [this] { onActConfirm(); },
      [this] { card_.layoutForm(hideCancelBtn_); });
}

void QvIMSheetStyleVC::updateWithTitle(const QString& title, const QString& msg, const QString& cancelText,
                                       const QString& confirmText, ActionBlock action) {
  titleStr_ = title;
  card_.titleLbl->setAttributedStringValue(
      AttributedString(title, systemFont(kTitleFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  updateMsg(msg);
  card_.cancelBtn->setAttributedTitle(
      AttributedString(cancelText, systemFont(kButtonFontSize), QvIMColor::_black086()));
  card_.confirmBtn->setAttributedTitle(
      AttributedString(confirmText, systemFont(kButtonFontSize, QFont::Medium), Qt::white));
  // Replaces the earlier handler even when the new one is empty, so a caller that only wants a new
  // message should use updateMsg().
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMSheetStyleVC::updateMsg(const QString& msg) {
  updateAttrMsg(AttributedString(msg, systemFont(kMessageFontSize), QvIMColor::_black066(), Qt::AlignHCenter));
}

void QvIMSheetStyleVC::updateAttrMsg(const AttributedString& msg) {
  card_.msgLbl->setAttributedStringValue(msg);
  card_.layoutForm(hideCancelBtn_);
}

void QvIMSheetStyleVC::checkAppearance() {
  // Without a colour of its own the confirm button falls back to _ff4754.
  card_.confirmArea->setFillColor(confirmBtnBg_.value_or(QvIMColor::_ff4754()));
  card_.cancelArea->setVisible(!hideCancelBtn_);
  card_.layoutForm(hideCancelBtn_);
}

void QvIMSheetStyleVC::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  // The option setters only store their values. They have to be applied before cardSize() is read.
  checkAppearance();
  setPreferredContentSize(QSizeF(cardSize()));
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

// The stored title is used as the window's title as well as on the card.
void QvIMSheetStyleVC::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(cardSize()), titleStr_); }

void QvIMSheetStyleVC::dismiss() {
  // When there was a window to close, nothing is presented as a sheet and the second step is
  // skipped.
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMSheetStyleVC::onActCancel() {
  // Closing may release the last other reference, while the handler and its sheet argument are
  // still needed afterwards.
  auto keep = shared_from_this();
  dismiss();
  if (actionBlock_) actionBlock_(false, this);
}

void QvIMSheetStyleVC::onActConfirm() {
  auto keep = shared_from_this();
  // Closes before reporting, as onActCancel() does, so the handler finds the dialog no longer
  // presented.
  dismiss();
  if (actionBlock_) actionBlock_(true, this);
}
