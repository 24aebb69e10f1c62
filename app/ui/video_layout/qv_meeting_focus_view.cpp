/*
 * Lays out a meeting with one large participant on the left and the others as rows of a paged
 * column on the right. The manager's user list drives both: entry 0 fills the big view, and table
 * row r shows entry r + 1. Participant events and commands change the table or rebuild both views,
 * then set column geometry, page buttons and video streams in that order, since the streams depend
 * on which rows are in sight. Tiles move between rows and the big view but belong to the user
 * models, so they are detached before a container goes. A repeating timer restarts video that
 * should be showing.
 */
#include "app/ui/video_layout/qv_meeting_focus_view.h"

#include <cxxabi.h>

#include <QApplication>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_show_view.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/running_applications.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/tracking_area.h"
#include "platform/ui/window.h"

namespace {

void focusLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
std::string num(int64_t value) { return std::to_string(value); }
std::string flag(bool value) { return value ? "1" : "0"; }

// One counter for the whole process, shared by all instances of the view. It grows when a row's
// setupCell() returns true and is not lowered when rows go, so it tells how many tiles were set
// up, not how many exist.
int64_t& rowTileCounter() {
  static int64_t count = 0;
  return count;
}

// Tiles belong to their models: a container that goes gives its tile back
// instead of deleting it.
void takeTilesOut(QWidget* container) {
  const QObjectList children = container->children();  // a copy: detaching changes the list
  for (QObject* child : children) {
    if (auto* tile = dynamic_cast<QvMeetingFocusCell*>(child)) platform::ui::detachFromSuperview(tile);
  }
}

// Turns a type into a readable name for the log. When demangling fails, the raw type name is used
// instead. The demangled buffer comes from malloc and must be released with free; free also
// accepts the null that a failure returns.
std::string className(const void* object, const std::type_info& type) {
  if (!object) return "(null)";
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

std::string describe(const platform::ui::RunningApplication& app) {
  return app.localizedName + ", 启动日期:" + app.launchDate + ", 是否活跃:" + flag(app.active) +
         ", 可执行文件路径:" + app.executablePath + ", bundle路径:" + app.bundlePath;
}

void setLayer(platform::ui::Button* button, const QColor& color) { qvim_chrome::setLayerBackground(button, color); }

// Stands between the tiles and the view because tiles can outlive the view. The QPointer turns
// null when the view is destroyed, so a command from a surviving tile is then dropped instead of
// reaching a dead object.
class FocusCellForwarder final : public QvMeetingFocusCellDelegate {
 public:
  explicit FocusCellForwarder(QvMeetingFocusView* view) : view_(view) {}
  void qvmFocusCellDidCommandFullScreen() override {
    if (view_) view_->qvmFocusCellDidCommandFullScreen();
  }
  void qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row, QvMUserModel* user) override {
    if (view_) view_->qvmFocusCellDidCommandAction(row, user);
  }

 private:
  QPointer<QvMeetingFocusView> view_;
};

}  // namespace

QvMeetingScrollView::QvMeetingScrollView(QWidget* parent) : platform::ui::ScrollView(parent) {
  // Paging goes by page_, which the page buttons change. Wheel scrolling would move the rows
  // without changing page_, and the buttons and stream refreshes would then work from the wrong
  // page.
  setScrollWheelEnabled(false);
}

QvMeetingFocusView::QvMeetingFocusView(const QRect& frame, QWidget* parent)
    : QvMeetingFocusView(frame, QvMeetingManager::shared(), parent) {}

QvMeetingFocusView::QvMeetingFocusView(const QRect& frame, QvMeetingManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager), cellDelegate_(std::make_shared<FocusCellForwarder>(this)) {
  setGeometry(frame);
  QPalette colors = palette();
  // The colour has no effect on a plain child widget unless autoFillBackground is set too, as is
  // done below.
  colors.setColor(QPalette::Window, QvIMColor::_blackish());
  setPalette(colors);
  setAutoFillBackground(true);
  buildViews();

  uiCheckTimer_ = platform::dispatch::createTimerSource(platform::dispatch::mainQueue());
  // The handler and the block it queues hold a guarded pointer instead of this. A block may
  // already be waiting on the main queue when the view is destroyed; it then finds null and does
  // nothing.
  QPointer<QvMeetingFocusView> self(this);
  uiCheckTimer_->setEventHandler([self] {
    platform::dispatch::mainQueue()->async([self] {
      if (self) self->uiCheck();
    });
  });
  uiCheckTimer_->setTimer(kCheckInterval, kCheckInterval, platform::dispatch::Duration::zero());
  uiCheckTimer_->resume();
}

