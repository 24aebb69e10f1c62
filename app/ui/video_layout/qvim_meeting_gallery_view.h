#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/collection_view.h"

class QvDownTitleModel;
class QvMUserModel;
class QvMeetingFocusCellDelegate;
class QvMeetingManager;
namespace platform::ui {
class Button;
}

// What the paged gallery asks of the meeting: the participants in display
// order and the video calls. Main thread.
class QvIMGalleryMeeting {
 public:
  using UserList = std::vector<std::shared_ptr<QvMUserModel>>;
  virtual ~QvIMGalleryMeeting() = default;
  virtual UserList users() const = 0;
  virtual void startVideoForUser(const std::shared_ptr<QvMUserModel>& user) = 0;
  virtual void galleryRefreshForPage(int64_t page, int64_t oldPage, int64_t pageSize) = 0;

  // The meeting manager itself, which must outlive the result.
  static std::shared_ptr<QvIMGalleryMeeting> of(QvMeetingManager& manager);
};

// A grid place: only a container for a participant's tile.
class QvIMMeetingGalleryCollectionItem : public platform::ui::CollectionViewItem {
 public:
  static constexpr const char* kIdentifier = "QvIMMeetingGalleryCollectionItem";
};

// Where one tile of the grid goes (collection view coordinates).
struct QvIMGalleryItemAttributes {
  int64_t index = 0;
  QRectF frame;
  bool operator==(const QvIMGalleryItemAttributes&) const = default;
};

// The page's grid: a vertical flow of same-sized tiles without gaps whose
// rows are then regrouped by the grid table, each row centred and the whole
// grid centred vertically. A pass that does not hold the page's every tile
// returns the last complete one instead.
class QvIMMeetingGalleryFlowLayout {
 public:
  using Attributes = std::vector<QvIMGalleryItemAttributes>;

  // Set by the gallery whenever it makes the page.
  int64_t collectionItemCount() const { return collectionItemCount_; }
  void setCollectionItemCount(int64_t count) { collectionItemCount_ = count; }

  // What the collection view tells the layout before a pass: its items,
  // their size and its bounds.
  void prepare(int64_t numberOfItems, const QSizeF& itemSize, const QSizeF& bounds);
  Attributes layoutAttributesForElementsInRect(const QRectF& rect);

  // The row (from 1) of the n-th item (from 1) of a page of collectionItemCount.
  int64_t returnRowIndexWithIdx(int64_t n) const;
  int64_t returnNumberOfRow() const;

  // The flow's own placement before the regrouping.
  Attributes flowAttributesInRect(const QRectF& rect) const;

 private:
  void layoutAlignmentLineAttributes();

  int64_t collectionItemCount_ = 0;
  int64_t numberOfItems_ = 0;
  QSizeF itemSize_;
  QSizeF bounds_;
  // The pass in progress.
  int64_t itemCount_ = 0;
  Attributes line_;
  Attributes placed_;
  QSizeF tileSize_;
  double rowTop_ = 0;
  std::optional<Attributes> lastArray_;
};

// The paged gallery: the participants 16 to a page as their own video tiles
// in gallery mode, a page button at each side. It starts the video of the
// tiles it puts on screen and has the meeting page the video on a page
// change. Main thread.
class QvIMMeetingGalleryView : public QWidget {
 public:
  using UserPtr = std::shared_ptr<QvMUserModel>;
  using UserList = QvIMGalleryMeeting::UserList;
  // Row, participant, and always 0.
  using GalleryClickMoreItem =
      std::function<void(const std::shared_ptr<QvDownTitleModel>&, const UserPtr&, int64_t)>;

  static constexpr int64_t kPageSize = 16;
  static constexpr int kPageButtonWidth = 20;
  static constexpr int kPageButtonHeight = 48;
  static constexpr int kPageButtonInset = 12;
  static constexpr double kPageButtonRadius = 4;
  static constexpr const char* kBackgroundColor = "2D3033";

  // The grid table: columns and rows for a page of `count`.
  static int64_t columnsForCount(int64_t count);
  static int64_t rowsForCount(int64_t count);
  // The largest 16 : 9 tile in a grid cell of a `frame` showing `count`.
  static QSizeF tileSizeFor(const QSizeF& frame, int64_t count);

