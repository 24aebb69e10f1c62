/*
 * Puts a message, an optional sub-message and one or two buttons into a QMessageBox and turns the
 * way it ends into one bool for the owner. The constructor records the buttons in the order they
 * are added, and that order carries meaning: the front one stands for true, the back one is what
 * hideSelf() presses. Both a sheet and a modal run end in the finished signal, which leads to
 * report().
 */
#include "app/ui/dialogs/qvim_common_alert_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "platform/ui/image_view.h"

#include <QPushButton>

namespace {

bool isNull(const QString& text) { return WdSDKCommonTool::isNULL(text.toStdString()); }

}  // namespace

QvIMCommonAlertView::QvIMCommonAlertView(const QString& message, const QString& subString, const QString& leftButton,
                                         const QString& rightButton, Callback callback)
    : callback_(std::move(callback)) {
  const QPixmap logo = platform::ui::imageNamed(QStringLiteral("qvim_focus_alert_logo"));
  if (!logo.isNull()) setIconPixmap(logo);
  if (!isNull(message)) setText(message);
  if (!isNull(subString)) setInformativeText(subString);
  QPushButton* first = addButton(isNull(rightButton) ? QStringLiteral("确认") : rightButton, QMessageBox::AcceptRole);
  buttons_.push_back(first);
  setDefaultButton(first);
  // The reject role makes this the button Escape presses, which reports false. With a single
  // button Qt gives Escape to that one, so it reports true.
  if (!isNull(leftButton)) buttons_.push_back(addButton(leftButton, QMessageBox::RejectRole));
  connect(this, &QMessageBox::finished, this, [this] { report(); });
}

QvIMCommonAlertView* QvIMCommonAlertView::createWithMessageLeftButton(const QString& message, const QString& leftButton,
                                                                      const QString& rightButton, Callback callback) {
  return new QvIMCommonAlertView(message, QString(), leftButton, rightButton, std::move(callback));
}

QvIMCommonAlertView* QvIMCommonAlertView::createWithMessageSubString(const QString& message, const QString& subString,
                                                                     const QString& rightButton, Callback callback) {
  return new QvIMCommonAlertView(message, subString, QString(), rightButton, std::move(callback));
}

QvIMCommonAlertView* QvIMCommonAlertView::createWithMessage(const QString& message, const QString& rightButton,
                                                            Callback callback) {
  return new QvIMCommonAlertView(message, QString(), QString(), rightButton, std::move(callback));
}

void QvIMCommonAlertView::showFromWindow(QWidget* window) {
  if (window) {
    // The flags have to be passed along: setParent() with the parent alone would turn the box into
    // an embedded child widget.
    setParent(window, windowFlags() | Qt::Sheet);
    setWindowModality(Qt::WindowModal);
    open();
    return;
  }
  setWindowModality(Qt::ApplicationModal);
  exec();
}

void QvIMCommonAlertView::hideSelf() {
  // With two buttons this clicks the left one and reports false; with one button, front and back
  // are the same and the callback gets true.
  if (!buttons_.empty()) buttons_.back()->click();
}

void QvIMCommonAlertView::report() {
  if (reported_) return;
  // Set before the callback runs, so a callback that ends the alert again is not called twice.
  reported_ = true;
  const bool first = !buttons_.empty() && clickedButton() == buttons_.front();
  if (callback_) callback_(first);
}
