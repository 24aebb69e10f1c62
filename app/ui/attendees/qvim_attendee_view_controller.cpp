/*
 * Runs the attendee page: a search bar, two tabs with a table each, and a bottom bar whose clicks
 * go on to the owner. Lists are copied from the shared managers into snapshots, then filtered by
 * the search text into the arrays the tables read. Rows take their cells from pools, and each
 * model is told its cell, so one participant can be refreshed without a reload. Button, table and
 * cell callbacks hold the page weakly, which needs a shared_ptr owner before the view loads.
 */
#include "app/ui/attendees/qvim_attendee_view_controller.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_attendee_list_table.h"
#include "app/ui/attendees/qvim_attendee_row_view.h"
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"
#include "app/ui/attendees/qvim_wait_room_switch_button.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/video_layout/menus/qvim_attendee_pop_menu.h"
#include "app/ui/window_chrome/qvim_bottom_view.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

#include <QEvent>
#include <QLineEdit>
#include <QPalette>

#include <algorithm>

using platform::ui::systemFont;

namespace qvim_attendee_page {

// The page's root: lays the page out again whenever its size changes.
class PageRootView final : public QWidget {
 public:
  explicit PageRootView(std::function<void()> relayout) : relayout_(std::move(relayout)) {
    // Qt paints a plain widget's palette background by itself once this is on, which gives the
    // page its white ground.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (relayout_) relayout_();
  }

 private:
  std::function<void()> relayout_;
};


// The rename callback takes the name as auto, so these two overloads let the cell pass either
// string type.
std::string nameText(const std::string& name) { return name; }
std::string nameText(const QString& name) { return name.toStdString(); }

// Compares bytes, so case matters: "room" is found in "Blue room" but not in "Blue Room".
bool nameContains(const std::string& name, const std::string& text) { return name.find(text) != std::string::npos; }

// A row no row view holds (its row went out of sight or was reloaded), or a
// new one; rows are shared with the models that point at them. The row that
// showed the same model before goes first, so a reload keeps a row's state
// (an open rename) with its participant.
template <typename Cell>
std::shared_ptr<Cell> dequeueCell(std::vector<std::shared_ptr<Cell>>& pool, QWidget* rowView,
                                  const std::shared_ptr<Cell>& previous) {
  std::shared_ptr<Cell> cell;
  // The model's cell may still sit in a living row view or may not come from this pool; in both
  // cases it is left alone and another cell is used.
  if (previous && !previous->parentWidget() && std::find(pool.begin(), pool.end(), previous) != pool.end()) {
    cell = previous;
  }
  for (const auto& candidate : pool) {
    if (cell) break;
    if (!candidate->parentWidget()) {
      cell = candidate;
      break;
    }
  }
  if (!cell) {
    // Reached when each pooled cell has a parent. Nothing here shrinks the pool, so it grows to
    // the largest number of cells that were in row views at one time.
    cell = Cell::create();
    pool.push_back(cell);
  }
  cell->setParent(rowView);
  cell->setGeometry(0, 0, rowView->width(), rowView->height());
  // setParent hides a widget even if it was visible before, so the cell has to be shown again.
  cell->show();
  return cell;
}

}  // namespace qvim_attendee_page

using namespace qvim_attendee_page;

// The setup and the row builder call shared_from_this, which works on an object already owned by a
// shared_ptr; this factory provides that owner.
std::shared_ptr<QvIMAttendeeViewController> QvIMAttendeeViewController::create() {
  return std::shared_ptr<QvIMAttendeeViewController>(new QvIMAttendeeViewController());
}

QvIMAttendeeViewController::QvIMAttendeeViewController() = default;

QvIMAttendeeViewController::~QvIMAttendeeViewController() {
  // The tables may outlive the page inside a window being torn down.
  if (listTable_) {
    // The tables keep the page as a plain pointer, so it is taken out here before it dangles.
    listTable_->setDataSource(nullptr);
    listTable_->setDelegate(nullptr);
    listTable_->setMouseAction(nullptr);
  }
  if (waitRoomTable_) {
    waitRoomTable_->setDataSource(nullptr);
    waitRoomTable_->setDelegate(nullptr);
  }
}

QvIMAttendeeListTable* QvIMAttendeeViewController::listTable() const { return listTable_.data(); }

platform::ui::TableView* QvIMAttendeeViewController::waitRoomTable() const { return waitRoomTable_.data(); }

QWidget* QvIMAttendeeViewController::loadView() {
  root_ = new PageRootView([this] { layoutPage(); });
  // A resize here can call layoutPage before the subviews exist; its check of topView_ makes that
  // harmless.
  root_->resize(static_cast<int>(QvMeetingCrtRoomInfoMgr::kDefaultPanelWidth), 540);
  return root_;
}

