#include "app/ui/window_chrome/qvim_screen_share_item_cell.h"

#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_collection_first_item.h"
#include "platform/ui/box.h"
#include "platform/ui/image_view.h"

#include <QPixmap>
#include <QString>

std::shared_ptr<QvIMScreenShareItemCell> QvIMScreenShareItemCell::create() {
  return std::make_shared<QvIMScreenShareItemCell>();
}

QvIMScreenShareItemCell::~QvIMScreenShareItemCell() = default;

QWidget* QvIMScreenShareItemCell::loadView() {
  const qvim_share_tile::Parts tile = qvim_share_tile::makeTile(kWidth, kHeight, kInset, kTextHeight);
  mainView_ = tile.frame;
  mainImg_ = tile.thumb;
  // The application's icon left of the name, on the name's middle.
  const int textTop = kHeight - kInset - kTextHeight;
  logoImg_ = new platform::ui::ImageView(mainView_);
  logoImg_->setGeometry(kInset, textTop + (kTextHeight - kLogoSize) / 2, kLogoSize, kLogoSize);
  mainText_ = qvim_share_tile::makeName(mainView_, kTextFont);
  const int textLeft = kInset + kLogoSize + kLogoGap;
  mainText_->setGeometry(textLeft, textTop, kWidth - kInset - textLeft, kTextHeight);
  return tile.root;
}

void QvIMScreenShareItemCell::setSecondModel(const std::shared_ptr<QvMScreenShareModel>& model) {
  secondModel_ = model;
  if (!model) return;
  qvim_share_tile::showSource(*model, mainImg_, mainText_);
  if (logoImg_) logoImg_->setImage(QPixmap::fromImage(model->iconImg()));
}

void QvIMScreenShareItemCell::setSelected(bool selected) {
  platform::ui::CollectionViewItem::setSelected(selected);
  qvim_share_tile::showSelected(mainView_, selected);
}
