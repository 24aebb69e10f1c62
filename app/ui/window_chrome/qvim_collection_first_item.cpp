#include "app/ui/window_chrome/qvim_collection_first_item.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"

#include <QPixmap>
#include <QString>

namespace qvim_share_tile {

void styleFrame(platform::ui::Box* frame) {
  frame->setCornerRadius(4);
  frame->setClipsToBounds(true);
  frame->setBorder(1, WdSDKCommonTool::colorFromString("3A3A3C"));
  frame->setFillColor(WdSDKCommonTool::colorFromString("28292A"));
}

void showSelected(platform::ui::Box* frame, bool selected) {
  if (!frame) return;
  frame->setFillColor(WdSDKCommonTool::colorFromString(selected ? "3574FF" : "28292A"));
}

QColor nameColor() { return QColor::fromRgbF(1, 1, 1, 0.88f); }

}  // namespace qvim_share_tile

std::shared_ptr<QvIMCollectionFirstItem> QvIMCollectionFirstItem::create() {
  return std::make_shared<QvIMCollectionFirstItem>();
}

QvIMCollectionFirstItem::~QvIMCollectionFirstItem() = default;

QWidget* QvIMCollectionFirstItem::loadView() {
  auto* root = new QWidget;
  root->resize(kWidth, kHeight);
  firstMainView_ = new platform::ui::Box(root);
  qvim_share_tile::styleFrame(firstMainView_);
  firstMainView_->setGeometry(0, 0, kWidth, kHeight);
  firstMainImg_ = new platform::ui::ImageView(firstMainView_);
  firstMainImg_->setGeometry(kInset, kInset, kWidth - 2 * kInset, kHeight - 3 * kInset - kTextHeight);
  firstMainText_ = new NSLabel(firstMainView_);
  firstMainText_->setFont(platform::ui::systemFont(kTextFont));
  firstMainText_->setTextColor(qvim_share_tile::nameColor());
  firstMainText_->setTextAlignment(Qt::AlignCenter);
  firstMainText_->setGeometry(kInset, kHeight - kInset - kTextHeight, kWidth - 2 * kInset, kTextHeight);
  return root;
}

void QvIMCollectionFirstItem::setFirstModel(const std::shared_ptr<QvMScreenShareModel>& model) {
  firstModel_ = model;
  if (!model) return;
  if (firstMainImg_) firstMainImg_->setImage(QPixmap::fromImage(model->thumbImg()));
  if (firstMainText_) firstMainText_->setText(QString::fromStdString(model->sourceName()));
}

void QvIMCollectionFirstItem::setSelected(bool selected) {
  platform::ui::CollectionViewItem::setSelected(selected);
  qvim_share_tile::showSelected(firstMainView_, selected);
}
