#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "platform/ui/popover.h"
#include "platform/ui/view_controller.h"

class NSLabel;

// The blue bubble under the share toolbar's microphone button saying that
// the microphone's audio does not get through. It stays open when the user
// clicks elsewhere; only its owner removes it.
class QvIMAudioWrongPopCtrl : public platform::ui::ViewController {
 public:
  static constexpr int kWidth = 240;
  static constexpr int kHeight = 36;
  static constexpr double kCornerRadius = 8;
  static constexpr int kTextHeight = 16;
  static constexpr double kTextFont = 12;
  static constexpr int kArrowCoverWidth = 30;
  static constexpr int kArrowCoverHeight = 13;
  static const char* const kBlue;
  static const QString kText;

  static std::shared_ptr<QvIMAudioWrongPopCtrl> create();
  ~QvIMAudioWrongPopCtrl() override;

  // Below an unflipped anchor, against its bounds.
  void displayFromSourceView(QWidget* anchor);
  void dismissSelf();
  std::shared_ptr<platform::ui::Popover> popover() const { return popover_.lock(); }
  NSLabel* textLabel() const { return text_; }
  // The patch over the arrow once the bubble has appeared.
  QWidget* arrowCover() const { return arrowCover_; }
  // Paints the popover's frame blue, so that the whole bubble, arrow
  // included, is one colour.
  void viewDidAppear() override;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMAudioWrongPopCtrl() = default;
  void createSubview();

  std::weak_ptr<platform::ui::Popover> popover_;
  NSLabel* text_ = nullptr;
  QPointer<QWidget> arrowCover_;
};
