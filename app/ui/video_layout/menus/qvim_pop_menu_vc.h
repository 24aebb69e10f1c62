/*
 * Declares a menu of option rows in three parts: the item with its data and callback, the row
 * widget that draws it, and the controller that stacks the rows under a heading in a popover. The
 * item makes its row and deletes it in its destructor, while the row keeps a weak pointer back for
 * its clicks. Items and menu come from their create() functions, because both hand out pointers to
 * themselves and so need a shared owner. Calling updateWithDatasource replaces the rows, also
 * while the popover is open.
 */
#pragma once

#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "platform/ui/popover.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/view_controller.h"

class NSLabel;
class QvIMPopMenuItem;
namespace platform::ui {
class Button;
class ImageView;
}  // namespace platform::ui

// An option row: optional check mark, title, a second line and a small
// tail button. No hover look; a click hands the item to its own action.
class QvIMPopMenuCell : public QWidget {
 public:
  static constexpr int kCheckboxLeft = 12;
  static constexpr int kCheckboxSize = 16;
  // The check mark ends at 12 + 16 = 28, which leaves a gap of 6 before the title.
  static constexpr int kTitleLeft = 34;
  static constexpr int kTitleRight = 16;
  static constexpr int kLineHeight = 20;
  static constexpr int kSubtitleTop = 2;
  static constexpr int kTailRight = 20;
  static constexpr int kTailWidth = 72;

  explicit QvIMPopMenuCell(const QRect& frame, QWidget* parent = nullptr);

  platform::ui::ImageView* checkbox() const { return checkbox_; }
  NSLabel* title() const { return title_; }
  NSLabel* subtitle() const { return subtitle_; }
  platform::ui::Button* tailBtn() const { return tailBtn_; }
  // Held weakly.
  std::shared_ptr<QvIMPopMenuItem> model() const { return model_.lock(); }
  void setModel(const std::weak_ptr<QvIMPopMenuItem>& model) { model_ = model; }

  // The click gesture's end.
  void clickAction();
  // The tail button's action.
  void languageChangeAction();

 protected:
  // Moves the children along when the menu fixes the row to its own width.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutSubviews();
  void runAction();

  // The four children have the row as Qt parent and are deleted with it.
  platform::ui::ImageView* checkbox_ = nullptr;
  NSLabel* title_ = nullptr;
  NSLabel* subtitle_ = nullptr;
  platform::ui::Button* tailBtn_ = nullptr;
  // A strong pointer would let the row keep its own item alive, and the item's destructor, which
  // deletes the row, would not run.
  std::weak_ptr<QvIMPopMenuItem> model_;
};

// One option's data, fixed at creation: there are no setters, so a changed option means a new item
// and another updateWithDatasource. It can outlive a menu and be given to the next one.
class QvIMPopMenuItem : public std::enable_shared_from_this<QvIMPopMenuItem> {
 public:
  static constexpr int kCellWidth = 278;
  static constexpr int kCellHeight = 51;
  static constexpr double kTitleFont = 14;
  static constexpr double kSubtitleFont = 12;
  static constexpr double kTailFont = 12;
  static constexpr double kTailDarkAlpha = 0.86;
  static constexpr double kTailFaintAlpha = 0.24;

  using Action = std::function<void(const std::shared_ptr<QvIMPopMenuItem>& item)>;

  // An empty action is allowed; clicks on that row then do nothing.
  static std::shared_ptr<QvIMPopMenuItem> create(const QString& title, const QString& subtitle, bool showCheckbox,
                                                 bool checked, bool showDiscloseMark, const QString& tail,
                                                 Action action);
  ~QvIMPopMenuItem();
  // A copy would share cell_, and whichever of the two went first would delete the other's row.
  QvIMPopMenuItem(const QvIMPopMenuItem&) = delete;
  QvIMPopMenuItem& operator=(const QvIMPopMenuItem&) = delete;

  const QString& titleStr() const { return titleStr_; }
  const QString& subtitleStr() const { return subtitleStr_; }
  bool showCheckbox() const { return showCheckbox_; }
  bool checked() const { return checked_; }
  bool showDiscloseMark() const { return showDiscloseMark_; }
  const QString& tailStr() const { return tailStr_; }
  const Action& action() const { return action_; }

  // Made on first use; every call points the row back at this item.
  QvIMPopMenuCell* cell();
  // Makes the row if there is none yet, then writes all the item's fields to it.
  void updateCell();

 private:
  QvIMPopMenuItem(const QString& title, const QString& subtitle, bool showCheckbox, bool checked,
                  bool showDiscloseMark, const QString& tail, Action action);

  QString titleStr_;
  QString subtitleStr_;
  // Independent of checked_: a hidden mark may still be checked.
  bool showCheckbox_ = false;
  bool checked_ = false;
  bool showDiscloseMark_ = false;
  QString tailStr_;
  Action action_;
  // Turns null by itself when the row is destroyed along with its Qt parent, so cell() can make a
  // new one and the destructor does not delete twice.
  QPointer<QvIMPopMenuCell> cell_;
};

using QvIMPopMenuItems = std::vector<std::shared_ptr<QvIMPopMenuItem>>;

// Option rows under a heading. The rows' own actions decide everything: the
// menu reports no index and stays open until dismissed or clicked outside.
class QvIMPopMenuVc : public platform::ui::ViewController {
 public:
  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr double kCornerRadius = 4;
  static constexpr int kHeadingInset = 12;
  static constexpr int kHeadingHeight = 16;
  static constexpr double kHeadingFont = 12;
  static constexpr int kStackGap = 8;
  // Equals the item's kCellHeight. The heading part takes 12 + 16 + 8 = 36, so a menu of n rows
  // fits exactly at 36 + 51 * n.
  static constexpr int kRowHeight = 51;

  static std::shared_ptr<QvIMPopMenuVc> create(const QvIMPopMenuItems& datasource, const QString& title,
                                               const QSizeF& displaySize);
  ~QvIMPopMenuVc() override;

  // The title goes to the label and not into titleStr_, which keeps the one given to create(). The
  // size is kept for the next display.
  void updateWithDatasource(const QvIMPopMenuItems& datasource, const QString& title, const QSizeF& displaySize);
  void displayFromSourceView(QWidget* view);
  void dismissSelf();

  const QString& titleStr() const { return titleStr_; }
  const QvIMPopMenuItems& datasource() const { return datasource_; }
  QSizeF displaySize() const { return displaySize_; }
  std::shared_ptr<platform::ui::Popover> popover() const { return shown_.popover(); }
  // Null until viewDidLoad has built the first stack, as is titleLbl().
  platform::ui::StackView* stack() const { return stack_; }
  NSLabel* titleLbl() const { return titleLbl_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMPopMenuVc(const QvIMPopMenuItems& datasource, const QString& title, const QSizeF& displaySize);

  QvIMPopMenuItems datasource_;
  QString titleStr_;
  QSizeF displaySize_;
  // Refers to the popover weakly, since the popover holds the menu; a strong pointer would close a
  // cycle.
  QvIMPopMenuShown shown_;
  QPointer<platform::ui::StackView> stack_;
  NSLabel* titleLbl_ = nullptr;
};