QvMeetingFocusView::~QvMeetingFocusView() {
  // Stops further checks first; a block already queued is covered by the guarded pointer it holds.
  if (uiCheckTimer_) uiCheckTimer_->cancel();
  // The tiles outlive the layout: their models keep them, and the SDK may render into them.
  if (tableView_) {
    // Child widgets are deleted after this body has run, when the data source and delegate parts
    // of this object are gone. Clearing both pointers keeps the table from calling back into them
    // during its own teardown.
    tableView_->setDelegate(nullptr);
    tableView_->setDataSource(nullptr);
    for (QObject* row : tableView_->children()) {
      if (auto* view = qobject_cast<QWidget*>(row)) takeTilesOut(view);
    }
  }
  if (bigScreenView_) takeTilesOut(bigScreenView_);
}

int64_t QvMeetingFocusView::createdRowTileCount() { return rowTileCounter(); }

std::vector<QvMeetingFocusView::UserPtr> QvMeetingFocusView::users() const { return manager_.users(); }
int64_t QvMeetingFocusView::userCount() const { return static_cast<int64_t>(manager_.users().size()); }

// Rounds the row count up to whole pages, leaving out the big participant. With a pageSize_ of 5,
// 12 users give 11 rows and (11 + 4) / 5 = 3 pages; one user or none gives 0 pages.
int64_t QvMeetingFocusView::pageCount() const {
  const int64_t rows = std::max<int64_t>(0, userCount() - 1);
  return (rows + pageSize_ - 1) / pageSize_;
}

bool QvMeetingFocusView::windowIsFull() const { return WdSDKCommonTool::meetRootWindowIsFull(); }

// --- Views ---

QWidget* QvMeetingFocusView::rightView() {
  if (!rightView_) {
    rightView_ = new platform::ui::Box(this);
    rightView_->setFillColor(WdSDKCommonTool::colorFromString(kColumnColor));
  }
  return rightView_;
}

QvMeetingScrollView* QvMeetingFocusView::mainScroll() {
  if (!mainScroll_) {
    mainScroll_ = new QvMeetingScrollView(rightView());
    mainScroll_->setHorizontalPageScroll(0);
    mainScroll_->setVerticalPageScroll(pageHeight_);
  }
  return mainScroll_;
}

platform::ui::TableView* QvMeetingFocusView::tableView() {
  if (!tableView_) {
    tableView_ = new platform::ui::TableView;
    tableView_->setObjectName(kColumnIdentifier);
    tableView_->setRowHeight(kRowHeight);
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    // The table is created without a parent and gets its place in the widget tree here, as the
    // scroll view's document.
    mainScroll()->setDocumentView(tableView_);
  }
  return tableView_;
}

platform::ui::Button* QvMeetingFocusView::pageUp() {
  if (!pageUp_) {
    auto* button = new qvim_chrome::LayerButton(rightView());
    button->setImage(platform::ui::imageNamed(QStringLiteral("qvim_focus_topArrow")));
    button->setCornerRadius(kPageButtonRadius);
    button->setAction([this] { pageUpAction(); });
    pageUp_ = button;
    upArea_ = new platform::ui::TrackingArea(button, QRectF(0, 0, kPageButtonWidth, kPageButtonHeight));
    upArea_->setOnEnter(
        [button] { button->setLayerBackground(WdSDKCommonTool::colorFromString(kPageButtonHoverColor)); });
    upArea_->setOnExit([button] { button->setLayerBackground(Qt::transparent); });
  }
  return pageUp_;
}

platform::ui::Button* QvMeetingFocusView::pageDown() {
  if (!pageDown_) {
    auto* button = new qvim_chrome::LayerButton(rightView());
    button->setImage(platform::ui::imageNamed(QStringLiteral("qvim_focus_bottomArrow")));
    button->setCornerRadius(kPageButtonRadius);
    button->setAction([this] { pageDownAction(); });
    pageDown_ = button;
    downArea_ = new platform::ui::TrackingArea(button, QRectF(0, 0, kPageButtonWidth, kPageButtonHeight));
    downArea_->setOnEnter(
        [button] { button->setLayerBackground(WdSDKCommonTool::colorFromString(kPageButtonHoverColor)); });
    downArea_->setOnExit([button] { button->setLayerBackground(Qt::transparent); });
  }
  return pageDown_;
}

