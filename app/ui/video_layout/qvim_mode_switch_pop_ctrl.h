#pragma once

#include <QPointer>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "platform/ui/view_controller.h"

class NSLabel;
namespace platform::ui {
class Box;
class ImageView;
}  // namespace platform::ui

// The view-mode popover: a gallery and a speaker tile side by side, the
// active layout's outlined. A click on the other tile reports its mode;
// any click that counts closes the popover.
class QvIMModeSwitchPopCtrl : public platform::ui::ViewController {
 public:
  static constexpr int64_t kModeGallery = 0;
  static constexpr int64_t kModeFocus = 1;
  static constexpr int kTileWidth = 120;
  static constexpr int kTileHeight = 98;
  static constexpr int kTileInset = 16;
  static constexpr double kTileRadius = 8;
  static constexpr double kTileBorderAlpha = 0.16;
  static constexpr int kPictureWidth = 80;
  static constexpr int kPictureHeight = 48;
  static constexpr int kPictureTop = 12;
  static constexpr int kCaptionHeight = 18;
  static constexpr int kCaptionGap = 8;
  static constexpr double kCaptionFont = 14;
  static constexpr double kCaptionAlpha = 0.86;
  static constexpr const char* kActiveColor = "1E64FF";

  using SwitchBlock = std::function<void(int64_t mode)>;

  // Stores both; nothing is built before the view loads.
  static std::shared_ptr<QvIMModeSwitchPopCtrl> create(const QSizeF& displaySize, SwitchBlock result);
  ~QvIMModeSwitchPopCtrl() override;

  // Below the view, against its bounds.
  void displayFromSourceView(QWidget* view);
  void dismiss();
  bool isShown() const { return shown_.isShown(); }
  std::shared_ptr<platform::ui::Popover> popover() const { return shown_.popover(); }

  QSizeF displaySize() const { return displaySize_; }
  const SwitchBlock& switchBlock() const { return switchBlock_; }
  void setSwitchBlock(SwitchBlock block) { switchBlock_ = std::move(block); }
  bool isFocus() const { return isFocus_; }
  // Loading the view overwrites it from the room state.
  void setIsFocus(bool focus) { isFocus_ = focus; }

  platform::ui::Box* galleryMainView();
  platform::ui::Box* focusMainView();
  platform::ui::ImageView* galleryPicture() const { return galleryPicture_; }
  NSLabel* galleryCaption() const { return galleryCaption_; }
  platform::ui::ImageView* focusPicture() const { return focusPicture_; }
  NSLabel* focusCaption() const { return focusCaption_; }

  // The tiles' click handlers: `state` is the recogniser's.
  void galleryClickAction(int state);
  void focusClickAction(int state);

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMModeSwitchPopCtrl(const QSizeF& displaySize, SwitchBlock result);
  platform::ui::Box* makeTile(const char* image, const char* caption, platform::ui::ImageView*& picture,
                              NSLabel*& label, void (QvIMModeSwitchPopCtrl::*handler)(int));
  void chosen(bool reports, int64_t mode);

  QSizeF displaySize_;
  SwitchBlock switchBlock_;
  bool isFocus_ = false;
  QPointer<platform::ui::Box> galleryMainView_;
  QPointer<platform::ui::Box> focusMainView_;
  platform::ui::ImageView* galleryPicture_ = nullptr;
  NSLabel* galleryCaption_ = nullptr;
  platform::ui::ImageView* focusPicture_ = nullptr;
  NSLabel* focusCaption_ = nullptr;
  QvIMPopMenuShown shown_;
};
