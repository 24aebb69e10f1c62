#pragma once

#include "app/ui/subtitles/qvim_subtitle_data_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/subtitles/qvim_subtitle_detail_cell.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

#include <nlohmann/json.hpp>

#include <QLineEdit>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QvIMPageViewEvents;
class NSLabel;
struct QvIMFilterAttendeePopMenuItem;
class QvIMFilterAttendeePopMenuVC;
class QvIMSubtitleDetailCell;
namespace platform::ui {
class Box;
class Button;
class ImageView;
class ScrollView;
class TextField;
class TrackingArea;
}  // namespace platform::ui

// The transcript page of the right-hand panel ("字幕"): every entry of the
// meeting's transcript, searchable with a hit counter and stepping, narrowed
// to chosen speakers, with the way back to the newest text. Takes messages
// whether it is shown or not. Main thread only.
class QvIMSubtitleViewController : public platform::ui::ViewController,
                                   public platform::ui::TableViewDataSource,
                                   public platform::ui::TableViewDelegate {
 public:
  using EntryPtr = std::shared_ptr<QvIMSubtitleDataModel>;
  using AttendeePtr = std::shared_ptr<QvIMSubtitleAttendeeModel>;

  // The bar on top: search box and filter button.
  static constexpr int kBarInset = 16;
  static constexpr int kBarTop = 12;
  static constexpr int kBarHeight = 28;
  static constexpr int kFilterSize = 28;
  static constexpr double kCornerRadius = 4;
  static constexpr double kBorderAlpha = 0.16;
  static constexpr int kSearchIconLeft = 8;
  static constexpr int kSearchIconSize = 12;
  static constexpr int kSearchFieldGap = 4;
  static constexpr int kSearchFieldHeight = 16;
  static constexpr int kSearchFieldRight = 8;
  static constexpr double kSearchFont = 12;
  // The edit view: counter | up | down | clear, from left to right.
  static constexpr int kEditWidth = 150;
  static constexpr int kEditButtonSize = 20;
  static constexpr int kEditGap = 4;
  static constexpr int kClearRight = 8;
  static constexpr int kSeparatorHeight = 12;
  static constexpr double kSeparatorAlpha = 0.12;
  static constexpr int kCountHeight = 16;
  static constexpr int kCountPadding = 4;
  static constexpr int kCountStartWidth = 20;
  static constexpr double kCountFont = 12;
  // The list starts this far below the search box.
  static constexpr int kListGap = 12;
  // Back to bottom.
  static constexpr int kBottomWidth = 88;
  static constexpr int kBottomHeight = 28;
  static constexpr int kBottomRight = 16;
  static constexpr int kBottomBottom = 24;
  static constexpr double kBottomBorderAlpha = 0.08;
  static constexpr int kBottomImageLeft = 12;
  static constexpr int kBottomImageWidth = 8;
  static constexpr int kBottomImageHeight = 12;
  static constexpr int kBottomLabelGap = 4;
  static constexpr int kBottomLabelRight = 12;
  static constexpr int kBottomLabelHeight = 16;
  // More than this many points below the visible part shows the button.
  static constexpr double kBottomSlack = 10;
  // The empty state.
  static constexpr int kEmptyLabelTop = 108;
  static constexpr int kEmptyLabelHeight = 18;
  static constexpr double kEmptyFont = 14;
  // The filter pop-up: 200 wide, 40 per speaker and 70 more, at most 230.
  static constexpr double kFilterWidth = 200;
  static constexpr double kFilterRowHeight = 40;
  static constexpr double kFilterExtraHeight = 70;
  static constexpr double kFilterMaxHeight = 230;
  // The search text is cut to this many UTF-16 units.
  static constexpr int kSearchLimit = 50;

  static constexpr const char* kSearchPlaceholder = "搜索字幕";
  static constexpr const char* kBottomTitle = "回到底部";
  static constexpr const char* kFilterTitle = "按参会人筛选";
  static constexpr const char* kNoMessageToast = "还没有字幕消息，无法筛选。";
  static constexpr const char* kEmptyForAttendee = "主持人未开启【转写服务】，无字幕内容显示";
  static constexpr const char* kEmptyForHost = "未开启【转写服务】，无字幕内容展示";
  static constexpr const char* kCurrentColor = "1E64FF";

  static constexpr const char* kFilterImage = "qvim_subtitle_filter";
  static constexpr const char* kSearchImage = "qvim_right_search";
  static constexpr const char* kClearImage = "qvim_subtitle_delete";
  static constexpr const char* kUpImage = "qvim_subtitle_up";
  static constexpr const char* kUpDisabledImage = "qvim_subtitle_up_dis";
  static constexpr const char* kDownImage = "qvim_subtitle_down";
  static constexpr const char* kDownDisabledImage = "qvim_subtitle_down_dis";
  static constexpr const char* kBottomImage = "qvim_subtitle_bottom";

  QvIMSubtitleViewController();
  ~QvIMSubtitleViewController() override;

  // --- What the root controller hands the page ---
  // One "MESSAGE" transcription message.
  void dealWithNewDic(const nlohmann::json& message);
  // The speakers' roles follow the participants'.
  void attendeeRoleDidChange();
  // That participant's name and avatar letters.
  void attendeeNameDidChange(const std::string& accountId);
  // The room's transcription switch.
  void showSubtitleAction();

  // --- Events ---
  void viewWillAppear();
  void viewWillDisappear();
  // The search field's text was edited.
  void controlTextDidChange();
  void clickUpAction();
  void clickDownAction();
  void clickDeleteAction();
  void clickFilterAction(QWidget* sender);
  void toBottomAction();
  // The list's visible part changed.
  void boundsDidChangeNotification();
  // The pointer over the up or down button.
  void mouseEntered(platform::ui::Button* button);
  void mouseExited(platform::ui::Button* button);

  // The filter pop-up's size for `speakers` items.
  static QSizeF filterDisplaySize(size_t speakers);

  // --- State ---
  bool isVisible() const { return isVisible_; }
  const QvIMSubtitleEntries& listArray() const { return listArray_; }
  const QvIMSubtitleEntries& tableArray() const { return tableArray_; }
  const std::vector<AttendeePtr>& allAttendeeArray() const { return allAttendeeArray_; }
  const std::vector<std::string>& currentAttendeeIDArray() const { return currentAttendeeIDArray_; }
  // Rows of tableArray that hold hits, as decimal texts.
  const std::vector<std::string>& searchArray() const { return searchArray_; }
  int64_t searchIndex() const { return searchIndex_; }
  int64_t allMarkNum() const { return allMarkNum_; }
  int64_t currentMarkNum() const { return currentMarkNum_; }
  // The open filter pop-up; none once it closed.
  std::shared_ptr<QvIMFilterAttendeePopMenuVC> filterPopVc() const;
  // The filter items the pop-up would open with now.
  std::vector<std::shared_ptr<QvIMFilterAttendeePopMenuItem>> returnCurrentAttendeeArray() const;

  // --- Views (made with the root view) ---
  QLineEdit* searchText() const { return searchText_; }
  NSLabel* countLab() const { return countLab_; }
  platform::ui::Button* upBtn() const { return upBtn_; }
  platform::ui::Button* downBtn() const { return downBtn_; }
  platform::ui::Button* deleteBtn() const { return deleteBtn_; }
  platform::ui::Button* filterBtn() const { return filterBtn_; }
  platform::ui::Box* searchBox() const { return searchBox_; }
  platform::ui::Box* editView() const { return editView_; }
  platform::ui::Box* returnBottomView() const { return returnBottomView_; }
  platform::ui::Box* emptyView() const { return emptyView_; }
  NSLabel* emptyInfoLab() const { return emptyInfoLab_; }
  platform::ui::TableView* listTable() const { return listTable_; }
  platform::ui::ScrollView* mainScroll() const { return mainScroll_; }
  // The cell showing the row, while the row is in sight.
  QvIMSubtitleDetailCell* cellAtRow(int64_t row) const;

  // --- The table ---
  int64_t numberOfRowsInTableView(platform::ui::TableView& table) override;
  double tableViewHeightOfRow(platform::ui::TableView& table, int64_t row) override;
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t row) override;
  void tableViewDidRemoveRowView(platform::ui::TableView& table, QWidget* rowView, int64_t row) override;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:

  void setupUI();
  void setupLayout();
  void viewFrameDidChange();
  bool existNewAttendee(const EntryPtr& entry);
  void reloadTableWithNewModel();
  void reloadCurrentTableArray();
  QvIMSubtitleEntries narrowedRows() const;
  void clearLastSearch();
  void changeButtonStatu();
  void returnAttributeString();
  void scrollToBottom();
  void scrollCurrentHitIntoView();
  EntryPtr hitRow(int64_t index) const;
  void reloadTable();
  void closeFilter();
  void setButtonImage(platform::ui::Button* button, const char* name);

  bool isVisible_ = false;
  QvIMSubtitleEntries listArray_;
  QvIMSubtitleEntries tableArray_;
  std::vector<AttendeePtr> allAttendeeArray_;
  std::vector<std::string> currentAttendeeIDArray_;
  std::vector<std::string> searchArray_;
  int64_t searchIndex_ = 0;
  int64_t allMarkNum_ = 0;
  int64_t currentMarkNum_ = 0;
  std::weak_ptr<QvIMFilterAttendeePopMenuVC> filterPopVc_;

  // The page's widgets go with its view.
  QPointer<QvIMPageViewEvents> viewEvents_;
  QPointer<platform::ui::Button> filterBtn_;
  QPointer<platform::ui::Box> searchBox_;
  QPointer<platform::ui::ImageView> searchIcon_;
  QPointer<QLineEdit> searchText_;
  QPointer<platform::ui::Box> editView_;
  QPointer<NSLabel> countLab_;
  QPointer<platform::ui::Button> upBtn_;
  QPointer<platform::ui::Button> downBtn_;
  QPointer<platform::ui::Button> deleteBtn_;
  std::vector<QPointer<platform::ui::Box>> separators_;
  QPointer<platform::ui::ScrollView> mainScroll_;
  QPointer<platform::ui::TableView> listTable_;
  QPointer<platform::ui::Box> returnBottomView_;
  QPointer<platform::ui::ImageView> bottomImage_;
  QPointer<NSLabel> bottomLabel_;
  QPointer<platform::ui::Box> emptyView_;
  QPointer<NSLabel> emptyInfoLab_;
  int countWidth_ = kCountStartWidth;
  // The clip view's bounds at the last bounds change.
  QRectF clipBounds_;
  // Cells taken out of rows that went, given to the next rows.
  std::vector<QPointer<QvIMSubtitleDetailCell>> freeCells_;
};