void QvIMAttendeeViewController::viewDidLoad() {
  // Filled before the tables are built, so the in-meeting list has its rows as soon as it gets its
  // data source.
  filterArray_ = inMeetArray();
  setupSubviews();
  auto& room = QvMeetingCrtRoomInfoMgr::shared();
  if (room.amiInitiator() && room.waitRoomCount() >= 1) {
    setTabBarShown(true, kListTopBuilt);
    inWaitSwitchBtn_->setShowRed(true);
  } else {
    setTabBarShown(false, kListTop);
  }
  // With no tab selected, the call below passes the same-tab check and runs the whole switch to
  // the in-meeting list, which selects the button and fills the table. Starting from kTabInMeeting
  // it would return at once.
  waitSelectIdx_ = kTabNone;
  dealWithWaitSwitch(kTabInMeeting);
}

void QvIMAttendeeViewController::setupSubviews() {
  auto& room = QvMeetingCrtRoomInfoMgr::shared();
  const auto weak = std::weak_ptr<QvIMAttendeeViewController>(
      std::static_pointer_cast<QvIMAttendeeViewController>(shared_from_this()));

  setButton_ = new platform::ui::Button(root_);
  setButton_->setImage(platform::ui::imageNamed(QString::fromLatin1(kSetImage)));
  {
    // The border and corners come from a box behind the image button.
    auto* frame = new platform::ui::Box(setButton_);
    frame->setCornerRadius(kCornerRadius);
    frame->setBorder(1, QvIMColor::_blackAlpha(kBorderAlpha));
    // The box is a child of the button and covers its whole area, so without this it would take
    // the button's clicks.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame->setGeometry(0, 0, kSetButtonSize, kSetButtonSize);
  }
  setButton_->setAction([weak] {
    if (auto self = weak.lock()) self->clickSetAction(self->setButton_);
  });

  topView_ = new platform::ui::Box(root_);
  topView_->setCornerRadius(kCornerRadius);
  topView_->setBorder(1, QvIMColor::_blackAlpha(kBorderAlpha));
  searchIcon_ = new platform::ui::ImageView(topView_);
  searchIcon_->setImage(platform::ui::imageNamed(QString::fromLatin1(kSearchImage)));
  clearSearchTextBtn_ = new platform::ui::Button(topView_);
  clearSearchTextBtn_->setImage(platform::ui::imageNamed(QString::fromLatin1(kClearImage)));
  clearSearchTextBtn_->setHidden(true);
  clearSearchTextBtn_->setAction([weak] {
    if (auto self = weak.lock()) self->clearCurrentInput();
  });
  searchText_ = new QLineEdit(topView_);
  searchText_->setFrame(false);
  searchText_->setAttribute(Qt::WA_MacShowFocusRect, false);
  searchText_->setPlaceholderText(QString::fromUtf8(kPlaceholder));
  searchText_->setFont(systemFont(kSearchFont));
  searchText_->setTextMargins(0, 0, 0, 0);
  {
    QPalette palette = searchText_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, QvIMColor::_blackAlpha(kSearchTextAlpha));
    searchText_->setPalette(palette);
    searchText_->setAutoFillBackground(false);
  }
  // Connected to textEdited, which Qt emits for the user's typing but not for setText, so code
  // that sets the text must refilter on its own.
  QObject::connect(searchText_, &QLineEdit::textEdited, searchText_, [weak](const QString&) {
    if (auto self = weak.lock()) self->controlTextDidChange();
  });

  waitOpenTopView_ = new QWidget(root_);
  waitOpenTopView_->setHidden(true);
  inMeetSwitchBtn_ = new QvIMWaitRoomSwitchButton(QString::fromUtf8(kInMeetTitle), [weak] {
    if (auto self = weak.lock()) self->dealWithWaitSwitch(kTabInMeeting);
  });
  inMeetSwitchBtn_->setParent(waitOpenTopView_);
  inWaitSwitchBtn_ = new QvIMWaitRoomSwitchButton(QString::fromUtf8(kInWaitTitle), [weak] {
    if (auto self = weak.lock()) self->dealWithWaitSwitch(kTabWaitRoom);
  });
  inWaitSwitchBtn_->setParent(waitOpenTopView_);
  // These reads also take the snapshots if they are not taken yet, so the numbers on the tabs and
  // the first filtered lists come from the same data.
  inMeetSwitchBtn_->setCurrentCount(static_cast<int64_t>(inMeetArray().size()));
  inWaitSwitchBtn_->setCurrentCount(static_cast<int64_t>(inWaitArray().size()));
  auto* divider = new platform::ui::Box(waitOpenTopView_);
  divider->setFillColor(QvIMColor::_blackAlpha(kTabDividerAlpha));
  tabDivider_ = divider;

  attendeeScroll_ = new platform::ui::ScrollView(root_);
  auto* list = new QvIMAttendeeListTable();
  list->setRowHeight(kRowHeight);
  list->setDataSource(this);
  list->setDelegate(this);
  // The table calls this before it updates lastEnter, and dealWithMouseAction relies on that to
  // find the row being left.
  list->setMouseAction([weak](int64_t row) {
    if (auto self = weak.lock()) self->dealWithMouseAction(row);
  });
  attendeeScroll_->setDocumentView(list);
  listTable_ = list;

  waitRoomScroll_ = new platform::ui::ScrollView(root_);
  waitRoomScroll_->setHidden(true);
  auto* waitTable = new platform::ui::TableView();
  waitTable->setRowHeight(kRowHeight);
  waitTable->setDataSource(this);
  waitTable->setDelegate(this);
  waitRoomScroll_->setDocumentView(waitTable);
  waitRoomTable_ = waitTable;

  emptyView_ = new platform::ui::Box(root_);
  emptyView_->setFillColor(Qt::white);
  emptyView_->setHidden(true);
  emptyLabel_ = new NSLabel(emptyView_);
  emptyLabel_->setFont(systemFont(kEmptyFont));
  emptyLabel_->setTextColor(QvIMColor::_black046());
  emptyLabel_->setTextAlignment(Qt::AlignHCenter);
  emptyLabel_->setText(QString::fromUtf8(kEmptyText));

  bottomView_ = new QvIMBottomView(QRect(), root_);
  bottomView_->setAllMuteAction([weak] {
    if (auto self = weak.lock(); self && self->allMuteAction_) self->allMuteAction_();
  });
  bottomView_->setCancelAllMuteAction([weak] {
    if (auto self = weak.lock(); self && self->cancelAllMuteAction_) self->cancelAllMuteAction_();
  });
  bottomView_->setTakeBackInitiatorRightAction([weak] {
    if (auto self = weak.lock(); self && self->takeBackInitiatorRightAction_) self->takeBackInitiatorRightAction_();
  });
  bottomView_->setDeleteAllAction([weak] {
    if (auto self = weak.lock(); self && self->deleteAllAction_) self->deleteAllAction_();
  });
  bottomView_->setCallAllAction([weak] {
    if (auto self = weak.lock(); self && self->callAllAction_) self->callAllAction_();
  });
  const auto me = QvMeetingManager::shared().myself();
  const bool plainAttendee = me->isAttendee();
  // A plain attendee has no bottom bar and the list reaches down to the page's edge, unless that
  // attendee created the meeting. The settings button goes by role alone, so a creator who is now
  // an attendee has the bar but not the button.
  listToBottom_ = plainAttendee && !room.amiCreator();
  if (listToBottom_) bottomView_->setHidden(true);
  setButton_->setHidden(plainAttendee);
  layoutPage();
}

