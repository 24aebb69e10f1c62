#include "app/ui/window_chrome/qvim_screen_share_item_cell.h"

#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_collection_first_item.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"

#include <QPixmap>
#include <QString>

std::shared_ptr<QvIMScreenShareItemCell> QvIMScreenShareItemCell::create() {
  return std::make_shared<QvIMScreenShareItemCell>();
}

QvIMScreenShareItemCell::~QvIMScreenShareItemCell() = default;

QWidget* QvIMScreenShareItemCell::loadView() {
  auto* root = new QWidget;
  root->resize(kWidth, kHeight);
  mainView_ = new platform::ui::Box(root);
  qvim_share_tile::styleFrame(mainView_);
  mainView_->setGeometry(0, 0, kWidth, kHeight);
  mainImg_ = new platform::ui::ImageView(mainView_);
  mainImg_->setGeometry(kInset, kInset, kWidth - 2 * kInset, kHeight - 3 * kInset - kTextHeight);
  // The application's icon left of the name, on the name's middle.
  const int textTop = kHeight - kInset - kTextHeight;
  logoImg_ = new platform::ui::ImageView(mainView_);
  logoImg_->setGeometry(kInset, textTop + (kTextHeight - kLogoSize) / 2, kLogoSize, kLogoSize);
  mainText_ = new NSLabel(mainView_);
  mainText_->setFont(platform::ui::systemFont(kTextFont));
  mainText_->setTextColor(qvim_share_tile::nameColor());
  const int textLeft = kInset + kLogoSize + kLogoGap;
  mainText_->setGeometry(textLeft, textTop, kWidth - kInset - textLeft, kTextHeight);
  return root;
}

void QvIMScreenShareItemCell::setSecondModel(const std::shared_ptr<QvMScreenShareModel>& model) {
  secondModel_ = model;
  if (!model) return;
  if (mainImg_) mainImg_->setImage(QPixmap::fromImage(model->thumbImg()));
  if (mainText_) mainText_->setText(QString::fromStdString(model->sourceName()));
  if (logoImg_) logoImg_->setImage(QPixmap::fromImage(model->iconImg()));
}

void QvIMScreenShareItemCell::setSelected(bool selected) {
  platform::ui::CollectionViewItem::setSelected(selected);
  qvim_share_tile::showSelected(mainView_, selected);
}
