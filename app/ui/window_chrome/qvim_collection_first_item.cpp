/*
 * Builds the picker's desktop tile and the helpers that give share tiles their common look.
 * loadView makes the widgets and keeps pointers to them; setFirstModel then fills in the picture
 * and name, and setSelected recolours the frame. The helpers skip parts that are still null, so
 * the two setters can also be called before the view is loaded.
 */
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
  // The unselected colour has to match the fill in styleFrame, or a tile would look different
  // after being selected once.
  frame->setFillColor(WdSDKCommonTool::colorFromString(selected ? "3574FF" : "28292A"));
}

QColor nameColor() { return QColor::fromRgbF(1, 1, 1, 0.88f); }

// The root is created without a parent, so whoever receives the Parts has to take it over.
Parts makeTile(int width, int height, int inset, int textHeight) {
  Parts parts;
  parts.root = new QWidget;
  parts.root->resize(width, height);
  parts.frame = new platform::ui::Box(parts.root);
  styleFrame(parts.frame);
  parts.frame->setGeometry(0, 0, width, height);
  parts.thumb = new platform::ui::ImageView(parts.frame);
  // Three insets are taken off the height: above the thumbnail, between it and the name, and below
  // the name. For 200 x 140 with inset 8 and text height 20 this gives 184 x 96, ending at y 104.
  parts.thumb->setGeometry(inset, inset, width - 2 * inset, height - 3 * inset - textHeight);
  return parts;
}

NSLabel* makeName(QWidget* frame, double fontSize) {
  auto* name = new NSLabel(frame);
  name->setFont(platform::ui::systemFont(fontSize));
  name->setTextColor(nameColor());
  return name;
}

void showSource(const QvMScreenShareModel& model, platform::ui::ImageView* thumb, NSLabel* name) {
  if (thumb) thumb->setImage(QPixmap::fromImage(model.thumbImg()));
  if (name) name->setText(QString::fromStdString(model.sourceName()));
}

}  // namespace qvim_share_tile

std::shared_ptr<QvIMCollectionFirstItem> QvIMCollectionFirstItem::create() {
  return std::make_shared<QvIMCollectionFirstItem>();
}

QvIMCollectionFirstItem::~QvIMCollectionFirstItem() = default;

QWidget* QvIMCollectionFirstItem::loadView() {
  const qvim_share_tile::Parts tile = qvim_share_tile::makeTile(kWidth, kHeight, kInset, kTextHeight);
  firstMainView_ = tile.frame;
  firstMainImg_ = tile.thumb;
  firstMainText_ = qvim_share_tile::makeName(firstMainView_, kTextFont);
  firstMainText_->setTextAlignment(Qt::AlignCenter);
  // The name starts at 140 - 8 - 20 = 112, one inset below the thumbnail.
  firstMainText_->setGeometry(kInset, kHeight - kInset - kTextHeight, kWidth - 2 * kInset, kTextHeight);
  return tile.root;
}

void QvIMCollectionFirstItem::setFirstModel(const std::shared_ptr<QvMScreenShareModel>& model) {
  // The weak reference is replaced even by a null model, while the picture and name on show then
  // stay as they are.
  firstModel_ = model;
  if (model) qvim_share_tile::showSource(*model, firstMainImg_, firstMainText_);
}

void QvIMCollectionFirstItem::setSelected(bool selected) {
  // The base class gets the new state first; the frame colour is this tile's own addition.
  platform::ui::CollectionViewItem::setSelected(selected);
  qvim_share_tile::showSelected(firstMainView_, selected);
}