// Places each view from the root's size and three pieces of state: whether the settings button is
// hidden, listTop_ and listToBottom_. Code that changes one of these must call this afterwards.
// Widths and heights that could go negative in a small window are held at 0.
void QvIMAttendeeViewController::layoutPage() {
  if (!root_ || !topView_) return;
  const int width = root_->width();
  const int height = root_->height();
  setButton_->setGeometry(width - kSetButtonRight - kSetButtonSize, kBarTop, kSetButtonSize, kSetButtonSize);
  // isHidden reports the button's own flag, so this works before the page is on screen, when
  // isVisible would still be false.
  const int barRight = setButton_->isHidden() ? kBarRightWithoutSet : kBarRightWithSet;
  const int barWidth = std::max(0, width - kBarLeft - barRight);
  topView_->setGeometry(kBarLeft, kBarTop, barWidth, kBarHeight);
  searchIcon_->setGeometry(kSearchIconLeft, (kBarHeight - kSearchIconSize) / 2, kSearchIconSize, kSearchIconSize);
  // Counted within topView_, not within the page, as the icon, the field and the clear button are
  // its children.
  const int clearX = barWidth - kClearButtonRight - kClearButtonSize;
  clearSearchTextBtn_->setGeometry(clearX, (kBarHeight - kClearButtonSize) / 2, kClearButtonSize, kClearButtonSize);
  const int textX = kSearchIconLeft + kSearchIconSize + kSearchTextGap;
  searchText_->setGeometry(textX, (kBarHeight - kSearchTextHeight) / 2, std::max(0, clearX - kClearButtonRight - textX),
                           kSearchTextHeight);

  const int tabTop = kBarTop + kBarHeight + kTabBarGap;
  waitOpenTopView_->setGeometry(0, tabTop, width, kTabBarHeight);
  inMeetSwitchBtn_->setGeometry(kTabLeft, 0, kTabWidth, kTabBarHeight);
  inWaitSwitchBtn_->setGeometry(kTabLeft + kTabWidth, 0, kTabWidth, kTabBarHeight);
  tabDivider_->setGeometry(0, kTabBarHeight - 1, width, 1);

  // For a 540-high page the list ends at 540 without the bottom bar and at 540 minus kBottomHeight
  // with it.
  const int listBottom = listToBottom_ ? height : height - kBottomHeight;
  const QRect listFrame(0, listTop_, width, std::max(0, listBottom - listTop_));
  attendeeScroll_->setGeometry(listFrame);
  waitRoomScroll_->setGeometry(listFrame);
  emptyView_->setGeometry(0, listTop_, width, std::max(0, height - kEmptyBottomGap - listTop_));
  emptyLabel_->setGeometry(0, kEmptyLabelTop, width, kEmptyLabelHeight);
  bottomView_->setGeometry(0, height - kBottomHeight, width, kBottomHeight);
}

