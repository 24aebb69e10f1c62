#pragma once

#include "app/ui/subtitles/qvim_subtitle_data_model.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/popover.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSLabel;
class QScrollBar;
namespace platform::ui {
class Box;
class ImageView;
class TrackingArea;
}  // namespace platform::ui

// One speaker of the filter menu; ticking changes the item the panel built.
struct QvIMFilterAttendeePopMenuItem {
  bool checked = false;
  std::shared_ptr<QvIMSubtitleAttendeeModel> attendee;

  static std::shared_ptr<QvIMFilterAttendeePopMenuItem> initWithAttendee(
      const std::shared_ptr<QvIMSubtitleAttendeeModel>& attendee, bool checked);
};

using QvIMFilterAttendeePopMenuItems = std::vector<std::shared_ptr<QvIMFilterAttendeePopMenuItem>>;

// A speaker's row: avatar, name, role badge and check mark in a rounded
// container that is tinted while the pointer is over it; a click on the
// container ticks or unticks the speaker.
class QvIMFilterAttendeeMenuCell : public QWidget {
 public:
  static constexpr const char* kIdentifier = "QvIMFilterAttendeeMenuCell";
  static constexpr int kContainerInsetX = 8;
  static constexpr int kContainerInsetY = 3;
  static constexpr double kContainerRadius = 4;
  static constexpr int kAvatarLeft = 8;
  static constexpr int kAvatarSize = 24;
  static constexpr int kCheckSize = 18;
  static constexpr int kCheckRight = 8;
  static constexpr int kBadgeGap = 4;
  static constexpr int kBadgeHeight = 12;
  static constexpr int kTitleGap = 8;
  static constexpr int kTitleHeight = 16;
  static constexpr double kAvatarFontSize = 12;
  static constexpr double kTitleFontSize = 12;
  static constexpr double kBadgeFontSize = 10;
  static constexpr double kTitleAlpha = 0.66;
  static constexpr double kHoverAlpha = 0.08;
  static constexpr const char* kBadgeColor = "FFC229";
  static constexpr const char* kHostBadge = "主持人";
  static constexpr const char* kCoHostBadge = "联席主持人";
  static constexpr const char* kSelectImage = "qvim_pop_select";
  static constexpr const char* kUnselectImage = "qvim_pop_unselect";

  explicit QvIMFilterAttendeeMenuCell(QWidget* parent = nullptr);
  ~QvIMFilterAttendeeMenuCell() override;

  // Held weakly.
  void setModel(const std::shared_ptr<QvIMFilterAttendeePopMenuItem>& model);
  std::shared_ptr<QvIMFilterAttendeePopMenuItem> model() const { return model_.lock(); }
  void setSelectChangeAction(std::function<void()> action) { selectChangeAction_ = std::move(action); }

  // The container's click gesture ended: flips the item and reports it.
  void clickAction();
  void mouseEntered();
  void mouseExited();

  // "主持人" for the host bit (with or without co-host), "联席主持人" for the
  // co-host bit alone, nothing otherwise.
  static QString roleBadge(uint64_t role);

  platform::ui::Box* container() const { return container_; }
  qvim_chrome::LayerButton* logoBtn() const { return logoBtn_; }
  NSLabel* title() const { return title_; }
  NSLabel* subtitle() const { return subtitle_; }
  platform::ui::ImageView* checkbox() const { return checkbox_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupView();
  void setupUI();
  void setupLayout();
  void showCheck(bool checked);

  platform::ui::Box* container_ = nullptr;
  qvim_chrome::LayerButton* logoBtn_ = nullptr;
  NSLabel* title_ = nullptr;
  NSLabel* subtitle_ = nullptr;
  platform::ui::ImageView* checkbox_ = nullptr;
  platform::ui::TrackingArea* trackingArea_ = nullptr;
  std::weak_ptr<QvIMFilterAttendeePopMenuItem> model_;
  std::function<void()> selectChangeAction_;
};

// The filter list's row view: its cells span the row, and the row spans the
// table it sits in.
class QvIMFilterRowView : public QWidget {
 public:
  explicit QvIMFilterRowView(QWidget* parent = nullptr);
  ~QvIMFilterRowView() override;

  // Each filter cell child at x 0 and the row's full width, keeping y and height.
  void layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followTable();

  QPointer<QWidget> table_;
};

// The filter list's scroll view, with a vertical scroller at its right edge
// when asked for one.
class QvIMFilterScrollView : public platform::ui::ScrollView {
 public:
  static constexpr int kScrollerWidth = 8;

  explicit QvIMFilterScrollView(QWidget* parent = nullptr);

