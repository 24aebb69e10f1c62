#pragma once

#include <QMetaType>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class QvIMExtendCell;

// One duration choice of the meeting-extension dialog; owns its row.
class QvIMExtendItem : public std::enable_shared_from_this<QvIMExtendItem> {
 public:
  using List = std::vector<std::shared_ptr<QvIMExtendItem>>;

  static std::shared_ptr<QvIMExtendItem> createWithTitle(const QString& title, long value);
  ~QvIMExtendItem();
  QvIMExtendItem(const QvIMExtendItem&) = delete;
  QvIMExtendItem& operator=(const QvIMExtendItem&) = delete;

  // The row, made on first use; every call points it back at this item.
  QvIMExtendCell* cell();
  // Writes the label into the row and shows the check mark when checked.
  void updateCell();

  const QString& detailStr() const { return detailStr_; }
  void setDetailStr(const QString& text) { detailStr_ = text; }
  long value() const { return value_; }
  void setValue(long value) { value_ = value; }
  bool checked() const { return checked_; }
  void setChecked(bool checked) { checked_ = checked; }

 private:
  QvIMExtendItem() = default;

  QString detailStr_;
  long value_ = 0;
  bool checked_ = false;
  QPointer<QvIMExtendCell> cell_;
};

Q_DECLARE_METATYPE(QvIMExtendItem::List)