// Keeps the flag, the bar's visibility and the list's top edge in step. dealWithWaitSwitch reads
// the flag to decide whether the waiting room may open, so the bar should be shown or hidden
// through here.
void QvIMAttendeeViewController::setTabBarShown(bool shown, int listTop) {
  tabBarShown_ = shown;
  waitOpenTopView_->setHidden(!shown);
  listTop_ = listTop;
  layoutPage();
}

// --- Lists ---

const QvIMAttendeeViewController::UserList& QvIMAttendeeViewController::inMeetArray() {
  // The snapshot stays until someone clears the flag, so typing in the search field filters the
  // same list again without asking the manager. A flag is used rather than a test for an empty
  // list, as an empty list is a valid snapshot too.
  if (!inMeetTaken_) {
    inMeetArray_ = QvMeetingManager::shared().userSet();
    inMeetTaken_ = true;
  }
  return inMeetArray_;
}

const QvIMAttendeeViewController::WaitList& QvIMAttendeeViewController::inWaitArray() {
  // Works like the in-meeting snapshot; waitRoomCountChange and checkBottomViewStatu clear the
  // flag to get fresh data.
  if (!inWaitTaken_) {
    inWaitArray_ = QvMeetingCrtRoomInfoMgr::shared().waitRoomAttendeeList();
    inWaitTaken_ = true;
  }
  return inWaitArray_;
}

std::string QvIMAttendeeViewController::currentSearchText() const {
  // Before the subviews are built there is no field, and the page behaves as if nothing were
  // searched.
  return searchText_ ? searchText_->text().toStdString() : std::string();
}

// Rebuilds the in-meeting rows from the current snapshot. It does not refresh the snapshot itself,
// so a caller that knows the participants changed clears inMeetTaken_ first.
void QvIMAttendeeViewController::dealWithSearchText() {
  const std::string text = currentSearchText();
  const UserList& all = inMeetArray();
  if (WdSDKCommonTool::isNULL(text)) {
    filterArray_ = all;
  } else {
    filterArray_.clear();
    for (const auto& user : all) {
      if (user && nameContains(user->name(), text)) filterArray_.push_back(user);
    }
  }
  // Reloaded once filterArray_ is complete, because the table asks for its row count and rows from
  // that array.
  if (listTable_) listTable_->reloadData();
  updateEmptyView();
}

// The waiting room's counterpart of dealWithSearchText, which matches on realName. Both tabs share
// one search field, so each switch filters the newly shown list by the text already typed.
void QvIMAttendeeViewController::reloadWaitWithSearch() {
  const std::string text = currentSearchText();
  const WaitList& all = inWaitArray();
  if (WdSDKCommonTool::isNULL(text)) {
    waitFilterArray_ = all;
  } else {
    waitFilterArray_.clear();
    for (const auto& person : all) {
      if (person && nameContains(person->realName(), text)) waitFilterArray_.push_back(person);
    }
  }
  if (waitRoomTable_) waitRoomTable_->reloadData();
  updateEmptyView();
}

void QvIMAttendeeViewController::updateEmptyView() {
  if (!emptyView_) return;
  // Looks at the filtered list of the shown tab, so a search without matches shows the empty text
  // even while people are present.
  const bool empty = waitSelectIdx_ == kTabWaitRoom ? waitFilterArray_.empty() : filterArray_.empty();
  emptyView_->setHidden(!empty);
  if (empty) emptyView_->raise();
}

