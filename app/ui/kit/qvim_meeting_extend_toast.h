#pragma once

#include "platform/ui/box.h"

#include <QString>
#include <QStringList>

class NSLabel;
namespace platform::ui {
class ImageView;
class TextField;
}

// A one-line result toast (success or failure) at the top of a window.
// Stacks by slot only; goes by itself after 4.25 s unless persistent.
class QvIMMeetingExtendToast : public platform::ui::Box {
 public:
  static constexpr int kHeight = 32;
  static constexpr int kFirstTop = 30;
  static constexpr int kSlotStep = 40;
  static constexpr int kExtraWidth = 48;
  static constexpr int kIconLeft = 8;
  static constexpr int kIconSize = 20;
  static constexpr int kTextGap = 2;
  static constexpr int kTextHeight = 18;
  static constexpr int kTextRightInset = 8;
  static constexpr double kFontSize = 14;
  static constexpr double kCornerRadius = 8;
  static constexpr double kLifetimeSeconds = 4.25;

  static QvIMMeetingExtendToast* showSuccessMessage(const QString& message, QWidget* window);
  static QvIMMeetingExtendToast* showFailureMessage(const QString& message, QWidget* window);
  // Success style in slot 0, never removed by itself: the caller removes it.
  static QvIMMeetingExtendToast* showPersistInfoMessage(const QString& message, QWidget* window);
  // Text i in slot i, each removed by itself.
  static void showSuccessMessageArr(const QStringList& messages, QWidget* window);

  QvIMMeetingExtendToast(const QString& message, bool statu);
  ~QvIMMeetingExtendToast() override;

  void showOnWindow(QWidget* window);
  void showOnWindow(QWidget* window, int additionalTopOffset);
  void _showOnWindow(QWidget* window, bool autoDismiss, int listIndex);

  QString detailString() const { return detailString_; }
  bool isSuccess() const { return isSuccess_; }
  platform::ui::TextField* label() const { return label_; }
  platform::ui::ImageView* iconView() const { return icon_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupView();

  QString detailString_;
  bool isSuccess_;
  platform::ui::ImageView* icon_ = nullptr;
  platform::ui::TextField* label_ = nullptr;
};
