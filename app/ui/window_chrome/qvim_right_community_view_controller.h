#pragma once

#include "platform/ui/collection_view.h"
#include "platform/ui/view_controller.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QvIMAttendeeViewController;
class QvIMChatViewController;
class QvIMCommunityTopButton;
class QvIMRightChatModel;
class QvIMRightTopPopCtrl;
class QvIMSubtitleViewController;
class QvMUserModel;
class QvMeetingSocketModel_InWaitRoomAttendee;
namespace platform::ui {
class Box;
class ScrollView;
}  // namespace platform::ui

// What the right-hand panel asks of its owner (the root controller). Every
// method is optional: the default does nothing.
class RightCommunityDelegate {
 public:
  using UserPtr = std::shared_ptr<QvMUserModel>;
  using WaitPtr = std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>;

  virtual ~RightCommunityDelegate() = default;

  // A page left the panel through its tab menu; the owner shows it in a
  // window of its own.
  virtual void qvInMeetingCtrlSingleWith(const std::shared_ptr<platform::ui::ViewController>& /*ctrl*/,
                                         uint64_t /*type*/) {}
  // The last tab closed; the owner collapses the panel.
  virtual void qvInMeetingCtrlHideRightCtrl() {}
  virtual void qvInMeetingAttendeeChangeName(const std::string& /*name*/, const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeChatWithAttendee(const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeSetInitiator(const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeSetCoinitiator(const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeFocus(bool /*focus*/, const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeKick(const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeAskMicrophone(const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeAskCamera(const UserPtr& /*user*/) {}
  virtual void qvInMeetingAttendeeMuteWhenJoin(bool /*mute*/) {}
  virtual void qvInMeetingAttendeeLockMeeting(bool /*lock*/) {}
  virtual void qvInMeetingAttendeeMuteAll() {}
  virtual void qvInMeetingAttendeeUnmuteAll() {}
  virtual void qvInMeetingAttendeeRegainInitiator() {}
  virtual void qvInWaitingOpenWaitRoom(bool /*open*/) {}
  virtual void qvInWaitingAllEnterMeeting() {}
  virtual void qvInWaitingAllRemove() {}
  virtual void qvInWaitingCallAttendee(const WaitPtr& /*person*/) {}
  virtual void qvInWaitingDeleteAttendee(const WaitPtr& /*person*/) {}
};

// The container of one tab button in the panel's tab strip.
class QvIMRightTopCollectionItem : public platform::ui::CollectionViewItem {
 public:
  static constexpr const char* kIdentifier = "QvIMRightTopCollectionItem";
};

// The collapsible column at the right of the meeting window: up to three
// pages (transcript 0, attendees 1, chat 2), each behind a tab of the
// 32-point bar at its top, always in that order. The owner opens, closes and
// takes out pages; the user closes a tab or pops its page out from the
// tab's menu. Meeting events go on to the pages, attendee-page actions to the
// delegate. A page's view and controller are the panel's exactly while its
// tab is in the bar. Main thread only.
class QvIMRightCommunityViewController : public platform::ui::ViewController,
                                         public platform::ui::CollectionViewDataSource,
                                         public platform::ui::CollectionViewDelegate {
 public:
  static constexpr uint64_t kTypeSubtitle = 0;
  static constexpr uint64_t kTypeAttendee = 1;
  static constexpr uint64_t kTypeChat = 2;
  static constexpr int kPanelWidth = 360;
  static constexpr int kTopHeight = 32;
  static constexpr int kSlideHeight = 1;
  static constexpr double kTopShadowAlpha = 0.08;
  static constexpr double kTopShadowBlur = 8;
  static constexpr int kMenuWidth = 118;
  static constexpr int kMenuRowHeight = 32;
  static constexpr int kMenuInsets = 16;
  static constexpr const char* kTopLineColor = "e1e1e1";
  static constexpr const char* kSlideColor = "1E64FF";
  static constexpr const char* kSubtitleTitle = "字幕";
  static constexpr const char* kAttendeeTitleFormat = "成员·%1";
  static constexpr const char* kChatTitle = "聊天";
  static constexpr const char* kMenuClose = "关闭";
  static constexpr const char* kMenuCloseImage = "qvim_right_close";
  static constexpr const char* kMenuSingle = "独立弹出";
  static constexpr const char* kMenuSingleImage = "qvim_right_single";
  static constexpr const char* kLogDealloc = "-[QvIMRightCommunityViewController dealloc]";

  static std::shared_ptr<QvIMRightCommunityViewController> create();
  ~QvIMRightCommunityViewController() override;

  // --- What the owner calls ---
  // Opens the page as a tab when it is not in the bar, installs it and
  // selects it. Types above 2 are refused.
  void reloadTopStackWithType(uint64_t type);
  void closeTopButtonWithType(uint64_t type);
  // Takes the tab and the page out without selecting another tab, hiding
  // the panel or telling the delegate; creates nothing.
  void removeTopButtonWithType(uint64_t type);
  bool checkSubtitleIsExistTop() const;
  bool checkChatIsOpen() const;
  bool checkAttendeeIsOpen() const;
  uint64_t topIndex() const { return topIndex_; }
  // True while the attendee page shows its waiting-room list.
  bool isShowWaitRoom() const;

  // Made on first use and kept for the panel's life.
  std::shared_ptr<QvIMSubtitleViewController> subtitleCtrl();
  std::shared_ptr<QvIMAttendeeViewController> attendeeCtrl();
  std::shared_ptr<QvIMChatViewController> chatCtrl();
  QvIMCommunityTopButton* subtitleBtn();
  QvIMCommunityTopButton* attendeeBtn();
  QvIMCommunityTopButton* chatBtn();

  // Chat unread count, then the message goes to the chat page.
  void updateChatWithModel(const std::shared_ptr<QvIMRightChatModel>& model);

  // --- Meeting events for the pages (a page not made yet misses them) ---
  void reconnectMeetingUploadAction();
  void joinMeetingUploadAction(const std::shared_ptr<QvMUserModel>& user);
  void attendeeCountChangeAction();
  // Kind 1: name changed, 0: role changed, other: anything else.
  void attendeeInfoChangeAction(const std::shared_ptr<QvMUserModel>& user, uint64_t kind);
  void chatRangeChangeAction();
  void attendeeLiveRoomInChat(const std::shared_ptr<QvMUserModel>& user);
  void meetSetChange();
  void waitRoomCountChange();
  void waitRoomToVisiable();
  void waitRoomUpdateBottomStatu();

  // --- Tabs ---
  // Selects the tab of this type (also a click on a tab's title).
  void dealWithTapIndex(uint64_t type);
  // The tab menu from the tab's menu button; one at a time.
  void dealWithPopAction(uint64_t type, QWidget* anchor);
  // Closes a tab (show false) or pops its page out (show true).
  void singlePopAction(uint64_t type, bool show);

  std::shared_ptr<RightCommunityDelegate> communityDelegate() const { return communityDelegate_.lock(); }
  void setCommunityDelegate(const std::shared_ptr<RightCommunityDelegate>& delegate) { communityDelegate_ = delegate; }
  void setCallbackWithClearNoReadMsgBlock(std::function<void()> block) { clearNoReadMsgBlock_ = std::move(block); }
  const std::function<void()>& callbackWithClearNoReadMsgBlock() const { return clearNoReadMsgBlock_; }
  void setWaitRoomVisiableCallback(std::function<void()> callback) { waitRoomVisiableCallback_ = std::move(callback); }
  const std::function<void()>& waitRoomVisiableCallback() const { return waitRoomVisiableCallback_; }

  // The tabs now in the bar, in display order.
  const std::vector<QvIMCommunityTopButton*>& collectionArray() const { return collectionArray_; }
  platform::ui::Box* topView() const { return topView_; }
  platform::ui::CollectionView* topCollection() const { return topCollection_; }
  QWidget* slideView() const { return slideView_; }
  QWidget* topLine() const { return topLine_; }
  std::shared_ptr<QvIMRightTopPopCtrl> topPopCtrl() const { return topPopCtrl_.lock(); }

  // Tab strip.
  int64_t collectionViewNumberOfItemsInSection(platform::ui::CollectionView& view, int64_t section) override;
  std::shared_ptr<platform::ui::CollectionViewItem> collectionViewItemForIndexPath(
      platform::ui::CollectionView& view, const platform::ui::IndexPath& path) override;

 protected:
  QvIMRightCommunityViewController();
  QWidget* loadView() override;
  void viewDidLoad() override;
  // The pages, made on first use.
  virtual std::shared_ptr<QvIMChatViewController> makeChatCtrl();

 private:
  QvIMCommunityTopButton* makeTopButton(uint64_t type, const QString& title, bool showLine);
  QvIMCommunityTopButton* buttonOfType(uint64_t type) const;
  platform::ui::ViewController* pageOfType(uint64_t type) const;
  std::shared_ptr<platform::ui::ViewController> pageOfTypeMaking(uint64_t type);
  bool inBar(const QvIMCommunityTopButton* button) const;
  bool pageShown(const platform::ui::ViewController* page) const;
  void installPage(const std::shared_ptr<platform::ui::ViewController>& page);
  void uninstallPage(platform::ui::ViewController* page);
  // Takes the tab out of the bar: true when it was there.
  bool takeOutTab(QvIMCommunityTopButton* button);
  void reloadTopStrip();
  void configThreeViewWithIndex(uint64_t type);
  void hideRightCtrl();
  void bindAttendeeActions(QvIMAttendeeViewController& page);
  QString attendeeTitle() const;
  std::weak_ptr<QvIMRightCommunityViewController> weakSelf();

  std::shared_ptr<QvIMSubtitleViewController> subtitleCtrl_;
  std::shared_ptr<QvIMAttendeeViewController> attendeeCtrl_;
  std::shared_ptr<QvIMChatViewController> chatCtrl_;
  QPointer<QvIMCommunityTopButton> subtitleBtn_;
  QPointer<QvIMCommunityTopButton> attendeeBtn_;
  QPointer<QvIMCommunityTopButton> chatBtn_;
  std::vector<QvIMCommunityTopButton*> collectionArray_;
  uint64_t topIndex_ = 0;
  platform::ui::Box* topView_ = nullptr;
  platform::ui::ScrollView* topScroll_ = nullptr;
  platform::ui::CollectionView* topCollection_ = nullptr;
  QWidget* topLine_ = nullptr;
  QWidget* slideView_ = nullptr;
  std::weak_ptr<QvIMRightTopPopCtrl> topPopCtrl_;
  std::weak_ptr<RightCommunityDelegate> communityDelegate_;
  std::function<void()> clearNoReadMsgBlock_;
  std::function<void()> waitRoomVisiableCallback_;
};
