#include "app/ui/dialogs/qvim_extend_item.h"

#include "app/ui/dialogs/qvim_extend_cell.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"

std::shared_ptr<QvIMExtendItem> QvIMExtendItem::createWithTitle(const QString& title, long value) {
  std::shared_ptr<QvIMExtendItem> item(new QvIMExtendItem);
  item->detailStr_ = title;
  item->value_ = value;
  return item;
}

QvIMExtendItem::~QvIMExtendItem() {
  // A row still in a list goes with the list; a free one goes with its item.
  if (cell_ && !cell_->parentWidget()) delete cell_.data();
}

QvIMExtendCell* QvIMExtendItem::cell() {
  if (!cell_) cell_ = new QvIMExtendCell;
  cell_->setModel(weak_from_this());
  return cell_;
}

void QvIMExtendItem::updateCell() {
  QvIMExtendCell* row = cell();
  row->title()->setStringValue(detailStr_);
  row->checkbox()->setVisible(checked_);
}
