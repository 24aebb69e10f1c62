#pragma once

#include "platform/ui/view_controller.h"

#include <QPointer>
#include <QSizeF>
#include <QVariant>

#include <memory>

class QvWindowController;
namespace platform::ui {
class Box;
class Window;
}

// Base of the dialogs that lay themselves over the meeting window: a white
// mask that swallows clicks under a centred card. While the local user
// shares the screen the dialog is a small window of its own instead,
// centred on the main screen, without mask.
class QvIMParentViewController : public platform::ui::ViewController {
 public:
  static constexpr double kMaskAlpha = 0.45;
  static constexpr int kOwnWindowLevel = 22;

  ~QvIMParentViewController() override;

  platform::ui::Box* maskView();
  void setMaskView(platform::ui::Box* mask);
  // The mask's click: nothing, so clicks neither close the dialog nor reach
  // the window below.
  void maskAction() {}
  // Subclasses call it first when they build their views.
  void layoutParentSubview();

  void presentSelfAsSheet();
  // The base uses only the size; subclasses call it first, then rebuild.
  virtual void refreshWithDataSource(const QVariant& dataSource, const QSizeF& displaySize, const QVariant& content);
  void dismissSheet();

  QSizeF displaySize() const { return displaySize_; }
  void setDisplaySize(const QSizeF& size) { displaySize_ = size; }
  std::shared_ptr<QvWindowController> windowCtrl() const { return windowCtrl_.lock(); }
  void setWindowCtrl(const std::shared_ptr<QvWindowController>& ctrl) { windowCtrl_ = ctrl; }
  std::shared_ptr<platform::ui::Window> presentWindow() const { return presentWindow_.lock(); }
  void setPresentWindow(const std::shared_ptr<platform::ui::Window>& window) { presentWindow_ = window; }

 protected:
  QvIMParentViewController() = default;

 private:
  bool rootReportsSharing() const;

  QPointer<platform::ui::Box> maskView_;
  QSizeF displaySize_;
  std::weak_ptr<QvWindowController> windowCtrl_;
  std::weak_ptr<platform::ui::Window> presentWindow_;
  // Holds the embedded dialog when there is no root controller to do it.
  std::shared_ptr<ViewController> selfHold_;
};