  // Over the process's meeting manager.
  explicit QvIMMeetingGalleryView(QWidget* parent = nullptr);
  explicit QvIMMeetingGalleryView(std::shared_ptr<QvIMGalleryMeeting> meeting, QWidget* parent = nullptr);
  ~QvIMMeetingGalleryView() override;

  // --- Participant events (forwarded by the host) ---
  void onRtcUserAdded(const UserPtr& user);
  // `index` is where the participant stood in users before it went.
  void onRtcUserRemoved(const UserPtr& user, int64_t index);
  void refreshWhenUserCountChange();

  // --- Page buttons ---
  void pageUpAction();
  void pageDownAction();
  void refreshPageBtnState();
  // NO hides both; YES shows those that are due.
  void showPageButtonWithFlag(bool show);
  void refreshWhenWindowSizeChange();

  bool judgeIndexWhenAddUserInCurrentPage(int64_t index) const;
  bool judgeIndexWhenRemoveUserInCurrentPage(int64_t index) const;

  QSizeF returnCurrentItemSize(int64_t index);
  int64_t returnCountPerLine();
  int64_t returnNumberOfRow();

  // --- The tiles' delegate ---
  void qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row, QvMUserModel* user);
  void qvmFocusCellDidCommandFullScreen() {}

  void setCallBackWhenGalleryClickMoreItem(GalleryClickMoreItem callback) {
    callBackWhenGalleryClickMoreItem_ = std::move(callback);
  }
  const GalleryClickMoreItem& callBackWhenGalleryClickMoreItem() const { return callBackWhenGalleryClickMoreItem_; }

  // --- State ---
  // The current page's participants, made on first read.
  const UserList& collectionArray();
  int64_t currentPage() const { return currentPage_; }
  int64_t pageCount() const { return pageCount_; }
  bool needShowLeftButton() const { return needShowLeftButton_; }
  bool needShowRightButton() const { return needShowRightButton_; }
  platform::ui::Button* leftPageBtn();
  platform::ui::Button* rightPageBtn();
  QWidget* mainCollection();
  QvIMMeetingGalleryFlowLayout& collectionFlow() { return collectionFlow_; }
  // The grid's items as last made, in order.
  const std::vector<std::shared_ptr<QvIMMeetingGalleryCollectionItem>>& items() const { return items_; }
  // How often the grid made its items.
  int64_t reloadCount() const { return reloadCount_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Grid;

  void createSubview();
  void layoutButtons();
  // Drops the slice and makes the grid's items again.
  void reloadPage();
  std::shared_ptr<QvIMMeetingGalleryCollectionItem> itemForIndex(int64_t index);
  void layoutGrid();
  void changePage(int64_t page, int64_t oldPage, const char* logHead);
  // The page count and the buttons after a change of participants; true
  // when the current page had to move (back to 0, or back within the list).
  bool updatePageCount(bool showFrom16);
  void pageMovedByCount(int64_t oldPage);
  // Hidden by its owner, as opposed to not shown yet.
  bool hiddenByOwner() const;
  UserList users() const { return meeting_->users(); }

  std::shared_ptr<QvIMGalleryMeeting> meeting_;
  std::optional<UserList> collectionArray_;
  int64_t currentPage_ = 0;
  int64_t pageCount_ = 1;
  bool needShowLeftButton_ = false;
  bool needShowRightButton_ = false;
  QPointer<QWidget> mainCollection_;
  QvIMMeetingGalleryFlowLayout collectionFlow_;
  QPointer<platform::ui::Button> leftPageBtn_;
  QPointer<platform::ui::Button> rightPageBtn_;
  std::vector<std::shared_ptr<QvIMMeetingGalleryCollectionItem>> items_;
  int64_t reloadCount_ = 0;
  bool loaded_ = false;
  bool reloadOnShow_ = false;
  // The tiles hold their delegate weakly: this forwards to the gallery while it lives.
  std::shared_ptr<QvMeetingFocusCellDelegate> cellDelegate_;
  GalleryClickMoreItem callBackWhenGalleryClickMoreItem_;
};