// --- Tabs ---

void QvIMAttendeeViewController::dealWithWaitSwitch(int64_t index) {
  // Asking for the tab already shown does nothing, so callers can request a tab without checking
  // first.
  if (index == waitSelectIdx_ || !isViewLoaded()) return;
  if (index != kTabInMeeting && index != kTabWaitRoom) return;
  // The waiting room is reached only through the tab bar, shown for the
  // host while people wait.
  if (index == kTabWaitRoom && !tabBarShown_) return;
  // The branch follows the tab being left, not index. From kTabNone or the waiting room it shows
  // the in-meeting list, and from the in-meeting list the waiting room. This agrees with index
  // because viewDidLoad leaves kTabNone by asking for the in-meeting tab.
  if (waitSelectIdx_ != kTabInMeeting) {
    inMeetSwitchBtn_->setIsSelect(true);
    inWaitSwitchBtn_->setIsSelect(false);
    attendeeScroll_->setHidden(false);
    waitRoomScroll_->setHidden(true);
    bottomView_->setShowWait(false);
    // Set before filtering: the empty view follows the tab being shown.
    waitSelectIdx_ = index;
    dealWithSearchText();
  } else {
    // Opening the tab counts as having seen the people in it, so they are marked read, the owner
    // is told and the red mark goes.
    QvMeetingCrtRoomInfoMgr::shared().waitRoomAttendeeAllRead();
    if (waitRoomVisiableCallback_) waitRoomVisiableCallback_();
    inWaitSwitchBtn_->setShowRed(false);
    inMeetSwitchBtn_->setIsSelect(false);
    inWaitSwitchBtn_->setIsSelect(true);
    attendeeScroll_->setHidden(true);
    waitRoomScroll_->setHidden(false);
    bottomView_->setShowWait(true);
    waitSelectIdx_ = index;
    reloadWaitWithSearch();
  }
}

void QvIMAttendeeViewController::switchToWaitRoom() {
  // Comes first because the switch returns at once while the view is not loaded. If the tab bar is
  // hidden, the page stays on the in-meeting list.
  view();
  dealWithWaitSwitch(kTabWaitRoom);
}

// --- Search ---

void QvIMAttendeeViewController::controlTextDidChange() {
  if (!searchText_) return;
  clearSearchTextBtn_->setHidden(searchText_->text().isEmpty());
  if (waitSelectIdx_ != kTabInMeeting) {
    reloadWaitWithSearch();
  } else {
    dealWithSearchText();
  }
}

void QvIMAttendeeViewController::clearCurrentInput() {
  if (!searchText_) return;
  // setText does not emit textEdited, so the clear button and the list are brought up to date by
  // hand below.
  searchText_->setText(QString());
  clearSearchTextBtn_->setHidden(true);
  if (waitSelectIdx_ != kTabInMeeting) {
    reloadWaitWithSearch();
  } else {
    dealWithSearchText();
  }
}

// --- Owner's operations ---

void QvIMAttendeeViewController::reloadForAttendee() {
  // A reload closes the open rename of another participant, while the local user's own rename
  // stays open. This happens even when the page is hidden, as it stands before the visibility
  // check.
  if (const auto editing = currentChangeNameUser_.lock();
      editing && !QvMeetingManager::shared().isMyself(editing.get())) {
    if (const auto cell = editing->crtCell()) cell->closeNameChangeAction();
    currentChangeNameUser_.reset();
  }
  if (!isVisible_ || !isViewLoaded()) return;
  // Cleared before the count is read, so the tab's number and the filtered list both come from one
  // fresh snapshot.
  inMeetTaken_ = false;
  inMeetSwitchBtn_->setCurrentCount(static_cast<int64_t>(inMeetArray().size()));
  dealWithSearchText();
}

void QvIMAttendeeViewController::reloadForRoleChange() {
  // The menu's entries depend on the local user's role, so one opened under the old role is
  // closed.
  meetSettingChange();
  if (!isViewLoaded()) return;
  const auto me = QvMeetingManager::shared().myself();
  const bool plainAttendee = me->isAttendee();
  // Set before layoutPage, which gives the search bar the button's space when the button is
  // hidden.
  setButton_->setHidden(plainAttendee);
  bottomView_->updateWithStatus();
  listToBottom_ = plainAttendee && !QvMeetingCrtRoomInfoMgr::shared().amiCreator();
  bottomView_->setHidden(listToBottom_);
  layoutPage();
}