// Typed as a plain QWidget, but reloadFocusView casts the result back to QvIMShowView without a
// check, so the object created here has to stay of that class.
QWidget* QvMeetingFocusView::bigScreenView() {
  if (!bigScreenView_) bigScreenView_ = new QvIMShowView(this);
  return bigScreenView_;
}

void QvMeetingFocusView::buildViews() {
  rightView();
  mainScroll();
  tableView();
  pageUp();
  pageDown();
  bigScreenView();
  layoutViews();
}

void QvMeetingFocusView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutViews();
}

// Computes the whole geometry from the current size, columnOffset_, scrollHeight_ and the two big
// view margins. Code that changes one of these has to call this afterwards for the change to show.
void QvMeetingFocusView::layoutViews() {
  const int w = width();
  const int h = height();
  // The offset pushes the column to the right, and the big view ends where the column begins. If
  // the column were 200 wide in a view of 1000, offset 0 would put the edge at 800 and offset 200
  // would put it at 1000, leaving the big view the full width.
  const int columnLeft = w - kColumnWidth + static_cast<int>(columnOffset_);
  rightView()->setGeometry(columnLeft, 0, kColumnWidth, h);
  const int scrollTop = h / 2 - kScrollCentreAbove - scrollHeight_ / 2;
  mainScroll()->setGeometry(0, scrollTop, kColumnWidth, scrollHeight_);
  const int buttonLeft = (kColumnWidth - kPageButtonWidth) / 2;
  pageUp()->setGeometry(buttonLeft, scrollTop - kPageButtonGap - kPageButtonHeight, kPageButtonWidth,
                        kPageButtonHeight);
  pageDown()->setGeometry(buttonLeft, scrollTop + scrollHeight_ + kPageButtonGap, kPageButtonWidth, kPageButtonHeight);
  // Clamped because a small window could otherwise yield a negative width, or a negative height
  // once both margins are taken off.
  bigScreenView()->setGeometry(0, bigViewTop_, std::max(0, columnLeft), std::max(0, h - bigViewTop_ - bigViewBottom_));
}

// Moves a tile into a container, leaving the inset free above and below: a container 100 high with
// an inset of 4 gives a tile 92 high at y = 4. The container must already have its final size,
// since the tile's geometry is computed once here.
void QvMeetingFocusView::placeTile(QvMeetingFocusCell* tile, QWidget* container, int inset) {
  if (!tile || !container) return;
  // A tile is one view: it leaves the big view or the row it was in.
  platform::ui::detachFromSuperview(tile);
  tile->setParent(container);
  tile->setGeometry(0, inset, container->width(), container->height() - 2 * inset);
  // Qt hides a widget when its parent changes, so it has to be shown again explicitly.
  tile->show();
}

// --- Table ---

int64_t QvMeetingFocusView::numberOfRowsInTableView(platform::ui::TableView&) {
  const int64_t count = userCount();
  return count <= 1 ? 0 : count - 1;
}

double QvMeetingFocusView::tableViewHeightOfRow(platform::ui::TableView&, int64_t) { return kRowHeight; }

// Builds a fresh container for the row and moves the model's existing tile into it, so a reload
// does not create a second tile. Row 0 shows list entry 1. A row beyond the current list, possible
// while table and list disagree, yields null.
QWidget* QvMeetingFocusView::tableViewViewForRow(platform::ui::TableView&, int64_t row) {
  const auto list = users();
  if (row < 0 || row + 1 >= static_cast<int64_t>(list.size())) return nullptr;
  auto* container = new QWidget;
  // Sized before placeTile, which derives the tile's geometry from the container.
  container->resize(kRowWidth, static_cast<int>(kRowHeight));
  const UserPtr& user = list[static_cast<size_t>(row + 1)];
  if (user->setupCell()) {
    ++rowTileCounter();
    focusLog("[mac-rtc] 当前用户列表行总数(超过第一页的总数):" + num(rowTileCounter()));
  }
  QvMeetingFocusCell* tile = user->focusCell();
  // A model may have no tile; the row then stays an empty container of the right height. The two
  // modes are set here because the tile may come straight from the big view or the gallery.
  if (tile) {
    tile->setIsGalleryMode(false);
    tile->setDisplayedAsFocusView(false);
  }
  placeTile(tile, container, kTileInset);
  if (tile) {
    tile->setCellDelegate(cellDelegate_);
    tile->setUserViewFullMode(false);
  }
  user->refreshUi();
  return container;
}

