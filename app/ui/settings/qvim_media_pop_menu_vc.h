#pragma once

#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/box.h"
#include "platform/ui/popover.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/view_controller.h"

class NSLabel;
class QvIMTagView;
class QvIMMediaRowItem;
class QvIMMediaSectionItem;
class QvIMMediaPopMenuVC;
namespace platform::ui {
class ImageView;
class TrackingArea;
}  // namespace platform::ui

using QvIMMediaRowItems = std::vector<std::shared_ptr<QvIMMediaRowItem>>;
using QvIMMediaSectionItems = std::vector<std::shared_ptr<QvIMMediaSectionItem>>;

// One row of the device menu: title, the "异常" tag, the check mark, the
// separator and the hover highlight. A finished left click hands the row to
// its action.
class QvIMMediaPopMenuCell : public platform::ui::Box {
 public:
  static constexpr int kCellWidth = 278;
  static constexpr int kCellHeight = 51;
  static constexpr int kTitleInset = 16;
  static constexpr int kTitleHeight = 16;
  static constexpr int kTitleTagGap = 4;
  static constexpr int kCheckboxSize = 16;
  static constexpr int kCheckboxRight = 16;
  static constexpr int kTagWidth = 36;
  static constexpr int kTagHeight = 18;
  static constexpr int kTagCheckboxGap = 12;
  static constexpr int kLineInset = 8;
  static constexpr double kLineHeight = 0.5;
  static constexpr int kHighlightInset = 8;
  static constexpr int kHighlightHeight = 34;
  static constexpr double kHighlightRadius = 4;
  static constexpr double kHoverAlpha = 0.08;
  // The pointer's zone, bottom-left coordinates of the cell.
  static constexpr int kTrackingBottom = 8;
  static constexpr int kTrackingWidth = 278;
  static constexpr int kTrackingHeight = 35;

  explicit QvIMMediaPopMenuCell(const QRect& frame, QWidget* parent = nullptr);
  ~QvIMMediaPopMenuCell() override;

  QvIMTagView* tagView() const { return tagView_; }
  platform::ui::ImageView* checkbox() const { return checkbox_; }
  platform::ui::Box* selectionBg() const { return selectionBg_; }
  NSLabel* title() const { return title_; }
  platform::ui::Box* line() const { return line_; }
  platform::ui::TrackingArea* trackingArea() const { return area_; }
  // The image resource the check box shows; empty when it shows none.
  const QString& checkboxImageName() const { return checkboxImageName_; }
  void setCheckboxImageName(const QString& name);

  // Held weakly: the row owns its cell.
  std::shared_ptr<QvIMMediaRowItem> model() const { return model_.lock(); }
  void setModel(const std::weak_ptr<QvIMMediaRowItem>& model) { model_ = model; }

  void mouseEntered();
  void mouseExited();
  // The one-click gesture's end: the row's action with the row.
  void clickAction();
  // Places the subviews for the row's check box column and tag.
  void layoutContent(bool checkboxColumn, bool tagShown);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  platform::ui::Box* selectionBg_ = nullptr;
  NSLabel* title_ = nullptr;
  QvIMTagView* tagView_ = nullptr;
  platform::ui::ImageView* checkbox_ = nullptr;
  platform::ui::Box* line_ = nullptr;
  platform::ui::TrackingArea* area_ = nullptr;
  QString checkboxImageName_;
  bool checkboxColumn_ = false;
  bool tagShown_ = false;
  std::weak_ptr<QvIMMediaRowItem> model_;
};

// A row's data; owns its cell and draws into it.
class QvIMMediaRowItem : public std::enable_shared_from_this<QvIMMediaRowItem> {
 public:
  using Action = std::function<void(const std::shared_ptr<QvIMMediaRowItem>& row)>;
  static constexpr double kTitleFont = 12;
  static constexpr double kTitleAlpha = 0.66;
  static constexpr double kTagFont = 12;

  static std::shared_ptr<QvIMMediaRowItem> create(const QString& title, bool showCheckbox, bool checked);
  ~QvIMMediaRowItem();
  QvIMMediaRowItem(const QvIMMediaRowItem&) = delete;
  QvIMMediaRowItem& operator=(const QvIMMediaRowItem&) = delete;

  bool showCheckbox() const { return showCheckbox_; }
  void setShowCheckbox(bool show) { showCheckbox_ = show; }
  bool checked() const { return checked_; }
  void setChecked(bool checked) { checked_ = checked; }
  bool showLine() const { return showLine_; }
  void setShowLine(bool show) { showLine_ = show; }
  bool showTag() const { return showTag_; }
  void setShowTag(bool show) { showTag_ = show; }
  const Action& action() const { return action_; }
  void setAction(Action action) { action_ = std::move(action); }
  // Empty for action rows.
  const std::optional<QString>& devicePid() const { return devicePid_; }
  void setDevicePid(const std::optional<QString>& pid) { devicePid_ = pid; }
  int64_t res() const { return res_; }
  void setRes(int64_t res) { res_ = res; }
  const QString& detailStr() const { return detailStr_; }
  void setDetailStr(const QString& text) { detailStr_ = text; }