// Brings the tab bar in line with the waiting list. The bar is there while the local user is the
// initiator and at least one person waits; otherwise it is hidden and the page returns to the
// in-meeting list, so nobody is left on a tab they cannot leave.
void QvIMAttendeeViewController::waitRoomCountChange() {
  if (!isViewLoaded()) return;
  auto& log = WdSDKFlowLogManager::sharedInstance();
  auto& room = QvMeetingCrtRoomInfoMgr::shared();
  log.insertInfoLog(kLogWaitCountStart);
  if (!room.amiInitiator()) {
    log.insertInfoLog(kLogWaitCountNotHost);
    setTabBarShown(false, kListTop);
    dealWithWaitSwitch(kTabInMeeting);
    return;
  }
  inWaitTaken_ = false;
  const auto count = static_cast<int64_t>(inWaitArray().size());
  inWaitSwitchBtn_->setCurrentCount(count);
  if (count >= 1) {
    // With the waiting room on screen the rows are rebuilt. Otherwise the red mark follows the
    // unread count alone: three people waiting, all read, give a count of 3 and no mark.
    if (waitSelectIdx_ == kTabWaitRoom) {
      reloadWaitWithSearch();
      bottomView_->setShowWait(true);
    } else {
      inWaitSwitchBtn_->setShowRed(room.waitRoomUnReadCount() > 0);
    }
    setTabBarShown(true, kListTopChanged);
  } else {
    setTabBarShown(false, kListTop);
    // The in-meeting tab can be selected without the tab bar, so hiding the bar first does not
    // block this. The waiting table is filtered and reloaded when its tab is next opened.
    dealWithWaitSwitch(kTabInMeeting);
  }
  log.insertInfoLog(kLogWaitCountEnd);
}

// Tells the bottom bar whether calling everyone applies, from a fresh snapshot. One person with
// status 0 is enough to pass false; an empty list passes true.
void QvIMAttendeeViewController::checkBottomViewStatu() {
  inWaitTaken_ = false;
  const WaitList& waiting = inWaitArray();
  const bool someoneWaits = std::any_of(waiting.begin(), waiting.end(),
                                        [](const WaitPtr& person) { return person && person->attendeeStatu() == 0; });
  if (bottomView_) bottomView_->setHaveCallAll(!someoneWaits);
}

void QvIMAttendeeViewController::meetSettingChange() {
  // The menu is held weakly, so after it has gone by itself this does nothing.
  if (const auto menu = setPopMenu_.lock()) menu->dismissSelf();
}

// The order of the entries is a contract with clickSetAction, which takes index 0 as the lock and
// any other index as the waiting room. An attendee gets no entries, and the waiting room entry is
// for the initiator. Without room info both entries start switched off.
QvIMAttendeeViewController::SettingItems QvIMAttendeeViewController::returnSettingArray() const {
  auto& room = QvMeetingCrtRoomInfoMgr::shared();
  SettingItems items;
  if (room.amiAttendee()) return items;
  const auto info = room.meetingInfoModel();
  const bool locked = info && info->lock().find(QvMeetingSocketModel_MeetingInfo::kLockOn) != std::string::npos;
  items.push_back(std::make_shared<QvIMAttendeePopMenuItem>(QString::fromUtf8(kLockMeetingEntry), QString(), false,
                                                            locked, false));
  if (room.amiInitiator()) {
    const bool waitingRoom = info && info->waitingRoom();
    items.push_back(std::make_shared<QvIMAttendeePopMenuItem>(QString::fromUtf8(kOpenWaitRoomEntry), QString(), false,
                                                              waitingRoom, false));
  }
  return items;
}

void QvIMAttendeeViewController::clickSetAction(QWidget* sender) {
  const SettingItems items = returnSettingArray();
  if (items.empty()) return;
  if (!sender) sender = setButton_;
  // One settings menu at a time.
  meetSettingChange();
  // The height grows with the entries: two of them take twice kSetMenuEntryHeight plus the fixed
  // extra.
  const QSizeF size(kSetMenuWidth, kSetMenuEntryHeight * static_cast<double>(items.size()) + kSetMenuExtraHeight);
  auto menu = QvIMAttendeePopMenu::create(QString::fromUtf8(kSetMenuTitle), items, size);
  const auto weak = std::weak_ptr<QvIMAttendeeViewController>(
      std::static_pointer_cast<QvIMAttendeeViewController>(shared_from_this()));
  menu->setChangeSelectAction([weak](long index, bool state) {
    const auto self = weak.lock();
    if (!self) return;
    // Copied: the owner may close the panel's menus from inside.
    const FlagAction action = index == 0 ? self->lockMeetingAction_ : self->openWaitRoomAction_;
    if (action) action(state);
  });
  // Remembered before it is displayed, so that meetSettingChange can close it from then on.
  setPopMenu_ = menu;
  menu->displayFromSourceView(sender);
}