// Rescues the tile before the row view is disposed of, so the model keeps a live tile for the next
// row or the big view.
void QvMeetingFocusView::tableViewDidRemoveRowView(platform::ui::TableView&, QWidget* rowView, int64_t) {
  takeTilesOut(rowView);
}

// --- Participant events ---

void QvMeetingFocusView::onRtcUserAdded(const UserPtr& user) {
  const auto list = users();
  const auto at = std::find(list.begin(), list.end(), user);
  if (!user || at == list.end()) return;
  const int64_t index = at - list.begin();
  if (index > 0) {
    focusLog("[mac-rtc] 视频列表 table insert row - " + num(index - 1));
    tableView()->insertRowAtIndex(index - 1);
    // A table that missed a change of the list is rebuilt rather than left off by one.
    if (tableView()->numberOfRows() != numberOfRowsInTableView(*tableView())) tableView()->reloadData();
  }
  // Has to come before the visible rows are read below: it sets the scroll height and the column
  // position, which decide what is in sight.
  updateSubviewsLayout();
  refreshPageBtnState();
  // The last page ends at the last row, so a row past it can be "on the
  // page" and still out of sight: only a row in sight pulls video (with no
  // row in sight yet, the page decides). A column pushed out of view shows
  // no row at all, whatever the bridge marked on the arrival.
  const auto range = tableView()->rowsInRect(tableView()->visibleRect());
  const int64_t row = index - 1;
  const bool columnOut = rightViewConstraint_right_ != kColumnShown;
  const bool inSight =
      index == 0 ||
      (!columnOut && (range.length == 0 || (row >= range.location && row < range.location + range.length)));
  // The index counts the big participant, so on page 0 with a pageSize_ of 5 the entries 0 to 5
  // pass, which are the big view and rows 0 to 4. A row that fails the test while the column is
  // shown keeps the visibility it had.
  if ((page_ + 1) * pageSize_ >= index && inSight) {
    user->setIsVisible(true);
  } else if (columnOut) {
    user->setIsVisible(false);
  }
}

// The index is the place the user held before leaving. Losing entry 0 moves everyone up by one, so
// the big view and the table are rebuilt together. Losing another entry removes just that row.
void QvMeetingFocusView::onRtcUserRemoved(const UserPtr& user, int64_t index) {
  (void)user;
  if (index == 0) {
    reloadFocusView("左侧大画面被移除");
    refreshVideoInVisibleRect();
    return;
  }
  const int64_t row = index - 1;
  focusLog("[mac-rtc] 视频列表 table remove row - " + num(row));
  tableView()->removeRowAtIndex(row);
  if (tableView()->numberOfRows() != numberOfRowsInTableView(*tableView())) tableView()->reloadData();
  updateSubviewsLayout();
  refreshPageBtnState();
  const int64_t last = (page_ + 1) * pageSize_;
  const std::string head =
      "[mac-rtc] 视频列表 table 移除行:" + num(row) + ", 最大可见行:" + num(last) + " (当前页数:" + num(page_) + "), ";
  // Rows behind the current page do not affect what is in sight. With page 0 and a pageSize_ of 5,
  // last is 5: removing index 7 changes nothing visible, while removing index 3 pulls later rows
  // up, and their video has to be brought up to date.
  if (last < index) {
    focusLog(head + "（不触发）可见范围刷新");
    return;
  }
  focusLog(head + "（触发）可见范围刷新");
  refreshVideoInVisibleRect();
}

void QvMeetingFocusView::onRtcUserAudioChanged(const UserPtr& user) {
  if (!user || !user->focusCell()) return;
  qvim_chrome::showImageNamed(
      user->focusCell()->userInfoBtn_icon(),
      QString::fromLatin1(user->audioAvailable() ? "qvim_icon_microphone" : "qvim_icon_microphone_nosound"));
}

