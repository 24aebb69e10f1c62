#pragma once

#include <QColor>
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
class QvIMTagView;
namespace platform::ui {
class TrackingArea;
}  // namespace platform::ui

// One row of the more menu: its text, the warning tag after it and a
// separator along its bottom; tinted under the pointer. A click counts when
// it is released inside the row.
class QvIMMorePopMenuCell : public platform::ui::Box {
 public:
  static constexpr int kTitleLeft = 12;
  static constexpr int kTitleMaxWidth = 194;
  static constexpr int kTitleHeight = 18;
  static constexpr int kTagWidth = 36;
  static constexpr int kTagHeight = 18;
  static constexpr int kTagGap = 8;
  static constexpr double kHoverAlpha = 0.08;

  explicit QvIMMorePopMenuCell(QWidget* parent = nullptr);
  ~QvIMMorePopMenuCell() override;

  NSLabel* title() const { return title_; }
  QvIMTagView* tagView() const { return tagView_; }
  platform::ui::Box* lineView() const { return lineView_; }
  platform::ui::TrackingArea* area() const { return area_; }

  void setCheckAction(std::function<void()> action) { checkAction_ = std::move(action); }
  const std::function<void()>& checkAction() const { return checkAction_; }

  void mouseEntered();
  void mouseExited();
  // A finished click on the row: logs the text shown and runs checkAction.
  void onClick();
  // Lays out title and tag after the title's text changed.
  void layoutContent();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  NSLabel* title_ = nullptr;
  QvIMTagView* tagView_ = nullptr;
  platform::ui::Box* lineView_ = nullptr;
  platform::ui::TrackingArea* area_ = nullptr;
  std::function<void()> checkAction_;
};

// A row's data; owns its row view and renders into it.
class QvIMMorePopMenuItem {
 public:
  QvIMMorePopMenuItem(const QString& titleStr, bool showLine, const QColor& titleColor);
  ~QvIMMorePopMenuItem();
  QvIMMorePopMenuItem(const QvIMMorePopMenuItem&) = delete;
  QvIMMorePopMenuItem& operator=(const QvIMMorePopMenuItem&) = delete;

  const QString& titleStr() const { return titleStr_; }
  void setTitleStr(const QString& text) { titleStr_ = text; }
  const QColor& titleColor() const { return titleColor_; }
  void setTitleColor(const QColor& color) { titleColor_ = color; }
  bool showLine() const { return showLine_; }
  void setShowLine(bool show) { showLine_ = show; }
  bool showTag() const { return showTag_; }
  // Shown at the next updateCell.
  void setShowTag(bool show) { showTag_ = show; }

  // Made on first use and kept for the item's life.
  QvIMMorePopMenuCell* cell();
  void updateCell();

 private:
  QString titleStr_;
  QColor titleColor_;
  bool showLine_ = false;
  bool showTag_ = false;
  QPointer<QvIMMorePopMenuCell> cell_;
};

using QvIMMorePopMenuItems = std::vector<std::shared_ptr<QvIMMorePopMenuItem>>;

// The more menu: the items' rows stacked in a white rounded panel of the
// display size, shown in a new transient popover without an arrow each time
// it is presented. Held in a shared_ptr; the shown popover holds it too,
// and it holds the popover only weakly.
class QvIMMorePopMenu : public platform::ui::ViewController {
 public:
  static constexpr int kStackInset = 8;
  static constexpr int kRowHeight = 28;
  static constexpr double kCornerRadius = 4;

  // Nothing is built before the view loads.
  QvIMMorePopMenu(const QvIMMorePopMenuItems& datasource, const QSizeF& displaySize);
  ~QvIMMorePopMenu() override;

  // Rebuilds the rows and sizes the menu (and an open popover).
  void updateWithDatasource(const QvIMMorePopMenuItems& datasource, const QSizeF& displaySize);
  // On the view's min-Y edge.
  std::shared_ptr<platform::ui::Popover> displayFromSourceView(QWidget* view);
  std::shared_ptr<platform::ui::Popover> displayFromSourceView(QWidget* view, platform::ui::RectEdge edge);
  void dismissSelf();
  bool isShown() const;
  // Gets the zero-based index of the chosen row.
  void setChangeSelectAction(std::function<void(long)> action) { changeSelectAction_ = std::move(action); }

  const QvIMMorePopMenuItems& datasource() const { return datasource_; }
  QSizeF displaySize() const { return displaySize_; }
  std::shared_ptr<platform::ui::Popover> popover() const { return shown_.popover(); }
  platform::ui::StackView* stack() const { return stack_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMMorePopMenuItems datasource_;
  QSizeF displaySize_;
  std::function<void(long)> changeSelectAction_;
  QvIMPopMenuShown shown_;
  QPointer<platform::ui::StackView> stack_;
};