void QvIMAttendeeViewController::refreshAttendeeWhenMicInputChange(const UserList& users) {
  if (!isVisible_) return;
  for (const auto& user : users) {
    if (!user) continue;
    // Goes from the model straight to its cell, so a microphone change costs no table reload; a
    // user without a cell is skipped.
    if (const auto cell = user->crtCell()) cell->refreshWhenMicInputChange();
  }
}

void QvIMAttendeeViewController::reloadAttendeeInfo(const UserPtr& user) {
  if (!isVisible_ || !user || !isViewLoaded()) return;
  // Three cases: a user with a cell has just that cell refreshed; one without a cell who is still
  // in the meeting causes a new snapshot and a reload; one the manager no longer knows changes
  // nothing.
  if (const auto cell = user->crtCell()) {
    cell->refreshCellUi();
  } else if (QvMeetingManager::shared().userForId(user->accountId())) {
    inMeetTaken_ = false;
    dealWithSearchText();
  }
}

void QvIMAttendeeViewController::reloadAttendeeNameInfo(const UserPtr& user) {
  if (!isVisible_ || !user || !isViewLoaded()) return;
  // A new name can change who matches. With "room" typed, a user renamed from "Blue room" to
  // "Blue" has to leave the list, which refreshing the cell alone would not do.
  if (!WdSDKCommonTool::isNULL(currentSearchText())) {
    inMeetTaken_ = false;
    dealWithSearchText();
  }
  reloadAttendeeInfo(user);
}

void QvIMAttendeeViewController::viewWillAppear() {
  // Set before the reload, which returns early while the page counts as hidden.
  isVisible_ = true;
  reloadForAttendee();
  if (waitSelectIdx_ == kTabWaitRoom && waitRoomVisiableCallback_) waitRoomVisiableCallback_();
}

// While this is false the refresh calls skip their work; viewWillAppear makes up for it with a
// full reload of the in-meeting list.
void QvIMAttendeeViewController::viewWillDisappear() { isVisible_ = false; }

// --- Hover and rename ---

void QvIMAttendeeViewController::dealWithMouseAction(int64_t row) {
  if (!listTable_) return;
  const auto count = static_cast<int64_t>(filterArray_.size());
  // Still the previous row when the table calls this. Moving from row 2 to row 3 takes the look
  // from 2 and gives it to 3, and a row of -1 just takes it away. The list may have shrunk since
  // the last move, so both rows are checked against the current count.
  const int64_t last = listTable_->lastEnter();
  if (last >= 0 && last < count) {
    if (auto* cell = inMeetingCellAt(last)) cell->setShowEnter(false);
  }
  if (row != -1 && row >= 0 && row < count) {
    if (auto* cell = inMeetingCellAt(row)) cell->setShowEnter(true);
  }
}

// Keeps at most one rename open. Opening one closes another participant's editor first; closing
// one hands the hover look back to its row and forgets the user.
void QvIMAttendeeViewController::nameEditorChanged(const UserPtr& user, bool open) {
  if (open) {
    const auto editing = currentChangeNameUser_.lock();
    if (editing && editing != user) {
      if (const auto cell = editing->crtCell()) {
        cell->closeNameChangeAction();
        // The pointer is on the row opening its editor; the closed one held
        // back its hover changes while it was open.
        cell->setShowEnter(false);
      }
    }
    // Stored after the other editor is closed, because a close that reports back here with open
    // false resets this field.
    currentChangeNameUser_ = user;
    return;
  }
  const auto editing = currentChangeNameUser_.lock();
  // The user may have been filtered out or have left while the editor was open; then there is no
  // row to give the look to.
  const auto at = std::find(filterArray_.begin(), filterArray_.end(), editing);
  // The edited row takes the hover look back.
  if (editing && at != filterArray_.end()) dealWithMouseAction(at - filterArray_.begin());
  currentChangeNameUser_.reset();
}

// --- Tables ---

int64_t QvIMAttendeeViewController::numberOfRowsInTableView(platform::ui::TableView& table) {
  // The page serves both tables and tells them apart by address; a table other than the waiting
  // one reads the in-meeting list.
  if (&table == waitRoomTable_.data()) return static_cast<int64_t>(waitFilterArray_.size());
  return static_cast<int64_t>(filterArray_.size());
}

double QvIMAttendeeViewController::tableViewHeightOfRow(platform::ui::TableView&, int64_t) { return kRowHeight; }

