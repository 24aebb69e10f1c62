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
class QvIMRightPopMenuItem;
namespace platform::ui {
class ImageView;
class TrackingArea;
}  // namespace platform::ui

// One row of the icon menu: a 16-point icon and the text after it; tinted
// under the pointer. A click counts when it is released inside the row.
class QvIMRightPopMenuCell : public platform::ui::Box {
 public:
  static constexpr int kWidth = 118;
  static constexpr int kHeight = 32;
  static constexpr int kIconLeft = 12;
  static constexpr int kIconSize = 16;
  static constexpr int kTitleLeft = 34;
  static constexpr int kTitleRight = 16;
  static constexpr int kTitleHeight = 20;
  static constexpr double kHoverAlpha = 0.08;

  explicit QvIMRightPopMenuCell(QWidget* parent = nullptr);
  ~QvIMRightPopMenuCell() override;

  platform::ui::ImageView* checkbox() const { return checkbox_; }
  NSLabel* title() const { return title_; }
  platform::ui::TrackingArea* area() const { return area_; }
  // Held weakly.
  void setModel(const std::weak_ptr<QvIMRightPopMenuItem>& model) { model_ = model; }
  std::shared_ptr<QvIMRightPopMenuItem> model() const { return model_.lock(); }

  void setSelectAction(std::function<void()> action) { selectAction_ = std::move(action); }
  const std::function<void()>& selectAction() const { return selectAction_; }

  void mouseEntered();
  void mouseExited();
  // A finished click inside the row: with a row handler, logs the item's
  // text and runs it; without one, nothing.
  void clickAction();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutContent();

  platform::ui::ImageView* checkbox_ = nullptr;
  NSLabel* title_ = nullptr;
  platform::ui::TrackingArea* area_ = nullptr;
  std::weak_ptr<QvIMRightPopMenuItem> model_;
  std::function<void()> selectAction_;
};

// A row's data; owns its row view and renders into it.
class QvIMRightPopMenuItem : public std::enable_shared_from_this<QvIMRightPopMenuItem> {
 public:
  QvIMRightPopMenuItem(const QString& detailStr, const QString& imgName);
  ~QvIMRightPopMenuItem();
  QvIMRightPopMenuItem(const QvIMRightPopMenuItem&) = delete;
  QvIMRightPopMenuItem& operator=(const QvIMRightPopMenuItem&) = delete;

  const QString& detailStr() const { return detailStr_; }
  const QString& imgName() const { return imgName_; }
  bool isBlack() const { return isBlack_; }
  // Renders the title again at once, unless the value is unchanged: white
  // at 0.66 for a dark menu, black at 0.86 otherwise.
  void setIsBlack(bool black);

  // Made on first use (118 x 32); every call points the row back at this item.
  QvIMRightPopMenuCell* cell();
  // The title black at 0.86 whatever isBlack says, and the icon.
  void updateCell();
  // How often the title was rendered (updateCell or setIsBlack).
  int renderCount() const { return renders_; }

 private:
  void renderTitle(const QColor& color);

  QString detailStr_;
  QString imgName_;
  bool isBlack_ = false;
  int renders_ = 0;
  QPointer<QvIMRightPopMenuCell> cell_;
};

using QvIMRightPopMenuItems = std::vector<std::shared_ptr<QvIMRightPopMenuItem>>;

// The icon menu: the rows in a white rounded panel of the display size,
// presented like the more menu on the anchor's max-Y edge.
class QvIMRightTopPopCtrl : public platform::ui::ViewController {
 public:
  static constexpr int kStackInset = 8;
  static constexpr int kRowHeight = 32;
  static constexpr double kCornerRadius = 4;

  QvIMRightTopPopCtrl(const QvIMRightPopMenuItems& datasource, const QSizeF& displaySize);
  ~QvIMRightTopPopCtrl() override;

  void updateWithDatasource(const QvIMRightPopMenuItems& datasource, const QSizeF& displaySize);
  void displayFromSourceView(QWidget* view);
  void dismissSelf();
  bool isShown() const;
  // Gets the zero-based index of the chosen row.
  void setSelectItemAction(std::function<void(long)> action) { selectItemAction_ = std::move(action); }
  // The panel's colour from now on; loads the view (and builds the rows).
  void setBgColor(const QColor& color);
  QColor bgColor() const { return bgColor_; }

  const QvIMRightPopMenuItems& datasource() const { return datasource_; }
  QSizeF displaySize() const { return displaySize_; }
  std::shared_ptr<platform::ui::Popover> popover() const { return shown_.popover(); }
  platform::ui::StackView* stack() const { return stack_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMRightPopMenuItems datasource_;
  QSizeF displaySize_;
  QColor bgColor_;
  std::function<void(long)> selectItemAction_;
  QvIMPopMenuShown shown_;
  QPointer<platform::ui::StackView> stack_;
};