  // Made on first use; every call points the cell back at this row.
  QvIMMediaPopMenuCell* cell();
  // Draws the cell from the row's fields.
  void updateCell();

 private:
  QvIMMediaRowItem(const QString& title, bool showCheckbox, bool checked);

  bool showCheckbox_ = false;
  bool checked_ = false;
  bool showLine_ = false;
  bool showTag_ = false;
  Action action_;
  std::optional<QString> devicePid_;
  int64_t res_ = 0;
  QString detailStr_;
  QPointer<QvIMMediaPopMenuCell> cell_;
};

// A titled or untitled group of rows with one callback.
class QvIMMediaSectionItem {
 public:
  // Row index, the row, and the menu (empty once the menu is gone).
  using Action = std::function<void(int64_t index, const std::shared_ptr<QvIMMediaRowItem>& row,
                                    const std::shared_ptr<QvIMMediaPopMenuVC>& menu)>;
  // The section type the resolution rows' section carries.
  static constexpr uint64_t kResolutionSectionType = 4;

  static std::shared_ptr<QvIMMediaSectionItem> create(const QString& title, const QvIMMediaRowItems& rows,
                                                      Action callback);
  ~QvIMMediaSectionItem();
  QvIMMediaSectionItem(const QvIMMediaSectionItem&) = delete;
  QvIMMediaSectionItem& operator=(const QvIMMediaSectionItem&) = delete;

  uint64_t sectionType() const { return sectionType_; }
  void setSectionType(uint64_t type) { sectionType_ = type; }
  const Action& sectionAction() const { return sectionAction_; }
  void setSectionAction(Action action) { sectionAction_ = std::move(action); }
  // A null-like title (WdSDKCommonTool::isNULL) makes an untitled section.
  const QString& titleStr() const { return titleStr_; }
  void setTitleStr(const QString& title) { titleStr_ = title; }
  const QvIMMediaRowItems& rowArray() const { return rowArray_; }
  void setRowArray(const QvIMMediaRowItems& rows) { rowArray_ = rows; }
  int64_t selectIdx() const { return selectIdx_; }
  void setSelectIdx(int64_t index) { selectIdx_ = index; }

 private:
  QvIMMediaSectionItem(const QString& title, const QvIMMediaRowItems& rows, Action callback);

  uint64_t sectionType_ = 0;
  Action sectionAction_;
  QString titleStr_;
  QvIMMediaRowItems rowArray_;
  int64_t selectIdx_ = 0;
};

// The check-mark menu of the device arrows: sections of rows in a white
// rounded panel, in a transient popover above the source view. A click
// moves the check within its section, calls the section back and closes the
// menu. Made, shown once and closed; held in a shared_ptr, the shown
// popover holds it too and it holds the popover only weakly.
class QvIMMediaPopMenuVC : public platform::ui::ViewController {
 public:
  static constexpr int kRowHeight = 36;
  static constexpr int kSectionTitleHeight = 36;
  static constexpr int kMargin = 8;
  static constexpr double kCornerRadius = 4;
  static constexpr int kTitleTop = 10;
  static constexpr int kTitleInset = 16;
  static constexpr int kTitleHeight = 16;
  static constexpr double kTitleFont = 12;

  // Nothing is built before the view loads.
  QvIMMediaPopMenuVC(const QvIMMediaSectionItems& datasource, const QSizeF& displaySize);
  ~QvIMMediaPopMenuVC() override;

  // 36 per row, 36 per section but one, 8 above and below.
  static double contentHeight(const QvIMMediaSectionItems& datasource);

  std::shared_ptr<platform::ui::Popover> displayFromSourceView(QWidget* view);
  // Only the width counts; the height follows the rows.
  void updateWithDatasource(const QvIMMediaSectionItems& datasource, const QSizeF& displaySize);
  void dismissSelf();
  void updateSelectedRes(int64_t res);
  void updateSelectedDevice(const QString& devicePid, uint64_t type);
  // The popover closed: the rows go, and the datasource with them.
  void popoverDidClose();

  const QvIMMediaSectionItems& datasource() const { return datasource_; }
  platform::ui::StackView* stack() const { return stack_; }
  std::shared_ptr<platform::ui::Popover> popover() const { return popover_.lock(); }
  QSizeF displaySize() const { return displaySize_; }
  bool isShown() const;
  // The section containers in the stack, in order.
  std::vector<QWidget*> sectionViews() const;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void releaseCells();

  QvIMMediaSectionItems datasource_;
  QPointer<platform::ui::StackView> stack_;
  std::weak_ptr<platform::ui::Popover> popover_;
  QSizeF displaySize_;
};