void QvMeetingFocusView::onRtcUserSubstreamChanged(const UserPtr& subUser) {
  if (!subUser) return;
  reloadFocusView(subUser->userId() + " 远端共享可用:" + flag(subUser->substreamAvailable()));
  // A share coming in at the top pushes the last row in sight out of it, as
  // its end pulls one back: either way the streams follow the rows.
  if (!windowIsFull()) refreshVideoInVisibleRect();
}

// --- Commands ---

void QvMeetingFocusView::reloadFocusView(const std::string& reason) {
  const std::string head = "[mac-rtc][mac-ui] focusview - reloadFocusView:" + reason + " --- 当前人数:";
  focusLog(head + num(userCount()) + " 开始");
  updateSubviewsLayout();
  focusLog("tableView reload - begin");
  tableView()->reloadData();
  focusLog("tableView reload - end");
  const auto list = users();
  if (!list.empty()) {
    const UserPtr& first = list.front();
    first->setIsVisible(true);
    QWidget* big = bigScreenView();
    // Order matters: the model's tile is taken out before the remaining children are marked for
    // deletion, or it would be deleted with them. deleteLater defers the deletion, so the child
    // list being walked does not change under the loop.
    takeTilesOut(big);
    for (QObject* child : big->children()) {
      if (auto* view = qobject_cast<QWidget*>(child)) view->deleteLater();
    }
    if (QvMeetingFocusCell* tile = first->focusCell()) {
      // After a swap this tile may still sit in a table row, so it is detached before the big view
      // takes it.
      platform::ui::detachFromSuperview(tile);
      static_cast<QvIMShowView*>(big)->addSubview(tile);
      tile->setCellDelegate(cellDelegate_);
      tile->setIsGalleryMode(false);
      tile->setDisplayedAsFocusView(true);
    }
    first->refreshUi();
  }
  refreshPageBtnState();
  focusLog(head + num(userCount()) + " 结束");
}

// Exchanges the user with entry 0, rebuilds the views, then moves the big stream from the former
// participant to the new one. An unknown user changes nothing. With evenWhenFirst set, a listed
// user gets the rebuild and the big stream even when no exchange took place, for example when
// already at entry 0. With startVideo set, it also starts the video and refreshes the rows.
void QvMeetingFocusView::swapIntoBigView(const UserPtr& user, bool startVideo, const char* reason, const char* beginLog,
                                         const char* endLog, bool evenWhenFirst) {
  focusLog(beginLog);
  const auto list = users();
  const auto at = std::find(list.begin(), list.end(), user);
  const bool present = user && at != list.end();
  const size_t index = present ? static_cast<size_t>(at - list.begin()) : 0;
  bool exchanged = false;
  if (present && index != 0) exchanged = manager_.exchangeUsers(0, index);
  if (exchanged || (evenWhenFirst && present)) {
    // The list was copied before the exchange, so its front is still the participant who was big
    // until now; a fresh users() call would give the new one.
    const UserPtr former = list.front();
    reloadFocusView(reason);
    // Former and new are the same when the user already was entry 0; the big stream must not be
    // switched off for them.
    if (former != user) manager_.trySwitchBigRemoteStream(false, former);
    manager_.trySwitchBigRemoteStream(true, user);
    if (startVideo && user->videoAvailable()) {
      manager_.startVideoForUser(user);
      if (QvMeetingFocusCell* tile = user->focusCell()) tile->hideUserView(false);
    }
    // The former big participant takes the row the new one left, which may
    // be off the page or in a column out of view: its stream stops there.
    if (startVideo) refreshVideoInVisibleRect();
  }
  focusLog(endLog);
}

void QvMeetingFocusView::setFocusViewWithRightModel(const UserPtr& user, bool /*isSet*/) {
  swapIntoBigView(user, true, "焦点切换视图", "[mac-rtc][mac-ui] focusview setFocusViewWithRightModel - 开始",
                  "[mac-rtc][mac-ui] focusview setFocusViewWithRightModel - 结束", false);
}

void QvMeetingFocusView::reloadFocusViewWithRightSelectModel(const UserPtr& user) {
  swapIntoBigView(user, false, "双击切换视图", "[mac-rtc][mac-ui] focusview reloadFocusViewWithRightSelectModel - 开始",
                  "[mac-rtc][mac-ui] focusview reloadFocusViewWithRightSelectModel - 结束", true);
}