// Builds a new row view for each request but takes its cell from a pool, then binds model and cell
// both ways: the cell gets the model to show, and the model gets the cell so that later refreshes
// can find it. A row outside the current list gives null.
QWidget* QvIMAttendeeViewController::tableViewViewForRow(platform::ui::TableView& table, int64_t row) {
  const auto weak = std::weak_ptr<QvIMAttendeeViewController>(
      std::static_pointer_cast<QvIMAttendeeViewController>(shared_from_this()));
  if (&table == waitRoomTable_.data()) {
    if (row < 0 || row >= static_cast<int64_t>(waitFilterArray_.size())) return nullptr;
    const WaitPtr& person = waitFilterArray_[static_cast<size_t>(row)];
    auto* rowView = new QvIMAttendeeRowView();
    // Sized before dequeueCell, which copies the row view's size to the cell.
    rowView->resize(table.width(), static_cast<int>(kRowHeight));
    const auto cell = dequeueCell(waitCellPool_, rowView, person->waitCell());
    cell->setAttendeeModel(person);
    person->setWaitCell(cell);
    cell->setCallAction([weak](const auto& who) {
      if (auto self = weak.lock(); self && self->callAction_) self->callAction_(who);
    });
    cell->setDeleteAction([weak](const auto& who) {
      if (auto self = weak.lock(); self && self->deleteAction_) self->deleteAction_(who);
    });
    return rowView;
  }
  if (row < 0 || row >= static_cast<int64_t>(filterArray_.size())) return nullptr;
  const UserPtr& user = filterArray_[static_cast<size_t>(row)];
  auto* rowView = new QvIMAttendeeRowView();
  rowView->resize(table.width(), static_cast<int>(kRowHeight));
  // The user's earlier cell is passed in before setCrtCell replaces it; this is how an open rename
  // finds its way back to the same participant.
  const auto cell = dequeueCell(inMeetCellPool_, rowView, user->crtCell());
  cell->setAttendeeModel(user);
  user->setCrtCell(cell);
  // A row follows its participant across reloads; its hover look must not
  // follow it away from the row under the pointer.
  if (row != listTable_->lastEnter()) cell->setShowEnter(false);
  // Takes a pointer to one of the page's action members and reads that member when the cell fires,
  // not now. An action the owner sets or changes after the row was built is therefore the one that
  // runs, and an empty one is ignored.
  auto relay = [weak](UserAction QvIMAttendeeViewController::*slot) {
    return [weak, slot](const auto& who) {
      auto self = weak.lock();
      if (self && (self.get()->*slot)) (self.get()->*slot)(who);
    };
  };
  cell->setCancelMuteAction(relay(&QvIMAttendeeViewController::cancelMuteAction_));
  cell->setOpenCameraAction(relay(&QvIMAttendeeViewController::openCameraAction_));
  cell->setChatAction(relay(&QvIMAttendeeViewController::chatAction_));
  cell->setSetInitiatorAction(relay(&QvIMAttendeeViewController::setInitiatorAction_));
  cell->setSetCoinitiatorAction(relay(&QvIMAttendeeViewController::setCoinitiatorAction_));
  cell->setLockWindowAction(relay(&QvIMAttendeeViewController::lockWindowAction_));
  cell->setSetFocusAction(relay(&QvIMAttendeeViewController::setFocusAction_));
  cell->setCancelFocusAction(relay(&QvIMAttendeeViewController::cancelFocusAction_));
  cell->setDeleteMemberAction(relay(&QvIMAttendeeViewController::deleteMemberAction_));
  // Not made with relay, since this action carries the new name as well as the user.
  cell->setChangeNameAction([weak](const auto& who, const auto& name) {
    if (auto self = weak.lock(); self && self->changeNameAction_) self->changeNameAction_(who, nameText(name));
  });
  // Held weakly so that a cell's callback does not keep a participant alive; nameEditorChanged
  // receives null if the user has gone.
  const std::weak_ptr<QvMUserModel> weakUser = user;
  cell->setNameChangeAction([weak, weakUser](bool open) {
    if (auto self = weak.lock()) self->nameEditorChanged(weakUser.lock(), open);
  });
  return rowView;
}

QvIMMasterInMeetingCell* QvIMAttendeeViewController::inMeetingCellAt(int64_t row) const {
  if (!listTable_) return nullptr;
  // Null when the table has no view for that row, so callers have to check the result even for a
  // row within the list.
  QWidget* rowView = listTable_->viewAtRow(row);
  return rowView ? rowView->findChild<QvIMMasterInMeetingCell*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QvIMMasterInWaitRoomCell* QvIMAttendeeViewController::waitRoomCellAt(int64_t row) const {
  if (!waitRoomTable_) return nullptr;
  QWidget* rowView = waitRoomTable_->viewAtRow(row);
  return rowView ? rowView->findChild<QvIMMasterInWaitRoomCell*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
