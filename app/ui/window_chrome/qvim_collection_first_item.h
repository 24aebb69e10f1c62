#pragma once

#include "platform/ui/collection_view.h"

#include <QColor>
#include <QWidget>

#include <memory>

class NSLabel;
class QvMScreenShareModel;
namespace platform::ui {
class Box;
class ImageView;
}  // namespace platform::ui

// What both tiles of the picker share: the rounded frame and its colours,
// the thumbnail over the name line, and the name.
namespace qvim_share_tile {
void styleFrame(platform::ui::Box* frame);
void showSelected(platform::ui::Box* frame, bool selected);
QColor nameColor();

struct Parts {
  QWidget* root = nullptr;
  platform::ui::Box* frame = nullptr;
  platform::ui::ImageView* thumb = nullptr;
};
// The root, the frame over all of it and the thumbnail, `inset` in from the
// frame, above a name line `textHeight` high.
Parts makeTile(int width, int height, int inset, int textHeight);
NSLabel* makeName(QWidget* frame, double fontSize);
// Copies the source's thumbnail and name; a part not loaded yet is skipped.
void showSource(const QvMScreenShareModel& model, platform::ui::ImageView* thumb, NSLabel* name);
}  // namespace qvim_share_tile

// The picker's desktop tile: the display's thumbnail over its name, in a
// rounded frame that turns blue while selected.
class QvIMCollectionFirstItem : public platform::ui::CollectionViewItem {
 public:
  static constexpr const char* kIdentifier = "QvIMCollectionFirstItem";
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 140;
  static constexpr int kInset = 8;
  static constexpr int kTextHeight = 20;
  static constexpr double kTextFont = 12;

  static std::shared_ptr<QvIMCollectionFirstItem> create();
  ~QvIMCollectionFirstItem() override;

  // Kept weakly; its thumbnail and name are copied into the tile.
  std::shared_ptr<QvMScreenShareModel> firstModel() const { return firstModel_.lock(); }
  void setFirstModel(const std::shared_ptr<QvMScreenShareModel>& model);
  void setSelected(bool selected) override;

  platform::ui::Box* firstMainView() const { return firstMainView_; }
  platform::ui::ImageView* firstMainImg() const { return firstMainImg_; }
  NSLabel* firstMainText() const { return firstMainText_; }

 protected:
  QWidget* loadView() override;

 private:
  std::weak_ptr<QvMScreenShareModel> firstModel_;
  platform::ui::Box* firstMainView_ = nullptr;
  platform::ui::ImageView* firstMainImg_ = nullptr;
  NSLabel* firstMainText_ = nullptr;
};