// Chooses between column and no column. The column shows when the window is not full and there are
// at least two users; otherwise the big view gets the space.
void QvMeetingFocusView::updateSubviewsLayout() {
  focusLog("[mac-rtc][mac-ui] focusview - updateSubviewsLayout 开始");
  const auto list = users();
  QvMeetingFocusCell* bigTile = list.empty() ? nullptr : list.front()->focusCell();
  if (windowIsFull()) {
    if (bigTile) bigTile->setUserViewFullMode(true);
    setFullScreen();
  } else {
    if (bigTile) bigTile->setUserViewFullMode(false);
    const int64_t count = static_cast<int64_t>(list.size());
    if (count > 1) {
      // Set before the call below, which may run layoutViews at once, and that reads columnOffset_
      // and not its argument.
      columnOffset_ = kColumnShown;
      setRightViewConstraint_right(kColumnShown);
      // The scroll area is as high as its rows, up to one page. With a pageSize_ of 5, three users
      // give two rows and nine users give five.
      scrollHeight_ = static_cast<int>((count > pageSize_ ? pageSize_ : count - 1) * kRowHeight);
      // Needed even if the column position did not change, because the scroll height may have.
      layoutViews();
    } else {
      setFullScreen();
    }
  }
  focusLog("[mac-rtc][mac-ui] focusview - updateSubviewsLayout 结束");
}

// Takes the column away; this also serves a lone participant in an ordinary window. The margins
// around the big view are dropped only when the window really is full, which is why the window
// state is passed on.
void QvMeetingFocusView::setFullScreen() {
  focusLog("[mac-rtc][mac-ui] focusview setFullScreen - 开始");
  columnOffset_ = kColumnHidden;
  setRightViewConstraint_right(kColumnHidden);
  onMainWindowFullScreen(windowIsFull());
  focusLog("[mac-rtc][mac-ui] focusview setFullScreen - 结束");
}

// Lays out and refreshes the streams on a real change, and only with more than one user, since
// otherwise there are no rows to refresh. The stored value is what onRtcUserAdded reads to tell
// whether the column is out of view.
void QvMeetingFocusView::setRightViewConstraint_right(double value) {
  if (value != rightViewConstraint_right_ && userCount() > 1) {
    layoutViews();
    refreshVideoInVisibleRect();
  }
  rightViewConstraint_right_ = value;
}

void QvMeetingFocusView::onMainWindowFullScreen(bool fullScreen) {
  if (userCount() == 0) return;
  bigViewTop_ = fullScreen ? 0 : kBigViewTop;
  bigViewBottom_ = fullScreen ? 0 : kBigViewBottom;
  layoutViews();
}

// Shows or hides the page buttons as a pair but leaves alone a button that refreshPageBtnState has
// hidden, so an arrow with no page to go to does not reappear.
void QvMeetingFocusView::showVideoPageButton(bool show) {
  if (!hidePageUp_) pageUp()->setVisible(show);
  if (!hidePageDown_) pageDown()->setVisible(show);
}

// Restarts the big participant's video if it is available but not showing, then has the manager
// refresh the current page. In a full window the column is out of view, so its page is skipped.
void QvMeetingFocusView::refreshWhenShow() {
  const auto list = users();
  if (!list.empty()) {
    const UserPtr& first = list.front();
    if (first->videoAvailable() && !first->isShowing()) {
      focusLog("[mac-rtc][mac-focus] 切换触发刷新 - 左侧大流 - " + first->userId() + "," + first->name());
      manager_.startVideoForUser(first);
    }
  }
  if (!windowIsFull()) manager_.tryRefreshForPage(page_, page_ + 1, pageSize_);
}

void QvMeetingFocusView::updateCellUiForUser(const std::string& userId) {
  // A participant can have two entries, one under the plain id and one for the share under the id
  // with the suffix. Either may be missing and is then passed over.
  for (const std::string& id : {userId, userId + QvMeetingManager::kSubStreamSuffix}) {
    if (auto user = manager_.userForId(id)) user->refreshUi();
  }
}

void QvMeetingFocusView::reloadFocusViewWhenRoleChange() {
  focusLog("[mac-rtc][mac-ui] focusview - 角色更新");
  for (const auto& user : users()) {
    if (QvMeetingFocusCell* tile = user->focusCell()) tile->reloadWhenRoleChange();
  }
}

