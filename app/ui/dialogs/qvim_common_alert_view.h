#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <vector>

class QAbstractButton;

// The platform's standard alert with the client's logo: a message, an
// optional sub-message and one or two buttons. The first (right-most,
// default) button reports YES.
class QvIMCommonAlertView : public QMessageBox {
 public:
  using Callback = std::function<void(bool)>;

  QvIMCommonAlertView(const QString& message, const QString& subString, const QString& leftButton,
                      const QString& rightButton, Callback callback);
  // The shorter forms: an empty sub-message and/or an empty left text.
  static QvIMCommonAlertView* createWithMessageLeftButton(const QString& message, const QString& leftButton,
                                                          const QString& rightButton, Callback callback);
  static QvIMCommonAlertView* createWithMessageSubString(const QString& message, const QString& subString,
                                                         const QString& rightButton, Callback callback);
  static QvIMCommonAlertView* createWithMessage(const QString& message, const QString& rightButton, Callback callback);

  // As a sheet of the window (returns at once), or application-modal
  // without one (returns when the alert has ended).
  void showFromWindow(QWidget* window);
  // Ends the alert as if its last button had been pressed.
  void hideSelf();

  void setCallback(Callback callback) { callback_ = std::move(callback); }
  // In the order they were added: the first is the default (right) one.
  const std::vector<QAbstractButton*>& alertButtons() const { return buttons_; }

 private:
  void report();

  Callback callback_;
  std::vector<QAbstractButton*> buttons_;
  bool reported_ = false;
};
