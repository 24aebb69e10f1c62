#pragma once

#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSLabel;
class QLineEdit;
class QvIMAttendeeListTable;
class QvIMAttendeePopMenu;
class QvIMAttendeePopMenuItem;
class QvIMBottomView;
class QvIMMasterInMeetingCell;
class QvIMMasterInWaitRoomCell;
class QvIMWaitRoomSwitchButton;
class QvMUserModel;
class QvMeetingSocketModel_InWaitRoomAttendee;
namespace platform::ui {
class Box;
class Button;
class ImageView;
class ScrollView;
}  // namespace platform::ui

// The members page of the right-hand panel: the participants in the meeting
// and, for the host while people wait, the waiting room, both filtered by
// one search text; the bar of whole-meeting actions at its foot. Every user
// action leaves through a handler callback; the page sends no command. Lists
// refresh only while the page is visible and once when it appears again.
// Main thread only.
class QvIMAttendeeViewController : public platform::ui::ViewController,
                                   public platform::ui::TableViewDataSource,
                                   public platform::ui::TableViewDelegate {
 public:
  using UserPtr = std::shared_ptr<QvMUserModel>;
  using WaitPtr = std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>;
  using UserList = std::vector<UserPtr>;
  using WaitList = std::vector<WaitPtr>;

  using FlagAction = std::function<void(bool)>;
  using UserAction = std::function<void(const UserPtr&)>;
  using RenameAction = std::function<void(const UserPtr&, const std::string&)>;
  using WaitAction = std::function<void(const WaitPtr&)>;
  using PlainAction = std::function<void()>;
  using SettingItems = std::vector<std::shared_ptr<QvIMAttendeePopMenuItem>>;

  // waitSelectIdx
  static constexpr int64_t kTabNone = -1;
  static constexpr int64_t kTabInMeeting = 0;
  static constexpr int64_t kTabWaitRoom = 1;

  // Geometry, points.
  static constexpr int kBarTop = 12;
  static constexpr int kBarHeight = 28;
  static constexpr int kBarLeft = 16;
  static constexpr int kBarRightWithSet = 60;
  static constexpr int kBarRightWithoutSet = 16;
  static constexpr int kSetButtonSize = 28;
  static constexpr int kSetButtonRight = 16;
  static constexpr double kCornerRadius = 4;
  static constexpr double kBorderAlpha = 0.16;
  static constexpr int kSearchIconSize = 12;
  static constexpr int kSearchIconLeft = 8;
  static constexpr int kClearButtonSize = 20;
  static constexpr int kClearButtonRight = 8;
  static constexpr int kSearchTextGap = 4;
  static constexpr int kSearchTextHeight = 16;
  static constexpr double kSearchFont = 12;
  static constexpr double kSearchTextAlpha = 0.6;
  static constexpr int kTabBarGap = 8;
  static constexpr int kTabBarHeight = 30;
  static constexpr int kTabWidth = 97;
  static constexpr int kTabLeft = 4;
  static constexpr double kTabDividerAlpha = 0.08;
  static constexpr int kListTop = 48;
  // Below the tab bar: at the first build, and after a waiting-room change.
  static constexpr int kListTopBuilt = 78;
  static constexpr int kListTopChanged = 80;
  static constexpr double kRowHeight = 64;
  static constexpr int kBottomHeight = 60;
  static constexpr int kEmptyBottomGap = 60;
  static constexpr int kEmptyLabelTop = 80;
  static constexpr int kEmptyLabelHeight = 24;
  static constexpr double kEmptyFont = 14;
  // The meeting-settings menu: 278 wide, 36 per entry plus 32.
  static constexpr int kSetMenuWidth = 278;
  static constexpr int kSetMenuEntryHeight = 36;
  static constexpr int kSetMenuExtraHeight = 32;

  static constexpr const char* kSetImage = "qvim_right_set";
  static constexpr const char* kSearchImage = "qvim_right_search";
  static constexpr const char* kClearImage = "qvim_search_delete";
  static constexpr const char* kPlaceholder = "搜索成员";
  static constexpr const char* kInMeetTitle = "会议中";
  static constexpr const char* kInWaitTitle = "等候室";
  static constexpr const char* kEmptyText = "暂未搜索到相关成员";
  static constexpr const char* kInMeetColumn = "Attendee";
  static constexpr const char* kWaitColumn = "waitRoom";
  static constexpr const char* kInMeetCellId = "QvIMMasterInMeetingCell";
  static constexpr const char* kWaitCellId = "QvIMMasterInWaitRoomCell";
  static constexpr const char* kSetMenuTitle = "会议设置";
  static constexpr const char* kLockMeetingEntry = "锁定会议";
  static constexpr const char* kOpenWaitRoomEntry = "开启等候室";

  static constexpr const char* kLogWaitCountStart = "[mac-rtc][mac-ui] waitRoomCountChange - 开始";
  static constexpr const char* kLogWaitCountNotHost = "[mac-rtc][mac-ui] waitRoomCountChange - 不再是主持人";
  static constexpr const char* kLogWaitCountEnd = "[mac-rtc][mac-ui] waitRoomCountChange - 结束";

  static std::shared_ptr<QvIMAttendeeViewController> create();
  ~QvIMAttendeeViewController() override;

  // --- Operations of the owner (the right-hand panel) and the root controller ---

  // Closes another participant's rename; while visible, a fresh snapshot of
  // the participants, the in-meeting count and the filter.
  void reloadForAttendee();
  // Settings menu closed, settings button, search bar, bottom bar and list
  // laid out for the local user's role.
  void reloadForRoleChange();
  // Rebuilds the waiting-room tab from the room state (host only).
  void waitRoomCountChange();
  // Enables "全部准入" exactly while someone still waits to be admitted.
  void checkBottomViewStatu();
  // Shows the waiting-room tab.
  void switchToWaitRoom();
  // Closes the settings menu when it is open.
  void meetSettingChange();
  // While visible: the rows of these participants show their new levels.
  void refreshAttendeeWhenMicInputChange(const UserList& users);
  // While visible: one participant's row redraws in place, or the list
  // reloads when it has none.
  void reloadAttendeeInfo(const UserPtr& user);
  void reloadAttendeeNameInfo(const UserPtr& user);

  // The owner calls these when the page goes on and off screen.
  void viewWillAppear();
  void viewWillDisappear();

  // -1 before the first switch, 0 in meeting, 1 waiting room.
  int64_t waitSelectIdx() const { return waitSelectIdx_; }
  bool isVisible() const { return isVisible_; }

  // --- Handler callbacks, set once by the owner ---
  const FlagAction& muteWhenJoinAction() const { return muteWhenJoinAction_; }
  void setMuteWhenJoinAction(FlagAction action) { muteWhenJoinAction_ = std::move(action); }
  const FlagAction& lockMeetingAction() const { return lockMeetingAction_; }
  void setLockMeetingAction(FlagAction action) { lockMeetingAction_ = std::move(action); }
  const FlagAction& cameraFirstAction() const { return cameraFirstAction_; }
  void setCameraFirstAction(FlagAction action) { cameraFirstAction_ = std::move(action); }
  const FlagAction& openWaitRoomAction() const { return openWaitRoomAction_; }
  void setOpenWaitRoomAction(FlagAction action) { openWaitRoomAction_ = std::move(action); }
  const UserAction& cancelMuteAction() const { return cancelMuteAction_; }
  void setCancelMuteAction(UserAction action) { cancelMuteAction_ = std::move(action); }
  const UserAction& openCameraAction() const { return openCameraAction_; }
  void setOpenCameraAction(UserAction action) { openCameraAction_ = std::move(action); }
  const UserAction& chatAction() const { return chatAction_; }
  void setChatAction(UserAction action) { chatAction_ = std::move(action); }
  const RenameAction& changeNameAction() const { return changeNameAction_; }
  void setChangeNameAction(RenameAction action) { changeNameAction_ = std::move(action); }
  const UserAction& setInitiatorAction() const { return setInitiatorAction_; }
  void setSetInitiatorAction(UserAction action) { setInitiatorAction_ = std::move(action); }
  const UserAction& setCoinitiatorAction() const { return setCoinitiatorAction_; }
  void setSetCoinitiatorAction(UserAction action) { setCoinitiatorAction_ = std::move(action); }
  const UserAction& lockWindowAction() const { return lockWindowAction_; }
  void setLockWindowAction(UserAction action) { lockWindowAction_ = std::move(action); }
  const UserAction& setFocusAction() const { return setFocusAction_; }
  void setSetFocusAction(UserAction action) { setFocusAction_ = std::move(action); }
  const UserAction& cancelFocusAction() const { return cancelFocusAction_; }
  void setCancelFocusAction(UserAction action) { cancelFocusAction_ = std::move(action); }
  const UserAction& deleteMemberAction() const { return deleteMemberAction_; }
  void setDeleteMemberAction(UserAction action) { deleteMemberAction_ = std::move(action); }
  const WaitAction& callAction() const { return callAction_; }
  void setCallAction(WaitAction action) { callAction_ = std::move(action); }
  const WaitAction& deleteAction() const { return deleteAction_; }
  void setDeleteAction(WaitAction action) { deleteAction_ = std::move(action); }
  const PlainAction& allMuteAction() const { return allMuteAction_; }
  void setAllMuteAction(PlainAction action) { allMuteAction_ = std::move(action); }
  const PlainAction& cancelAllMuteAction() const { return cancelAllMuteAction_; }
  void setCancelAllMuteAction(PlainAction action) { cancelAllMuteAction_ = std::move(action); }
  const PlainAction& takeBackInitiatorRightAction() const { return takeBackInitiatorRightAction_; }
  void setTakeBackInitiatorRightAction(PlainAction action) { takeBackInitiatorRightAction_ = std::move(action); }
  const PlainAction& deleteAllAction() const { return deleteAllAction_; }
  void setDeleteAllAction(PlainAction action) { deleteAllAction_ = std::move(action); }
  const PlainAction& callAllAction() const { return callAllAction_; }
  void setCallAllAction(PlainAction action) { callAllAction_ = std::move(action); }
  const PlainAction& waitRoomVisiableCallback() const { return waitRoomVisiableCallback_; }
  void setWaitRoomVisiableCallback(PlainAction action) { waitRoomVisiableCallback_ = std::move(action); }

  // --- User actions (also what the controls call) ---
  void dealWithWaitSwitch(int64_t index);
  // Hover reported by the in-meeting table: -1 for none.
  void dealWithMouseAction(int64_t row);
  // The search text changed.
  void controlTextDidChange();
  void clearCurrentInput();
  // The settings button: the meeting-settings menu anchored to `sender`
  // (the settings button when none), unless the role has no entries.
  void clickSetAction(QWidget* sender = nullptr);
  // The settings menu's entries for the local user's role: none for an
  // ordinary attendee, "锁定会议" for host and co-host, then "开启等候室"
  // for the host; switched on from the room state.
  SettingItems returnSettingArray() const;

  // --- Lists (snapshots) ---
  // Taken from the participant set on first use after a reload.
  const UserList& inMeetArray();
  const UserList& filterArray() const { return filterArray_; }
  const WaitList& inWaitArray();
  const WaitList& waitFilterArray() const { return waitFilterArray_; }
  UserPtr currentChangeNameUser() const { return currentChangeNameUser_.lock(); }

  // --- Views, built on first use of view() ---
  platform::ui::Button* setButton() const { return setButton_; }
  platform::ui::Box* topView() const { return topView_; }
  platform::ui::ImageView* searchIcon() const { return searchIcon_; }
  platform::ui::Button* clearSearchTextBtn() const { return clearSearchTextBtn_; }
  QLineEdit* searchText() const { return searchText_; }
  QWidget* waitOpenTopView() const { return waitOpenTopView_; }
  QvIMWaitRoomSwitchButton* inMeetSwitchBtn() const { return inMeetSwitchBtn_; }
  QvIMWaitRoomSwitchButton* inWaitSwitchBtn() const { return inWaitSwitchBtn_; }
  platform::ui::ScrollView* attendeeScroll() const { return attendeeScroll_; }
  QvIMAttendeeListTable* listTable() const;
  platform::ui::ScrollView* waitRoomScroll() const { return waitRoomScroll_; }
  platform::ui::TableView* waitRoomTable() const;
  platform::ui::Box* emptyView() const { return emptyView_; }
  NSLabel* emptyLabel() const { return emptyLabel_; }
  QvIMBottomView* bottomView() const { return bottomView_; }
  std::shared_ptr<QvIMAttendeePopMenu> setPopMenu() const { return setPopMenu_.lock(); }

  // The row view of a participant / waiting person while its row is on screen.
  QvIMMasterInMeetingCell* inMeetingCellAt(int64_t row) const;
  QvIMMasterInWaitRoomCell* waitRoomCellAt(int64_t row) const;

  // Table data source and delegate.
  int64_t numberOfRowsInTableView(platform::ui::TableView& table) override;
  double tableViewHeightOfRow(platform::ui::TableView& table, int64_t row) override;
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t row) override;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMAttendeeViewController();
  void setupSubviews();
  void layoutPage();
  void dealWithSearchText();
  void reloadWaitWithSearch();
  void updateEmptyView();
  void nameEditorChanged(const UserPtr& user, bool open);
  void setTabBarShown(bool shown, int listTop);
  std::string currentSearchText() const;

  QWidget* root_ = nullptr;
  platform::ui::Button* setButton_ = nullptr;
  platform::ui::Box* topView_ = nullptr;
  platform::ui::ImageView* searchIcon_ = nullptr;
  platform::ui::Button* clearSearchTextBtn_ = nullptr;
  QLineEdit* searchText_ = nullptr;
  QWidget* waitOpenTopView_ = nullptr;
  QWidget* tabDivider_ = nullptr;
  QvIMWaitRoomSwitchButton* inMeetSwitchBtn_ = nullptr;
  QvIMWaitRoomSwitchButton* inWaitSwitchBtn_ = nullptr;
  platform::ui::ScrollView* attendeeScroll_ = nullptr;
  QPointer<QvIMAttendeeListTable> listTable_;
  platform::ui::ScrollView* waitRoomScroll_ = nullptr;
  QPointer<platform::ui::TableView> waitRoomTable_;
  platform::ui::Box* emptyView_ = nullptr;
  NSLabel* emptyLabel_ = nullptr;
  QvIMBottomView* bottomView_ = nullptr;

  bool inMeetTaken_ = false;
  UserList inMeetArray_;
  UserList filterArray_;
  bool inWaitTaken_ = false;
  WaitList inWaitArray_;
  WaitList waitFilterArray_;
  int64_t waitSelectIdx_ = kTabNone;
  bool isVisible_ = false;
  bool tabBarShown_ = false;
  int listTop_ = kListTop;
  // The in-meeting list reaches the page's foot (no bottom bar for the role).
  bool listToBottom_ = false;
  std::weak_ptr<QvMUserModel> currentChangeNameUser_;
  std::weak_ptr<QvIMAttendeePopMenu> setPopMenu_;
  // Rows, reused once their row view has gone.
  std::vector<std::shared_ptr<QvIMMasterInMeetingCell>> inMeetCellPool_;
  std::vector<std::shared_ptr<QvIMMasterInWaitRoomCell>> waitCellPool_;

  FlagAction muteWhenJoinAction_;
  FlagAction lockMeetingAction_;
  FlagAction cameraFirstAction_;
  FlagAction openWaitRoomAction_;
  UserAction cancelMuteAction_;
  UserAction openCameraAction_;
  UserAction chatAction_;
  RenameAction changeNameAction_;
  UserAction setInitiatorAction_;
  UserAction setCoinitiatorAction_;
  UserAction lockWindowAction_;
  UserAction setFocusAction_;
  UserAction cancelFocusAction_;
  UserAction deleteMemberAction_;
  WaitAction callAction_;
  WaitAction deleteAction_;
  PlainAction allMuteAction_;
  PlainAction cancelAllMuteAction_;
  PlainAction takeBackInitiatorRightAction_;
  PlainAction deleteAllAction_;
  PlainAction callAllAction_;
  PlainAction waitRoomVisiableCallback_;
};