// Brings streams in line with the rows in sight: marks those users visible, restarts video that is
// available but not showing, and hands the manager the visible ids so it can stop the rest. The
// big participant has no row and is checked separately.
void QvMeetingFocusView::refreshVideoInVisibleRect() {
  const auto list = users();
  const int64_t count = static_cast<int64_t>(list.size());
  platform::ui::TableView* table = tableView();
  const auto range = table->rowsInRect(table->visibleRect());
  int64_t first = range.location;
  const int64_t shown = range.length;
  int64_t end = first + shown;
  if (shown > 0) {
    // The table can report fewer rows than should count as visible. With five users and rows 0 to
    // 2 reported, end is raised from 3 to 4, so entries 1 to 4 are all handled.
    if (count < 6 && shown < count - 1) {
      end = count - 1;
    } else if (count >= 6 && shown < pageSize_) {
      end = pageSize_;
    }
  }
  const std::string tag = "[mac-rtc] 视频窗口(检查可见范围视频状态) - ";
  focusLog(tag + num(first) + ", " + num(shown));
  std::vector<std::string> visibleIds;
  while (first < end) {
    // Incremented before use, which turns the row number into the list index: row 0 reads entry 1.
    ++first;
    // The table may briefly hold more rows than the list has users; this keeps the index inside
    // the list.
    if (first >= count) break;
    const UserPtr& user = list[static_cast<size_t>(first)];
    const bool myself = manager_.isMyself(user.get());
    // One's own entry and shares are not restarted here, nor are their ids put into the visible
    // list.
    if (myself || user->substreamAvailable()) {
      focusLog(tag + "isMyself:" + flag(myself) + ", isSubstream:" + flag(user->substreamAvailable()));
      continue;
    }
    user->setIsVisible(true);
    if (!user->userId().empty()) visibleIds.push_back(user->userId());
    const bool broken = user->videoAvailable() && !user->isShowing();
    focusLog(tag + (broken ? "异常 - " : "正常 - ") + user->userId() + "," + user->name() +
             ",videoAvailable:" + flag(user->videoAvailable()) + ",isShowing:" + flag(user->isShowing()));
    if (broken) manager_.startVideoForUser(user);
  }
  if (count > 0) {
    const UserPtr& big = list.front();
    if (big->videoAvailable() && !big->isShowing()) {
      focusLog(tag + "大视图 - " + big->userId() + "," + big->name() +
               ",videoAvailable:" + flag(big->videoAvailable()) + ",isShowing:" + flag(big->isShowing()));
      manager_.startVideoForUser(big);
    }
  }
  // Also called when no row is in sight; the list of visible ids is then empty.
  manager_.tryStopVideoGoneInvisible(visibleIds);
}

// --- Paging ---

void QvMeetingFocusView::pageUpAction() {
  // Treating page 0 as page 1 keeps the result at 0 or above. From page 2 with a pageSize_ of 5,
  // next is 1 and the table scrolls to row 5, the first of that page.
  const int64_t old = std::max<int64_t>(page_, 1);
  const int64_t next = old - 1;
  page_ = next;
  focusLog("[mac-rtc] 视频列表 向上翻页: " + num(next));
  tableView()->scrollRowToVisible(next * pageSize_);
  refreshPageBtnState();
  manager_.tryRefreshForPage(next, old, pageSize_);
}

void QvMeetingFocusView::pageDownAction() {
  const int64_t pages = pageCount();
  // Without rows there is no page to go to: page 0 stays.
  const int64_t next = std::max<int64_t>(0, std::min(page_ + 1, pages - 1));
  page_ = next;
  // Scrolls to the last row of the page, so the page comes into view from below. The highest row
  // is userCount() - 2, as the big user has none: with 12 users and a pageSize_ of 5, page 2 would
  // end at row 14 but is cut to row 10.
  const int64_t last = std::min(next * pageSize_ + pageSize_ - 1, userCount() - 2);
  focusLog("[mac-rtc] 视频列表 向下翻页: " + num(next) + ", lastIdx:" + num(last) + ", 总页数:" + num(pages));
  tableView()->scrollRowToVisible(last);
  refreshPageBtnState();
  manager_.tryRefreshForPage(next, next - 1, pageSize_);
}