  void setHasVerticalScroller(bool has);
  bool hasVerticalScroller() const { return hasVerticalScroller_; }
  QScrollBar* verticalScroller() const { return scroller_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncScroller();

  bool hasVerticalScroller_ = false;
  QScrollBar* scroller_ = nullptr;
  bool syncing_ = false;
};

// "按参会人筛选": the speakers of the transcript to tick, reset and confirm.
// Confirm hands the ticked account ids, in list order, to the submit action
// (an empty list too) and closes; reset unticks everything and applies
// nothing. Shown in a transient popover that holds it; the panel keeps it
// weakly. Main thread only.
class QvIMFilterAttendeePopMenuVC : public platform::ui::ViewController,
                                    public platform::ui::TableViewDataSource,
                                    public platform::ui::TableViewDelegate {
 public:
  static constexpr int kViewWidth = 300;
  static constexpr int kViewHeight = 268;
  static constexpr double kCornerRadius = 4;
  static constexpr int kTitleTop = 12;
  static constexpr int kTitleInset = 16;
  static constexpr int kTitleHeight = 20;
  static constexpr double kTitleFontSize = 14;
  static constexpr double kTitleAlpha = 0.86;
  static constexpr int kRowHeight = 34;
  static constexpr int kSubmitHeight = 34;
  static constexpr int kSubmitBottom = 4;
  static constexpr int kButtonWidth = 48;
  static constexpr int kButtonHeight = 18;
  static constexpr int kSureRight = 16;
  static constexpr int kResetGap = 10;
  static constexpr double kButtonFontSize = 12;
  static constexpr double kButtonRadius = 4;
  static constexpr double kResetAlpha = 0.66;
  static constexpr double kResetBorderAlpha = 0.16;
  // More rows than this and the list shows its scroller.
  static constexpr size_t kRowsWithoutScroller = 4;
  static constexpr const char* kColumnIdentifier = "FilterAttendeePop";
  static constexpr const char* kSureTitle = "确认";
  static constexpr const char* kResetTitle = "重置";
  static constexpr const char* kSureColor = "5A8DFF";
  static constexpr const char* kLogDealloc = "-[QvIMFilterAttendeePopMenuVC dealloc]";

  using SubmitAction = std::function<void(std::vector<std::string>)>;

  // Keeps its own copy of the list (the items stay the panel's), the title,
  // the size it shows at and the action.
  static std::shared_ptr<QvIMFilterAttendeePopMenuVC> initWithDatasource(const QvIMFilterAttendeePopMenuItems& datasource,
                                                                         const QString& title, const QSizeF& displaySize,
                                                                         SubmitAction action);
  ~QvIMFilterAttendeePopMenuVC() override;

  // A new transient popover without an arrow, at the display size, against
  // the view's top edge. Nothing without a view.
  void displayFromSourceView(QWidget* sourceView);
  void dismissSelf();
  // The confirm button's action.
  void sureAction();
  // The reset button's action.
  void resetAction();
  // Reset is enabled exactly while an item is ticked.
  void checkResetStatu();
  // The view's setup once it has loaded.
  void updateWithDatasource(const QvIMFilterAttendeePopMenuItems& datasource, const QString& title,
                            const QSizeF& displaySize);

  const SubmitAction& submitAction() const { return submitAction_; }
  const QString& titleStr() const { return titleStr_; }
  const QvIMFilterAttendeePopMenuItems& datasource() const { return datasource_; }
  QSizeF displaySize() const { return displaySize_; }
  std::shared_ptr<platform::ui::Popover> popover() const { return shown_.popover(); }
  bool isShown() const { return shown_.isShown(); }
  // Views, made on first use (the title and the bar when the view loads).
  NSLabel* titleLbl() const { return titleLbl_; }
  QvIMFilterScrollView* mainScroll();
  platform::ui::TableView* listTable();
  platform::ui::Box* submitView();
  qvim_chrome::LayerButton* resetBtn() const { return resetBtn_; }
  qvim_chrome::LayerButton* sureBtn() const { return sureBtn_; }
  // The cells shown now, in row order.
  std::vector<QvIMFilterAttendeeMenuCell*> cells() const;

  int64_t numberOfRowsInTableView(platform::ui::TableView& table) override;
  double tableViewHeightOfRow(platform::ui::TableView& table, int64_t row) override;
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t row) override;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMFilterAttendeePopMenuVC(const QvIMFilterAttendeePopMenuItems& datasource, const QString& title,
                              const QSizeF& displaySize, SubmitAction action);
  void layoutList();

  SubmitAction submitAction_;
  QString titleStr_;
  QvIMFilterAttendeePopMenuItems datasource_;
  QSizeF displaySize_;
  QvIMPopMenuShown shown_;
  NSLabel* titleLbl_ = nullptr;
  QvIMFilterScrollView* mainScroll_ = nullptr;
  platform::ui::TableView* listTable_ = nullptr;
  platform::ui::Box* submitView_ = nullptr;
  qvim_chrome::LayerButton* resetBtn_ = nullptr;
  qvim_chrome::LayerButton* sureBtn_ = nullptr;
};
