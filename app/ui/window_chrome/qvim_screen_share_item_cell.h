#pragma once

#include "platform/ui/collection_view.h"

#include <memory>

class NSLabel;
class QvMScreenShareModel;
namespace platform::ui {
class Box;
class ImageView;
}  // namespace platform::ui

// The picker's window tile: the window's thumbnail over its application's
// icon and its name, in a rounded frame that turns blue while selected.
class QvIMScreenShareItemCell : public platform::ui::CollectionViewItem {
 public:
  static constexpr const char* kIdentifier = "QvIMScreenShareItemCell";
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 140;
  static constexpr int kInset = 8;
  static constexpr int kTextHeight = 20;
  static constexpr int kLogoSize = 16;
  static constexpr int kLogoGap = 4;
  static constexpr double kTextFont = 12;

  static std::shared_ptr<QvIMScreenShareItemCell> create();
  ~QvIMScreenShareItemCell() override;

  // Kept weakly; its thumbnail, name and icon are copied into the tile.
  std::shared_ptr<QvMScreenShareModel> secondModel() const { return secondModel_.lock(); }
  void setSecondModel(const std::shared_ptr<QvMScreenShareModel>& model);
  void setSelected(bool selected) override;

  platform::ui::Box* mainView() const { return mainView_; }
  platform::ui::ImageView* mainImg() const { return mainImg_; }
  NSLabel* mainText() const { return mainText_; }
  platform::ui::ImageView* logoImg() const { return logoImg_; }

 protected:
  QWidget* loadView() override;

 private:
  std::weak_ptr<QvMScreenShareModel> secondModel_;
  platform::ui::Box* mainView_ = nullptr;
  platform::ui::ImageView* mainImg_ = nullptr;
  NSLabel* mainText_ = nullptr;
  platform::ui::ImageView* logoImg_ = nullptr;
};