// Must run after page_ or the number of users changes. The up arrow goes on page 0 and the down
// arrow on the last page; with no pages both are hidden. The flags are kept for
// showVideoPageButton.
void QvMeetingFocusView::refreshPageBtnState() {
  focusLog("[mac-ui] 视频列表 refreshPageBtnState - 开始");
  const int64_t pages = pageCount();
  hidePageUp_ = page_ == 0;
  pageUp()->setHidden(hidePageUp_);
  // A button hidden under the pointer may still carry its hover colour, so it is cleared here and
  // does not show when the button returns.
  if (hidePageUp_) setLayer(pageUp(), Qt::transparent);
  hidePageDown_ = !(pages > 1 && page_ < pages - 1);
  pageDown()->setHidden(hidePageDown_);
  if (hidePageDown_) setLayer(pageDown(), Qt::transparent);
  focusLog("[mac-ui] 视频列表 refreshPageBtnState - 结束");
}

// --- Tiles' delegate ---

void QvMeetingFocusView::qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row,
                                                      QvMUserModel* user) {
  if (!callbackWithFocusViewDidClick_) return;
  for (const auto& entry : users()) {
    if (entry.get() == user) {
      callbackWithFocusViewDidClick_(row, entry, kVideoType);
      return;
    }
  }
}

void QvMeetingFocusView::qvmFocusCellDidCommandFullScreen() {
  if (callbackWithMeetFocusViewDidClick_) callbackWithMeetFocusViewDidClick_();
}

// --- The 30-second check ---

void QvMeetingFocusView::uiCheck() {
  focusLog("[mac-rtc][mac-check] 定时检查视频显示状态");
  refreshVideoInVisibleRect();
  hideStrayWindows();
  checkRunningInstances();
}

// Looks for top-level windows with a split view as content, other than the meeting's own, and
// orders them out without closing them. Widgets without a platform window are skipped. Other
// windows are just logged with title and content class.
void QvMeetingFocusView::hideStrayWindows() {
  const auto meeting = QvMeetingSdkConfig::shared().meetingWindowCtl();
  const QWidget* meetingWindow = meeting ? meeting->window() : nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const auto window = platform::ui::Window::forWidget(widget);
    if (!window) continue;
    const auto content = window->contentViewController();
    const bool split = dynamic_cast<platform::ui::SplitViewController*>(content.get()) != nullptr;
    if (split && widget != meetingWindow) {
      focusLog("[mac-rtc][mac-check] 检测到应用中存在异常窗口，将其隐藏");
      window->orderOut();
      continue;
    }
    // Going through the dereferenced pointer makes typeid report the controller's runtime class,
    // not the declared base; a null controller is handled separately because typeid throws on one.
    const platform::ui::ViewController* controller = content.get();
    focusLog("[mac-rtc][mac-check] 未检测到应用中存在异常窗口 - title:" + window->title().toStdString() +
             " - class:" + (controller ? className(controller, typeid(*controller)) : std::string("(null)")));
  }
}

// Another running copy of this program is reported and left alone: on
// this system it is the client of another meeting (or another participant
// of the same machine), never a leftover of this one.
void QvMeetingFocusView::checkRunningInstances() {
  const auto apps = platform::ui::runningApplications();
  focusLog("[mac-rtc][mac-check] running app - 当前 Mac 进程数: " + num(static_cast<int64_t>(apps.size())));
  const platform::ui::RunningApplication self = platform::ui::currentApplication();
  int64_t others = 0;
  for (const auto& app : apps) {
    // Counts a process only if it shares this program's bundle identifier but has a different
    // process id; the second test leaves out this process itself.
    if (app.bundleIdentifier != self.bundleIdentifier || app.processIdentifier == self.processIdentifier) continue;
    ++others;
    focusLog("[mac-rtc][mac-check] running app - 我的进程信息 名称:" + describe(self));
    focusLog("[mac-rtc][mac-check] running app - 异常进程信息 名称:" + describe(app));
    focusLog("[mac-rtc][mac-check] running app - 发现同 bundleId、非自己的进程 - 不结束它 - pid:" +
             std::to_string(app.processIdentifier) + ", " + app.executablePath);
  }
  focusLog("[mac-rtc][mac-check] running app - 本次检查结束，共发现异常进程数: " + num(others));
}
