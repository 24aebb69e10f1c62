/*
 * Describes a menu of on/off rows in three layers: a row widget, an item that holds the row's
 * values and owns the widget, and the menu that shows a list of items in a popover. Make the menu
 * with create, set its handler, then display it; updateWithDatasource replaces the rows later,
 * also while the popover is up. Values go from item to row only, so to show a changed state the
 * caller passes new items.
 */
#pragma once

#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/box.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "platform/ui/popover.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/view_controller.h"

class NSLabel;
namespace platform::ui {
class ImageView;
class TrackingArea;
}  // namespace platform::ui

// A switch row: check mark, title and optional subtitle; tinted with the
// pointing hand while the pointer is over it.
class QvIMAttendeePopMenuCell : public platform::ui::Box {
 public:
  // Pixels from the row's edges. The check mark's centre, 10 + 16 / 2 = 18, is the middle of a row
  // 36 high.
  static constexpr int kCheckboxLeft = 12;
  static constexpr int kCheckboxTop = 10;
  static constexpr int kCheckboxSize = 16;
  static constexpr int kTitleGap = 6;
  static constexpr int kTitleRight = 12;
  static constexpr int kTitleHeight = 20;
  static constexpr int kSubTitleGap = 8;
  static constexpr int kSubTitleRight = 6;
  static constexpr int kSubTitleHeight = 14;
  // The title ends at 28, so the subtitle runs from 30 to 44, the full height of a row that has
  // one.
  static constexpr int kSubTitleTop = 2;
  static constexpr double kHoverAlpha = 0.08;

  explicit QvIMAttendeePopMenuCell(const QRect& frame, QWidget* parent = nullptr);

  platform::ui::ImageView* checkbox() const { return checkbox_; }
  NSLabel* title() const { return title_; }
  NSLabel* subTitle() const { return subTitle_; }
  platform::ui::Box* line() const { return line_; }
  platform::ui::TrackingArea* area() const { return area_; }

  bool isSelect() const { return isSelect_; }
  // Changes only the state that a click is answered from; the check image is set apart from it in
  // updateCell.
  void setIsSelect(bool select) { isSelect_ = select; }
  // Receives the state the click asks for.
  void setCheckAction(std::function<void(bool)> action) { checkAction_ = std::move(action); }
  bool hasCheckAction() const { return static_cast<bool>(checkAction_); }

  void mouseEntered();
  void mouseExited();
  // The click gesture's end.
  void clickAction();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutSubviews();

  platform::ui::TrackingArea* area_ = nullptr;
  platform::ui::ImageView* checkbox_ = nullptr;
  NSLabel* title_ = nullptr;
  NSLabel* subTitle_ = nullptr;
  platform::ui::Box* line_ = nullptr;
  bool isSelect_ = false;
  // Empty until a menu takes the row; a click does nothing until then.
  std::function<void(bool)> checkAction_;
};

// One row's values, fixed at construction, with the widget that shows them. Having a single
// widget, an item can be on show in one menu at a time, but it can go on to another.
class QvIMAttendeePopMenuItem {
 public:
  static constexpr int kCellWidth = 172;
  static constexpr int kCellHeight = 44;
  static constexpr double kTitleFont = 14;
  static constexpr double kSubTitleFont = 11;

  // The row view is made here.
  QvIMAttendeePopMenuItem(const QString& title, const QString& subTitle, bool showLine, bool checked, bool needRed);
  ~QvIMAttendeePopMenuItem();
  // A copy would share the row, and the first of the two destroyed would take it from the other.
  QvIMAttendeePopMenuItem(const QvIMAttendeePopMenuItem&) = delete;
  QvIMAttendeePopMenuItem& operator=(const QvIMAttendeePopMenuItem&) = delete;

  const QString& titleStr() const { return titleStr_; }
  const QString& subString() const { return subString_; }
  bool showLine() const { return showLine_; }
  bool checked() const { return checked_; }
  bool needRed() const { return needRed_; }
  // Null only once the view tree that held it is gone.
  QvIMAttendeePopMenuCell* cell() const { return cell_; }

  // Whether the subtitle counts (not null-like): it decides the row's height.
  bool hasSubtitle() const;
  static QString checkImageName(const QString& title, bool checked);

  void updateCell();

 private:
  QString titleStr_;
  QString subString_;
  bool showLine_ = false;
  bool checked_ = false;
  bool needRed_ = false;
  // Turns null by itself if a parent deletes the row first, so the destructor does not touch a
  // dead widget.
  QPointer<QvIMAttendeePopMenuCell> cell_;
};

using QvIMAttendeePopMenuItems = std::vector<std::shared_ptr<QvIMAttendeePopMenuItem>>;

// The meeting switches under a small heading. A choice reports the row and
// the state it asks for, then closes; the caller applies the change.
class QvIMAttendeePopMenu : public platform::ui::ViewController {
 public:
  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr double kCornerRadius = 4;
  static constexpr int kHeadingInset = 12;
  static constexpr int kHeadingHeight = 16;
  static constexpr double kHeadingFont = 12;
  // The heading's 12 + 16; with the 4 below, a menu is 32 higher than its rows, such as 32 + 2 *
  // 36 = 104.
  static constexpr int kStackTop = 28;
  static constexpr int kStackBottom = 4;
  static constexpr int kRowHeight = 36;
  static constexpr int kRowWithSubtitleHeight = 44;

  using ChangeSelectAction = std::function<void(long index, bool state)>;

  static std::shared_ptr<QvIMAttendeePopMenu> create(const QString& title, const QvIMAttendeePopMenuItems& datasource,
                                                     const QSizeF& displaySize);
  ~QvIMAttendeePopMenu() override;

  void updateWithDatasource(const QvIMAttendeePopMenuItems& datasource, const QSizeF& displaySize);
  // May be empty, or changed while the menu is up; with no handler a click only closes the menu.
  void setChangeSelectAction(ChangeSelectAction action) { changeSelectAction_ = std::move(action); }
  // Showing again makes a new popover and closes the one before.
  void displayFromSourceView(QWidget* view);
  void dismissSelf();

  const QString& alertTitle() const { return alertTitle_; }
  const QvIMAttendeePopMenuItems& datasource() const { return datasource_; }
  QSizeF displaySize() const { return displaySize_; }
  std::shared_ptr<platform::ui::Popover> popover() const { return shown_.popover(); }
  platform::ui::StackView* stack() const { return stack_; }
  NSLabel* titleT() const { return titleT_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMAttendeePopMenu(const QString& title, const QvIMAttendeePopMenuItems& datasource, const QSizeF& displaySize);

  QString alertTitle_;
  QvIMAttendeePopMenuItems datasource_;
  QSizeF displaySize_;
  ChangeSelectAction changeSelectAction_;
  QvIMPopMenuShown shown_;
  QPointer<platform::ui::StackView> stack_;
  NSLabel* titleT_ = nullptr;
};
