#pragma once

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/settings/qvim_media_pop_menu_vc.h"
#include "app/ui/settings/qvim_settings_vc.h"
#include "app/ui/window_chrome/qv_meeting_window_event_delegate.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_header_view.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"
#include "app/ui/window_chrome/qvm_screen_share_selection_view_ctl.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QvIMAudioWrongView;
class QvIMEndMeetingOptionVC;
class QvIMFeedBackSheetVC;
class QvIMFeedbackModel;
class QvIMFeedbackVc;
class QvIMFocusViewAlertCtrl;
class QvIMInviteAttendeeAlertCtrl;
class QvIMLoadingView;
class QvIMRightWindow;
class QvIMMERVOConnectManager;
class QvIMSheetStyleVC;
class QvIMSocketConnectionObject;
class QvIMToastView;
class QvIMWindowBar;
class QvMeetingSocketCommandMgr;
class QvMeetingSocketModel_Attendee;
class QvMeetingSocketModel_MeetingInfo;
class QvMeetingFocusView;
class QvDownTitleModel;
class QvMouseView;
class QvPreMeetingSocketMgr;
class WdSDKUserAuthentication;
class QWidget;
namespace platform::ui {
class SplitViewController;
class SplitViewItem;
class Window;
}

// The in-meeting root view controller: owns the meeting window's content,
// the host link and the meeting socket, and reacts to the window's events.
// Made with std::make_shared (callbacks hold it weakly). Main thread only.
class QvMeetingRootViewCtl : public platform::ui::ViewController,
                             public QvMeetingManager_meeting_state_delegete,
                             public QvMeetingManager_user_state_delegete,
                             public QvMeetingWindowEventDelegate,
                             public QvIMHeaderViewDelegate,
                             public QvIMFootMenuDelegate,
                             public QvIMScreenShareCtlMenuDelegate,
                             public QvMScreenShareSelectionViewCtlDelegate,
                             public QvIMSettingsVcDelegate,
                             public RightCommunityDelegate {
 public:
  static constexpr const char* kLogActiveMeeting = "[mac-rtc] 会前模型 onNotifyActiveMeeting";
  static constexpr const char* kLogQuitMeeting = "[mac-rtc] 会前模型 onNotifyQuitMeeting";
  static constexpr const char* kLogPreModuleOpen = "[mac-rtc] 会前模型 open";
  static constexpr const char* kLogSetupPreModuleResult = "setupPreModuleSocket - result:%1";
  static constexpr const char* kRoomEnteredMsg = "会中界面创建成功，准备开始入会流程";
  static constexpr const char* kLogFullScreenRepeated = "[mac-rtc] 尝试全屏切换操作 - 状态重复 - 中止";
  static constexpr const char* kLogFullScreenTooOften =
      "[mac-rtc] 尝试全屏切换操作 - 频率过高（0.75秒内多次操作） - 中止";
  static constexpr const char* kLogWillEnterFullScreen = "[mac-rtc][mac-mervo] 会中窗口 即将进入全屏";
  static constexpr const char* kLogWillExitFullScreen = "[mac-rtc][mac-mervo] 会中窗口 即将退出全屏";
  static constexpr const char* kLogDidExitFullScreen = "[mac-rtc][mac-mervo] 会中窗口 已经退出全屏";
  static constexpr const char* kLogFootClick = "[mac-rtc] 底部按钮点击-隐藏时间重新计时";
  static constexpr const char* kLogFreeWidth = "[mac-rtc][mac-ui] 剩余宽度:%1";
  static constexpr const char* kLogBelowExpandedWidth = "[mac-rtc][mac-ui] 当前宽度比展开的最小宽度小:%1";
  static constexpr const char* kLogTitleBarRoot = "[mac-rtc][mac-ui] 找到 title bar 根视图 - %1 - isHidden: %2";
  static constexpr const char* kLogNoTitleBarRoot = "[mac-rtc][mac-ui] 没有找到 title bar 根视图";
  static constexpr const char* kFootMenuClickNotification = "FootMenuClickAction";
  static constexpr const char* kLogTileCommand = "[mac-rtc] 视频窗口 [%1->%2]";
  static constexpr const char* kLogTileExitsFullScreen = "[mac-rtc] 视频窗口 双击退出全屏 ";
  static constexpr const char* kLogTileEntersFullScreen = "[mac-rtc] 视频窗口 双击进入全屏 ";
  static constexpr const char* kDeallocLine = "-[QvMeetingRootViewCtl dealloc]";

  static constexpr int kViewWidth = 300;
  static constexpr int kViewHeight = 268;
  static constexpr int kFocusViewWidth = 700;
  static constexpr int kFocusViewHeight = 550;
  static constexpr int kHeaderHeight = 32;
  static constexpr int kFootMenuHeight = 56;
  static constexpr int kWindowBarHeight = 28;
  static constexpr uint64_t kVideoTypeFocus = 2;
  // The right-hand column and the narrowest window that shows it.
  static constexpr double kPanelWidth = 360;
  static constexpr double kExpandedMinWidth = 1300;
  static constexpr double kFullScreenGuardSeconds = 0.75;
  static constexpr int kAudioInfoBottomWithBars = -60;
  static constexpr int kAudioInfoBottomWithoutBars = -4;
  static constexpr const char* kFullScreenFrameName = "origin";

  static constexpr const char* kInviteTitleFormat = "%1邀请您加入【%2】";
  static constexpr const char* kInviteWindowTitle = "邀请参会人";
  static constexpr const char* kInviteCopied = "复制成功";
  static constexpr const char* kInviteLocked = "操作失败，会议已锁定";
  static constexpr int kInviteWidth = 400;
  static constexpr int kInviteExtraHeight = 244;
  static constexpr int kInviteTitleWidth = 336;
  static constexpr double kInviteTitleFontSize = 14;
  static constexpr double kInviteCloseDelaySeconds = 1.0;

  static constexpr const char* kFeedbackTitle = "问题反馈";
  static constexpr const char* kFeedbackCancel = "取消";
  static constexpr const char* kFeedbackConfirm = "联系客服";
  // The user-defaults key of the product's customer-service line, shown
  // marked in the feedback sheet; the client carries no number of its own.
  static constexpr const char* kCustomerServicePhoneKey = "customerServicePhone";
  static constexpr const char* kFeedbackPageNib = "QvIMFeedbackVc";
  static constexpr int kFeedbackPageWidth = 440;
  static constexpr int kFeedbackPageHeight = 488;

  QvMeetingRootViewCtl();
  ~QvMeetingRootViewCtl() override;

  // --- Set by the meeting window controller before the view loads (held weakly) ---
  std::shared_ptr<platform::ui::Window> mainWindow() const { return mainWindow_.lock(); }
  void setMainWindow(const std::shared_ptr<platform::ui::Window>& window) override { mainWindow_ = window; }
  std::shared_ptr<platform::ui::SplitViewController> splitVc() const { return splitVc_.lock(); }
  void setSplitVc(const std::shared_ptr<platform::ui::SplitViewController>& splitVc) override { splitVc_ = splitVc; }
  // The right-hand column's split item: collapsed while the column is closed.
  std::shared_ptr<platform::ui::SplitViewItem> attendeeVcItem() const { return attendeeVcItem_.lock(); }
  void setAttendeeVcItem(const std::shared_ptr<platform::ui::SplitViewItem>& item) override { attendeeVcItem_ = item; }

  // YES exactly while the share toolbar exists: the shared state the dialogs
  // and toasts read, which the toolbar's creation and release keep current.
  bool amiScreenSharing() const;
  // The window's close button and the Quit menu end up here.
  void onMeetingWindowDidPressClose() override;
  // The RTC bridge finished its final clean-up; the process ends soon.
  virtual void meetingManagerDidCleanState();

  // --- Views ---
  // Created on first use.
  QvMouseView* mouseView();
  QvMeetingFocusView* meetingFocusView();
  QvIMLoadingView* loadingView();
  QvIMHeaderView* headerView() const { return headerView_.data(); }
  QWidget* footMenu() const { return footMenu_.data(); }
  void setFootMenu(QWidget* menu) { footMenu_ = menu; }
  // The foot menu when it is the real one (tests may set a plain view).
  QvIMFootMenu* qvimFootMenu() const;
  QvIMWindowBar* windowBar() const;
  QvIMAudioWrongView* audioInfoView() const;
  void setAudioInfoView(QvIMAudioWrongView* view);
  // Where the audio notice's bottom edge sits: -60 with the bars shown, -4 without.
  int audioInfoBottomOffset() const;
  uint64_t videoType() const { return videoType_; }
  void setVideoType(uint64_t type) { videoType_ = type; }

  void setupHeaderView();
  void setupFootMenu();
  void setupWindowBar();

  // --- Host link and meeting socket ---
  // None before the view has loaded.
  QvPreMeetingSocketMgr* preModuleSocketMgr() const { return preModuleSocketMgr_.get(); }
  const std::shared_ptr<QvIMSocketConnectionObject>& wsObj() const { return wsObj_; }
  const std::shared_ptr<QvMeetingSocketCommandMgr>& socketCommandMgr() const { return socketCommandMgr_; }
  const std::shared_ptr<QvIMFeedbackModel>& feedbackModel() const { return feedbackModel_; }
  const std::shared_ptr<WdSDKUserAuthentication>& reqMgr() const { return reqMgr_; }
  // Creates and connects the meeting socket with its command layer.
  void connectWebSocket();
  // The meeting socket answers this before each reconnect attempt: YES ends
  // the repair while the meeting is being left or ended.
  bool qvimSocketShouldStopReconnect() const;

  // --- Window events, forwarded by the meeting window controller ---
  void windowFrameResizeActionWithFrameSize(const QSizeF& size) override;
  void windowMoveAction() override;
  void windowWillMiniaturizeAction() override;
  void windowDidDeminiaturizeAction() override;
  void windowEnterFullScreenAction() override;
  void windowExitFullScreenAction() override;
  void windowDidExitFullScreenAction() override;

  // A guarded full-screen switch of the meeting window: refused when the
  // window already is in the wanted state, or within 0.75 s of the last one.
  void tryEnterFullScreen(bool enter);
  // Shows (true) or hides the header and the foot menu.
  void configBottomMenuShowFlag(bool show);

  // The header's own button: no guard.
  void qvimHeaderViewDidClickFullScreenBtn() override;

  // --- Window operations ---
  void showInviteInWindow();
  void presentFeedbackInfo();
  void presentFeedbackH5();
  // How far to widen the window when the right-hand column opens.
  double judgeWhetherWindowNeedExpend();
  void updateWindowTitleBarVisibility(bool fullScreen);
  static bool isWindowInFullScreenMode(const platform::ui::Window* window);
  void footDidClickAtion(const platform::foundation::Notification& notification);

  // --- Flags and counters ---
  bool omitFullScreenAction() const { return omitFullScreenAction_; }
  bool needReselect() const { return needReselect_; }
  void setNeedReselect(bool value) { needReselect_ = value; }
  uint64_t selectType() const { return selectType_; }
  void setSelectType(uint64_t value) { selectType_ = value; }
  bool needTellPreModel() const { return needTellPreModel_; }
  void setNeedTellPreModel(bool value) { needTellPreModel_ = value; }
  bool enterRoomCalled() const { return enterRoomCalled_; }
  bool onEnterRoomComplete() const { return onEnterRoomComplete_; }
  void setOnEnterRoomComplete(bool value) { onEnterRoomComplete_ = value; }
  bool mervoConnected() const { return mervoConnected_; }
  void setMervoConnected(bool value) { mervoConnected_ = value; }
  bool enterFromConnectLost() const { return enterFromConnectLost_; }
  void setEnterFromConnectLost(bool value) { enterFromConnectLost_ = value; }
  bool isMervoEnter() const { return isMervoEnter_; }
  void setIsMervoEnter(bool value) { isMervoEnter_ = value; }
  bool isMERVOExitingRoom() const { return isMERVOExitingRoom_; }
  void setIsMERVOExitingRoom(bool value) { isMERVOExitingRoom_ = value; }
  bool isExitingRoom() const { return isExitingRoom_; }
  void setIsExitingRoom(bool value) { isExitingRoom_ = value; }
  bool isLeavingMeeting() const { return isLeavingMeeting_; }
  void setIsLeavingMeeting(bool value) { isLeavingMeeting_ = value; }
  bool isNotifyLeave() const { return isNotifyLeave_; }
  void setIsNotifyLeave(bool value) { isNotifyLeave_ = value; }
  bool exitByForceOccupy() const { return exitByForceOccupy_; }
  void setExitByForceOccupy(bool value) { exitByForceOccupy_ = value; }
  const std::string& forceOccupyInfo() const { return forceOccupyInfo_; }
  void setForceOccupyInfo(const std::string& value) { forceOccupyInfo_ = value; }
  bool isProcessingRemoteLogin() const { return isProcessingRemoteLogin_; }
  void setIsProcessingRemoteLogin(bool value) { isProcessingRemoteLogin_ = value; }
  bool wsConnected() const { return wsConnected_; }
  void setWsConnected(bool value) { wsConnected_ = value; }
  bool wsReconnected() const { return wsReconnected_; }
  void setWsReconnected(bool value) { wsReconnected_ = value; }
  bool firstReconnect() const { return firstReconnect_; }
  void setFirstReconnect(bool value) { firstReconnect_ = value; }
  int64_t mervoEnterCount() const { return mervoEnterCount_; }
  void setMervoEnterCount(int64_t value) { mervoEnterCount_ = value; }
  int64_t mervoWeakCount() const { return mervoWeakCount_; }
  void setMervoWeakCount(int64_t value) { mervoWeakCount_ = value; }
  int64_t mervoWeakCircleCount() const { return mervoWeakCircleCount_; }
  void setMervoWeakCircleCount(int64_t value) { mervoWeakCircleCount_ = value; }
  int64_t mervoLastShowTime() const { return mervoLastShowTime_; }
  void setMervoLastShowTime(int64_t value) { mervoLastShowTime_ = value; }
  int64_t extendSecond() const { return extendSecond_; }
  void setExtendSecond(int64_t value) { extendSecond_ = value; }
  bool showExtendDiscount() const { return showExtendDiscount_; }
  void setShowExtendDiscount(bool value) { showExtendDiscount_ = value; }
  bool knowExtendTip() const { return knowExtendTip_; }
  void setKnowExtendTip(bool value) { knowExtendTip_ = value; }
  bool extendAlertClick() const { return extendAlertClick_; }
  void setExtendAlertClick(bool value) { extendAlertClick_ = value; }
  bool ignoreMuteAll() const { return ignoreMuteAll_; }
  void setIgnoreMuteAll(bool value) { ignoreMuteAll_ = value; }
  bool unlockFromInvite() const { return unlockFromInvite_; }
  void setUnlockFromInvite(bool value) { unlockFromInvite_ = value; }
  bool omitDidPressVideo() const { return omitDidPressVideo_; }
  void setOmitDidPressVideo(bool value) { omitDidPressVideo_ = value; }
  bool omitDidPressAudio() const { return omitDidPressAudio_; }
  void setOmitDidPressAudio(bool value) { omitDidPressAudio_ = value; }
  bool omitMyVolumeLog() const { return omitMyVolumeLog_; }
  void setOmitMyVolumeLog(bool value) { omitMyVolumeLog_ = value; }
  bool waterMarkStatu() const { return waterMarkStatu_; }
  void setWaterMarkStatu(bool value) { waterMarkStatu_ = value; }
  bool noShowWaitRoom() const { return noShowWaitRoom_; }
  void setNoShowWaitRoom(bool value) { noShowWaitRoom_ = value; }
  bool allEnterWhenClose() const { return allEnterWhenClose_; }
  void setAllEnterWhenClose(bool value) { allEnterWhenClose_ = value; }
  bool audioSwitched() const { return audioSwitched_; }
  void setAudioSwitched(bool value) { audioSwitched_ = value; }
  bool closeByInitial() const { return closeByInitial_; }
  void setCloseByInitial(bool value) { closeByInitial_ = value; }
  bool setSpeakByUser() const { return setSpeakByUser_; }
  void setSetSpeakByUser(bool value) { setSpeakByUser_ = value; }
  bool isQuorvelUser() const { return isQuorvelUser_; }
  void setIsQuorvelUser(bool value) { isQuorvelUser_ = value; }
  std::shared_ptr<QvMUserModel> crtSpeaker() const { return crtSpeaker_.lock(); }
  void setCrtSpeaker(const std::shared_ptr<QvMUserModel>& user) { crtSpeaker_ = user; }

  // --- Leaving and ending the meeting (qv_meeting_root_view_ctl_leave.cpp) ---
  // Both post their body to the main queue and run once per meeting.
  void endMeeting();
  virtual void leaveMeetingForce(bool force);
  void cleanSubModule();
  void dismissOtherAlert();

  // --- Participant, share and volume reactions (qv_meeting_root_view_ctl_users.cpp) ---
  static constexpr const char* kLogUserAddedBegin = "[mac-rtc] rootctrl - onRtcUserAdded: 开始 >>>";
  static constexpr const char* kLogUserAddedEnd = "[mac-rtc] rootctrl - onRtcUserAdded: 结束 <<<";
  static constexpr const char* kLogCachedAttendeeMerged = "[mac-rtc][mac-mervo] 缓存中存在该成员信息-同步信息到user模型";
  static constexpr const char* kLogAddedIsFocusAttendee = "[mac-rtc][mac-mervo] 当前attendee为焦点状态";
  static constexpr const char* kLogAddedIsFocus = "[mac-rtc][mac-mervo] onRtcUserAdded - 当前成员是焦点";
  static constexpr const char* kLogAddedFocusToBigView =
      "[mac-rtc][mac-mervo] 焦点模式- 并且没人共享，切换当前成员和大视频窗口成员";
  static constexpr const char* kLogUserRemovedBegin = "[mac-rtc] rootctrl - onRtcUserRemoved:index: 开始 >>>";
  static constexpr const char* kLogUserRemovedEnd = "[mac-rtc] rootctrl - onRtcUserRemoved:index: 结束 <<<";
  static constexpr const char* kLogRemovedIsFocus = "[mac-rtc] onRtcUserRemoved:index - 当前离会的成员是焦点";
  static constexpr const char* kLogVideoChangedBegin = "[mac-rtc] rootctrl - onRtcUserVideoChanged: 开始 >>>";
  static constexpr const char* kLogVideoChangedEnd = "[mac-rtc] rootctrl - onRtcUserVideoChanged: 结束 <<<";
  static constexpr const char* kLogAudioChangedBegin = "[mac-rtc] rootctrl - onRtcUserAudioChanged: 开始 >>>";
  static constexpr const char* kLogAudioChangedEnd = "[mac-rtc] rootctrl - onRtcUserAudioChanged: 结束 <<<";
  static constexpr const char* kLogSubstreamBegin = "[mac-rtc] rootctrl - onRtcUserSubstreamChanged: 开始 >>>";
  static constexpr const char* kLogSubstreamEnd = "[mac-rtc] rootctrl - onRtcUserSubstreamChanged: 结束 <<<";
  static constexpr const char* kLogShareStarted = "[mac-rtc][mac-mervo] 共享开始";
  static constexpr const char* kLogShareEnded = "[mac-rtc][mac-mervo] 共享结束";
  static constexpr const char* kLogNoFocus = "[mac-rtc][mac-mervo] 当前未设置焦点";
  static constexpr const char* kLogHasFocus = "[mac-rtc][mac-mervo] 当前设置了焦点";
  static constexpr const char* kLogFocusNotInBigView = "[mac-rtc][mac-mervo] 焦点不在大窗口，需要进行切换";
  static constexpr const char* kLogOtherSharePaused = "%1的共享已暂停";
  static constexpr const char* kLogOtherShareResumed = "%1的共享已恢复";
  static constexpr const char* kLogLocalMicVolume = "[mac-rtc] rootctrl onRtcLocalMicVolume - %1";
  static constexpr const char* kFocusSetForAllSuffix = "已被设为全员焦点视频";
  static constexpr const char* kWatchingSharePrefix = "您正在观看";
  static constexpr const char* kWatchingShareSuffix = "的屏幕";
  static constexpr const char* kShareEndedSuffix = "的共享已结束";
  static constexpr const char* kOwnShareWindowClosedTip = "共享的应用窗口已关闭，屏幕共享结束";
  static constexpr const char* kOwnSharePausedTip = "共享屏幕已暂停";
  static constexpr const char* kOwnShareResumedTip = "共享屏幕已恢复";
  static constexpr const char* kAttendeeWindowTitleFormat = "成员·%1";
  static constexpr const char* kMicOnImage = "qvim_icon_microphone";
  static constexpr const char* kMicOffImage = "qvim_icon_microphone_nosound";
  // The local share ended because the shared application window closed.
  static constexpr int32_t kShareStoppedWindowClosed = 1;
  // Longer speaker names are cut to this many characters and "...".
  static constexpr int kSpeakerNameMaxLength = 16;
  // The local level is logged at most once in this many seconds.
  static constexpr double kMicVolumeLogSpacingSeconds = 10;
  static constexpr int64_t kMicVolumeIndexMax = 10;

  // 1 to 10: a tenth of the level, at most 9, plus 1.
  static int64_t micVolumeIndex(int64_t level);
  // "正在说话：" with the name, cut when long.
  static QString speakingLabelText(const std::string& name);

  void onRtcUserAdded(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcUserRemoved(const std::shared_ptr<QvMUserModel>& user, int64_t index) override;
  void onRtcUserVideoChanged(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcUserAudioChanged(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcUserSubstreamChanged(const std::shared_ptr<QvMUserModel>& subUser) override;
  void onRtcMyScreenShareStarted() override;
  void onRtcMyScreenShareStopped(int32_t reason) override;
  void onRtcMyScreenSharePaused() override;
  void onRtcMyScreenShareResumed() override;
  void onRtcOtherScreenSharePaused() override;
  void onRtcOtherScreenShareResumed() override;
  void onRtcUserVolume(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcUserInputVolume(const std::vector<std::shared_ptr<QvMUserModel>>& users) override;
  void onRtcLocalMicVolume(int64_t volume) override;
  // The SDK's thread: only the settings window's meters hear them.
  void onRtcTestMicVolume(uint32_t volume) override;
  void onRtcTestSpeakerVolume(uint32_t volume) override;
  // After a share ends: a focus video set for everyone goes back into the big view.
  void bringFocusVideoIntoBigView();

  // Targets of later parts (qv_meeting_root_view_ctl_targets.cpp), each only
  // logging for now. The right-hand panel: the attendee tab's counts, the
  // chat's note of a departure, the microphone meters.
  virtual void attendeeCountChangeAction();
  virtual void attendeeLiveRoomInChat(const std::shared_ptr<QvMUserModel>& user);
  virtual void refreshAttendeeWhenMicInputChange(const std::vector<std::shared_ptr<QvMUserModel>>& users);
  // The share toolbar's refreshes (nothing while the local user does not share).
  virtual bool screenShareMenuIsDismissing() const;
  virtual void screenShareMenuRefreshWhenAttendeeCountChange();
  virtual void screenShareMenuRefreshWhenStatuChange();
  virtual void screenShareMenuRefreshMicVolume(int64_t index);
  virtual void screenShareMenuSetNoReadwaitNumber(int64_t count);
  // Carries out a tile-menu row for the participant.
  virtual void configDownTitleViewClickWithDownModel(const std::shared_ptr<QvDownTitleModel>& row,
                                                     const std::shared_ptr<QvMUserModel>& user);
  // The settings window: whether it is open, and its test meters (moved to
  // the main thread, dropped once the window is gone). Any thread.
  virtual bool settingsVcIsOpen() const;
  virtual void settingsVcOnRtcTestMicVolume(uint32_t volume);
  virtual void settingsVcOnRtcTestSpeakerVolume(uint32_t volume);

  // --- RTC entry, link and exit (qv_meeting_root_view_ctl_rtc.cpp) ---
  // Exit reasons of the RTC room as the bridge passes them.
  static constexpr int32_t kExitBySelf = 0;
  static constexpr int32_t kExitRemoved = 1;
  static constexpr int32_t kExitRoomDissolved = 2;
  static constexpr int32_t kExitLoggedInElsewhere = 3;
  // The weak-network toast comes back no sooner than this after it was last
  // closed or hidden.
  static constexpr int64_t kWeakTipSpacingMs = 179999;
  static constexpr int64_t kWeakGroupSize = 5;
  static constexpr int64_t kEnterFailuresBeforeLeaveOnly = 2;
  static constexpr int64_t kTakenSeatErrorCode = 200005;
  static constexpr double kSystemMutedToastDelaySeconds = 5.0;
  static constexpr double kLeaveExitDelaySeconds = 3.0;
  static constexpr int kSettingsMicrophoneTab = 2;

  // "0" success, anything else a failure: the alerts and the host's report.
  void onEnterMeetingResult(const std::string& result, const std::string& message);
  void onRtcEnterRoom(int32_t result) override;
  // The SDK's thread: only the command send, which moves to the main thread.
  void onRtcSendFirstLocalAudioFrame() override;
  void onRtcReconnectSuccess() override;
  // The regained link's "NOTIFY_ZD_RECONNECTED", held until the resynchronised
  // meeting socket is open (hosts and co-hosts only).
  void sendPendingZdReconnected();
  bool zdReconnectedPending() const { return zdReconnectedPending_; }
  void onRtcConnectLost() override;
  // Any thread: the work moves to the main thread.
  void onNetworkQualityWithUserId(const std::string& userId, uint64_t netQualityType) override;
  void showMERVOWeakTip();
  void onRtcError(const std::string& code, const std::string& msg) override;
  void onRtcExitRoom(int32_t reason) override;
  void onRtcCleaningStateComplete() override;
  // The lost-link counter while it runs: one per loss.
  const std::shared_ptr<QvIMMERVOConnectManager>& mervoConnectManager() const { return mervoConnectManager_; }
  // The RTC bridge the controller drives; tests give one of their own.
  QvMeetingManager& meetingManager() const;
  void setMeetingManagerForTesting(QvMeetingManager* manager) { meetingManagerForTesting_ = manager; }
  // Tests: a command layer over a recorded link instead of the meeting socket's.
  void setSocketCommandMgrForTesting(std::shared_ptr<QvMeetingSocketCommandMgr> mgr) {
    socketCommandMgr_ = std::move(mgr);
  }
  // Steps of the entry that other groups carry out: device checks and
  // names after the entry, the local participant's list refresh, the
  // subtitle window, the settings window and the share toolbar's signal.
  virtual void checkMediaDevicePermit();
  // Device names and the hot-plug reaction: the devices group.
  virtual void onMediaDeviceChange();
  virtual void prepareCurrentMediaDeviceName();
  virtual void showToastForMediaDeviceChangeWhenEnterMeeting();
  virtual void onRtcUserAddRefresh(const std::string& userId);
  // Hides the subtitle window and drops its controller (leaving, removal).
  virtual void hideSubtitleWindow();
  // Closes an open settings window and opens a new one at the tab (0 general, 1 video, 2 audio).
  virtual void showSettingsWindowAtIndex(int index);
  // The share toolbar's network image and its tool tip.
  virtual void setScreenShareSignalImage(const std::string& image, const std::string& toolTip);
  // The share toolbar window's content while the local user shares; none otherwise.
  virtual QWidget* screenShareContentView() const;

  // --- Meeting commands and the meeting socket (qv_meeting_root_view_ctl_commands.cpp,
  //     qv_meeting_root_view_ctl_connection.cpp) ---
  // The command layer of a new meeting socket; tests hand it a recorded link.
  virtual std::shared_ptr<QvMeetingSocketCommandMgr> makeSocketCommandMgr();
  // Room-state handlers the command layer runs on the main queue.
  void onMeetingInfo(const std::shared_ptr<QvMeetingSocketModel_MeetingInfo>& meetingInfo);
  void onMeetingStartInfo(const nlohmann::json& data);
  void onRspQueryMeetingTime(int64_t seconds);
  void onAttendeeJoin(const std::shared_ptr<QvMeetingSocketModel_Attendee>& attendee);
  void onNotifyLeave(const std::string& reason);
  // The meeting socket's reports; its delegate moves them to the main queue.
  void qvimSocketConnSuccess();
  void qvimSocketReconnectStart();
  void qvimSocketReconnectSuccess();
  void qvimSocketReconnectFail();
  void qvimSocketNetworkAvailable(bool available);
  void qvimSocketDidReceiveMeetingEnd();
  void qvimSocketDidReceiveMeetingRemoteLogin();
  // Signed in elsewhere: a 4 s toast, then the meeting is left. Once.
  void onRemoteLogin();
  // Tests: the RTC entry counts as requested without a room.
  void setEnterRoomCalledForTesting(bool value) { enterRoomCalled_ = value; }
  // The system's preferred languages, most preferred first; tests set their own (none: the system's).
  using PreferredLanguages = std::function<std::vector<std::string>()>;
  static void setPreferredLanguagesForTesting(PreferredLanguages source);
  // The subtitle speech language for a system language: "en" for English, else "cn".
  static std::string subtitleLanguageForSystemLanguage(const std::string& language);
  // Targets of later parts (qv_meeting_root_view_ctl_targets.cpp), the least the room state needs.
  virtual void queryMeetingMaxDuration();
  virtual void watermarkViewDisplay(bool show);
  virtual void dealWithFocusStatu();
  // The right-hand panel's refreshes.
  virtual void reconnectMeetingUploadAction();
  virtual void joinMeetingUploadAction(const std::shared_ptr<QvMUserModel>& user);
  virtual void waitRoomCountChange();
  // The foot menu's and the share toolbar's waiting-room badges.
  virtual void setWaitRoomBadges(int64_t count);
  // Hides the countdown tip and closes the extension prompts (not the host's any more).
  virtual void hideExtendPrompts();
  // Some participant, the local one included, shares a screen.
  virtual bool someoneIsScreenSharing() const;
  // The focus view: the participant's focus mark redrawn, the participant in the big view.
  virtual void reloadFocusStatu(const std::shared_ptr<QvMUserModel>& user);
  virtual void setFocusViewWithRightModel(const std::shared_ptr<QvMUserModel>& user, bool isSet);
  // A subtitle window controller exists (subtitles are on).
  virtual bool hasSubtitleCtrl() const;

  // --- RTC link prompts shared with the loss counter (qv_meeting_root_view_ctl_connection.cpp) ---
  void showTipInfo();
  void showReEnterAlert();

  // --- Permission alerts, view mode, meeting information, settings reactions,
  //     watermark and security menu (qv_meeting_root_view_ctl_security.cpp) ---
  static constexpr const char* kCamPermitTitle = "Velmora需要访问摄像头权限";
  static constexpr const char* kCamPermitMsg = "请在“系统偏好设置-安全性和隐私”中，为Velmora启用摄像头权限并重启应用";
  static constexpr const char* kMicPermitTitle = "Velmora需要访问麦克风权限";
  static constexpr const char* kMicPermitMsg = "请在“系统偏好设置-安全性和隐私”中，为Velmora启用麦克风权限并重启应用";
  static constexpr const char* kCamMicPermitTitle = "Velmora需要访问麦克风和摄像头权限";
  static constexpr const char* kCamMicPermitMsg =
      "请在“系统偏好设置-安全性和隐私”中，为Velmora启用麦克风和摄像头权限并重启应用";
  static constexpr const char* kPermitCancel = "取消";
  static constexpr const char* kPermitConfirm = "前往设置";
  static constexpr const char* kSafeLockTitle = "锁定会议";
  static constexpr const char* kSafeWaitRoomTitle = "开启等候室";
  static constexpr const char* kSafeWatermarkTitle = "开启屏幕水印";
  // The foot menu's security menu overlaps its button by this much.
  static constexpr int kSafeMenuOverlap = 4;
  static constexpr unsigned kWatermarkStyle = 1;
  // Of the phone number, only this many last digits reach the log.
  static constexpr size_t kLoggedPhoneDigits = 4;
  // The three sheets sending the user to the privacy settings; one of each
  // kind at a time, the combined one covering both single ones.
  void showCamPermitAlert();
  void showMicPermitAlert();
  void showCamMicPermitAlert();
  // Speaker or gallery layout by the room state's isFocusModel.
  void switchViewMode();
  // The meeting-information popover from the meeting number, one at a time.
  void qvimHeaderViewDidClickMeetingInfo(QWidget* anchor) override;
  void qvimHeaderViewCountAction() override;
  // The subtitle window's own clock (subtitles): nothing while there is none.
  virtual void subtitleTimeCountAction();
  // `class` in these declarations declares the popover, menu and option sheet types.
  std::shared_ptr<class QvIMMeetingInfoPopCtrl> meetingInfoPopCtl() const { return meetingInfoPopCtl_.lock(); }
  // The settings window's device and resolution switches. The handlers get
  // the switch's result; the microphone and speaker ones are not used.
  using SwitchHandler = std::function<void(bool)>;
  using ResolutionHandler = std::function<void(uint64_t)>;
  void qvimSettingsVcDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& device, SwitchHandler notSwitch,
                                        SwitchHandler willSwitch, SwitchHandler didSwitch) override;
  void qvimSettingsVcDidAskSwitchRes(int64_t type, ResolutionHandler notSwitch, ResolutionHandler willSwitch,
                                     ResolutionHandler didSwitch) override;
  void qvimSettingsVcDidAskSwitchMic(const std::shared_ptr<QvMDeviceModel>&, SwitchHandler, SwitchHandler,
                                     SwitchHandler) override {}
  void qvimSettingsVcDidAskSwitchSpeaker(const std::shared_ptr<QvMDeviceModel>&, SwitchHandler, SwitchHandler,
                                         SwitchHandler) override {}
  // A running camera is stopped around the change and started again after it.
  void setLocalVideoRes(int64_t type, ResolutionHandler notSet, ResolutionHandler willSet, ResolutionHandler didSet);
  // Locks (true) or unlocks the meeting; the moderation actions complete it.
  void qvInMeetingAttendeeLockMeeting(bool lock) override;
  QWidget* watermarkView() const { return watermarkView_.data(); }
  class QvIMPopMenuView* safePopMenu() const;
  std::shared_ptr<class QvIMWaitRoomCloseOptionVC> waitCloseAlert() const { return waitCloseAlert_.lock(); }
  // The phone number as the log shows it: all but its last four digits hidden.
  static std::string maskedPhoneForLog(const std::string& phone);

 private:
  void presentPermitAlert(const char* title, const char* msg, void (*openPane)());
  void safeMenuWaitRoomAction(bool open);
  void safeMenuWatermarkAction(bool on);
  std::weak_ptr<QvIMMeetingInfoPopCtrl> meetingInfoPopCtl_;
  QPointer<QWidget> watermarkView_;
  QPointer<QWidget> safePopMenu_;
  std::weak_ptr<QvIMWaitRoomCloseOptionVC> waitCloseAlert_;

 public:
  // --- end of the security group ---

  // --- The local microphone and camera (qv_meeting_root_view_ctl_media.cpp) ---
  static constexpr const char* kNoMicrophoneTip = "无可用麦克风设备";
  static constexpr const char* kAllMutedTip = "主持人已开启全员静音，您无法自行解除静音";
  static constexpr const char* kSpeakingLabel = "正在说话：";
  static constexpr int kAudioInfoWidth = 240;
  static constexpr int kAudioInfoHeight = 44;
  static constexpr int kAudioInfoLeft = 4;
  // The attendee list's "reload" kind of change.
  static constexpr int kAttendeeChangeReload = 2;
  // YES forces the microphone off (the service hears "off" even when it
  // already was), NO toggles it. Nothing before the RTC entry.
  virtual void switchMicrophoneStateWithAllMuteFlag(bool allMute);
  // Camera on and off; neither checks permission or devices.
  void startMyVideo();
  void stopMyVideo();
  // The local tile redraws its microphone state; the argument is not read.
  void refreshFocusViewVoiceAvailable(bool available);
  // The too-little-audio warning: from the share toolbar while sharing, else in the view.
  void showAudioWrongView();
  // Asks for screen recording and says how to allow it.
  void showScreenSharePermitAlert();
  // Sets up the transcription audio uploader of the current meeting socket.
  virtual void configAudioCallback();

 private:
  using MicrophoneOnRefresh = std::function<void(QvMeetingRootViewCtl& self, const std::shared_ptr<QvMUserModel>& me)>;
  // Asks for the microphone; once it is granted, on the main queue, turns the
  // local audio on and lets `refresh` redraw what shows it.
  void startMyAudioWhenPermitted(MicrophoneOnRefresh refresh);

 public:

  // --- Targets that later parts of the meeting window complete in place
  //     (qv_meeting_root_view_ctl_targets.cpp); until then they do the least
  //     the entry and the room state need. ---
  // The local user's microphone or camera changed: the foot menu, the
  // attendee list (a change of `type`) and the share toolbar redraw it.
  virtual void footMenuRefreshWhenAudioStatuChange();
  virtual void footMenuRefreshWhenVideoStatuChange();
  virtual void attendeeInfoChangeAction(const std::shared_ptr<QvMUserModel>& user, int type);
  virtual void screenShareMenuRefreshWhenAudioStatuChange();
  virtual void screenShareMenuRefreshWhenVideoStatuChange();
  // The focus layout redraws the participant's tile.
  virtual void updateCellUiForUser(const std::string& userId);
  // Shows the no-permission alert when microphone access is denied and
  // answers whether it did.
  virtual bool tryShowMicrophoneNoPermitAlert();
  // The audio warning as a popover from the share toolbar's microphone button.
  virtual bool audioInfoPopShown() const;
  virtual void showAudioInfoPop();
  virtual void dismissAudioInfoPop();
  virtual void reloadFocusView(const std::string& reason);
  virtual void updateSubviewsLayout();
  // The share toolbar's exit: ends the local screen share and brings the meeting window back.
  void qvimScreenShareCtlMenuDidPressExit() override;

  // --- Foot menu and share toolbar actions (qv_meeting_root_view_ctl_actions.cpp) ---
  static constexpr double kPressGuardSeconds = 0.8;
  static constexpr double kCameraShortGuardSeconds = 0.5;
  static constexpr const char* kLeaveTitle = "离开会议";
  static constexpr const char* kLeaveMessage = "确定离开会议?";
  static constexpr const char* kNoCameraTip = "无可用摄像头设备";
  static constexpr const char* kSubtitleForbiddenTip = "主持人已关闭字幕权限";
  static constexpr const char* kInviteLockedAttendeeMsg =
      "会议已锁定，新的参会人将无法进入会议， 主持人解锁后可进行复制";
  static constexpr const char* kInviteLockedHostMsg = "会议已锁定，是否解锁会议并复制会议信息";
  static constexpr const char* kInviteLockedKnown = "知道了";
  static constexpr const char* kInviteUnlockAndCopy = "解锁并复制";
  static constexpr const char* kCopyInfoTitle = "复制会议信息";
  bool respondsTo(QvIMFootMenuDelegate::Method method) const override;
  void qvimFootMenuDidPressExit() override;
  void qvimFootMenuDidPressAudio() override;
  void qvimFootMenuDidPressAudioAccessory(QWidget* anchor) override;
  // Also called on meeting information, camera requests and actions on oneself.
  void qvimFootMenuDidPressVideo() override;
  void qvimFootMenuDidPressVideoAccessory(QWidget* anchor) override;
  void qvimFootMenuDidPressScreenShare() override;
  void qvimFootMenuDidPressScreenShareAccessory(QWidget* anchor) override;
  void qvimFootMenuDidPressSafe(QvIMFootMenuButton* button) override;
  void qvimFootMenuDidPressInvitation(QvIMFootMenuButton* button) override;
  void qvimFootMenuDidPressAttendee() override;
  void qvimFootMenuDidPressSubtitle() override;
  void qvimFootMenuDidPressSubtitleAccessory(QWidget* anchor) override;
  void qvimFootMenuDidPressChat() override;
  void qvimFootMenuDidPressSettings() override;
  void qvimFootMenuDidPressFeedback() override;
  // The share toolbar's buttons.
  void qvimScreenShareCtlMenuDidPressAudio() override;
  void qvimScreenShareCtlMenuDidPressAudioAccessory(QWidget* anchor) override;
  void qvimScreenShareCtlMenuDidPressVideo() override;
  void qvimScreenShareCtlMenuDidPressVideoAccessory(QWidget* anchor) override;
  void qvimScreenShareCtlMenuDidPressSubtitle() override;
  void qvimScreenShareCtlMenuDidPressSubtitleAccessory(QWidget* anchor) override;
  void qvimScreenShareCtlMenuDidPressSafe(QWidget* anchor) override;
  void qvimScreenShareCtlMenuDidPressAttendee() override;
  void qvimScreenShareCtlMenuDidPressInvitation();
  void qvimScreenShareCtlMenuDidPressMore(QWidget* anchor) override;
  void qvimScreenShareCtlMenuDidPressArrow(QWidget* anchor) override;
  // The meeting-information popover's copy button.
  void copyMeetingInfoFromPop();
  std::shared_ptr<QvIMEndMeetingOptionVC> endMeetingOptionVc() const { return endMeetingOptionVc_.lock(); }
  // The device menus from the arrows (the devices group); an open one stays as it is.
  virtual void showMicrophoneMenu(QWidget* anchor);
  virtual void showCameraMenu(QWidget* anchor);
  // Targets that later parts complete in place; each only logs for now.
  virtual bool tryShowCameraNoPermitAlert();
  virtual void showSubtitleConfigView(QWidget* anchor, bool isShare);
  virtual void showSafeMenuView(QWidget* anchor, bool isShare);
  virtual void showShareMoreMenu(QWidget* anchor);
  virtual void showMeetingInfoPop(QWidget* anchor);
  // Hides the settings window when one is open (the devices group).
  virtual void dismissSettingsWindow();

  // --- Screen share: who may share, the source picker, the share toolbar and
  //     the way back (qv_meeting_root_view_ctl_screen_share.cpp) ---
  static constexpr const char* kOtherIsSharingTip = "他人正在共享，您无法发起共享";
  static constexpr const char* kChosenWindowClosedTip = "共享的应用窗口已被关闭，屏幕共享结束";
  static constexpr const char* kLogSharePermitFormat = "[mac-rtc] 1、是否有屏幕录制权限: %1";
  static constexpr const char* kLogShareNoPermit = "[mac-rtc] 无共享权限，无法共享屏幕 - 用户提示已展示";
  static constexpr const char* kLogShareOtherSharing = "[mac-rtc] 2、不可共享，他人正在共享 - 执行完成";
  static constexpr const char* kLogPickerCreated =
      "[mac-rtc] 共享屏幕，共享窗口选择控制器（QvMScreenShareSelectionViewCtl） - 创建完成";
  static constexpr const char* kLogPickerShown = "[mac-rtc] 共享屏幕，共享窗口选择控制器 - 展示完成";
  static constexpr const char* kLogSourceCountFormat = "[mac-rtc] 共享屏幕，可共享窗口数 %1";
  static constexpr const char* kLogPickerSourcesSet = "[mac-rtc] 共享屏幕，共享窗口选择控制器 set sources - 执行完成";
  static constexpr const char* kLogChoiceFormat = "[mac-rtc] 点击 <确认共享> : %1";
  static constexpr const char* kLogChoiceOtherSharing = "[mac-rtc][mar-mervo] 不可共享（原因：他人正在共享）";
  static constexpr const char* kLogChoiceWindowClosed = "[mac-rtc][mar-mervo] 不可共享（原因：共享的应用窗口已关闭）";
  static constexpr const char* kLogShowToolbar = "[mac-rtc][mar-mervo] 显示共享工具栏";
  static constexpr const char* kLogHideMainWindow = "[mac-rtc] 隐藏主窗口";
  static constexpr const char* kLogToolbarAlreadyShown = "[mac-rtc][mar-mervo] 共享工具栏 已经显示 - return";
  static constexpr const char* kLogToolbarCreated = "[mac-rtc] 共享工具栏 显示";
  static constexpr const char* kLogToolbarShown = "[mac-rtc] 共享工具栏 展示完成";
  static constexpr const char* kLogShareStop = "[mac-rtc] rootctrl 结束共享 - 隐藏顶部共享工具栏，显示主窗口";
  static constexpr const char* kLogSubtitleWindowHidden = "[mac-rtc][mac-mervo] 字幕窗口隐藏 - return";
  static constexpr const char* kPickerNib = "QvMScreenShareSelectionViewCtl";
  // Counted from the choice: the meeting window goes, then the capture starts.
  static constexpr double kHideMainWindowDelaySeconds = 0.75;
  static constexpr double kStartCaptureDelaySeconds = 1.5;
  static constexpr int kToolbarInitialWidth = 464;
  static constexpr int kToolbarInitialHeight = 105;
  // The countdown tip in the toolbar's window and back in the meeting view.
  static constexpr int kShareTipWidth = 214;
  static constexpr int kShareTipHeight = 32;
  static constexpr int kShareTipTopInToolbar = 30;
  static constexpr int kShareTipTopInView = 60;

  // Asks the canStartScreenShare question and shows its refusal toast.
  bool canStartScreenShare();
  // Step of the choice: the toolbar, once however often it is asked for.
  void showScreenshareCtlMenu();
  // The open source picker (none when closed) and the share toolbar (none while not sharing).
  std::shared_ptr<QvMScreenShareSelectionViewCtl> screenshareSeleCtl() const { return screenshareSeleCtl_.lock(); }
  QvIMScreenShareCtlMenu* screenshareCtlMenu() const { return screenshareCtlMenu_.menu.data(); }
  bool respondsTo(QvIMScreenShareCtlMenuDelegate::Method method) const override;
  bool respondsToDidSelectSource() const override { return true; }
  void qvmScreenShareSeleCtlDidSelectSource(const std::shared_ptr<QvMScreenShareModel>& source) override;
  std::shared_ptr<class QvIMAudioWrongPopCtrl> audioInfoPop() const { return audioInfoPop_.lock(); }
  // The toolbar's more menu while it is open.
  std::shared_ptr<class QvIMRightTopPopCtrl> shareMorePop() const { return shareMorePop_.lock(); }
  static constexpr int kShareMoreWidth = 96;
  static constexpr int kShareMoreRowHeight = 32;
  static constexpr int kShareMoreExtraHeight = 16;
  static constexpr const char* kShareMoreColor = "28292A";

 protected:
  // The subtitle window's state while a subtitle controller exists (subtitles complete them).
  virtual bool subtitleWindowIsHidden() const;
  virtual bool subtitleWindowIsChildOf(const std::shared_ptr<platform::ui::Window>& window) const;

 private:
  // Owns the toolbar: dismissed and deleted on a later turn of the event
  // loop (the stop button that ends the share is one of its own views).
  struct ShareMenuHolder {
    QPointer<QvIMScreenShareCtlMenu> menu;
    ~ShareMenuHolder();
    void release();
  };
  // Hides the toolbar for good and forgets it; sharing is over for the dialogs.
  void releaseScreenshareCtlMenu();
  // The share of that choice still runs (neither stopped nor left since).
  bool shareStillOn(uint64_t generation) const;
  void hideMainWindowForShare();
  // The countdown tip moved into `host`, centred, `top` from its top edge.
  void moveExtendTipToast(QWidget* host, int top);

  std::weak_ptr<QvMScreenShareSelectionViewCtl> screenshareSeleCtl_;
  ShareMenuHolder screenshareCtlMenu_;
  std::weak_ptr<class QvIMAudioWrongPopCtrl> audioInfoPop_;
  std::weak_ptr<class QvIMRightTopPopCtrl> shareMorePop_;
  // Counts accepted choices and stops, so the delayed steps of an earlier
  // choice do nothing once that share has ended.
  uint64_t shareGeneration_ = 0;

 public:
  // --- end of the screen-share group ---

  // --- Meeting time: the limit, the remind notice, the last-minute countdowns,
  //     the extension prompt and the commands that end or limit the stay
  //     (qv_meeting_root_view_ctl_meeting_time.cpp) ---
  static constexpr const char* kEndMeetingText = "结束会议";
  static constexpr const char* kLastMinuteFormat = "会议将在%1s后结束";
  static constexpr const char* kLogMaxDurationReached = "会议到最大时长，自动离开会议";
  static constexpr const char* kLogRemainZero = "remain time 回调直接为0，结束会议";
  static constexpr const char* kLogRemainFinished = "remain time 回调倒计时，达到最大时长，结束会议";
  static constexpr const char* kForceOccupyJoinText = "您已经在其他设备加入会议,当前设备被移出会议";
  static constexpr const char* kForceOccupyCreateText = "您已经在其他设备创建会议,当前设备被移出会议";
  static constexpr const char* kForceOccupyAdminText = "会议室管理员已收回会议室使用权限";
  static constexpr const char* kExtendSucceeded = "延长成功";
  static constexpr const char* kExtendFailed = "延长失败，当前所选时长内可用会议资源不足";
  static constexpr const char* kExtendTitle = "延长会议";
  static constexpr const char* kExtendConfirm = "确认延长";
  static constexpr const char* kExtendSingleContent = "你的会议将在10分钟后结束，本次会议可延长15分钟，是否延长？";
  static constexpr const char* kExtendChoiceContent = "你的会议将在10分钟后结束，是否要延长？";
  static constexpr int kExtendAlertWidth = 260;
  static constexpr int kExtendAlertSingleHeight = 162;
  static constexpr int kExtendAlertRowHeight = 40;
  static constexpr int kExtendAlertListExtraHeight = 170;
  // The service's countdown tip shows from this many seconds left.
  static constexpr int64_t kRemainTipFrom = 600;
  static constexpr int64_t kLastMinuteSeconds = 60;
  // An extension tip offering this much or more opens the prompt; less closes it.
  static constexpr int64_t kExtendPromptFrom = 900;
  static constexpr double kEndWarningGraceSeconds = 2;
  // Uploads in the last 10 s at or below this mean the transcription hears too little.
  static constexpr int64_t kAudioUploadsTooFew = 124;

  // The header's maximum-duration watch; each queues its work on the main queue.
  bool respondsToQvimHeaderViewDidReachLastMinute() const override { return true; }
  bool respondsToQvimHeaderViewLastMinuteCountdown() const override { return true; }
  void qvimHeaderViewWillReachMeetingMaxDuration(int64_t secondsLeft) override;
  void qvimHeaderViewDidReachLastMinute() override;
  void qvimHeaderViewLastMinuteCountdown(int64_t secondsLeft) override;
  // Every header tick outside its last-minute countdown: the service's end countdown.
  void qvimExtendViewWillEndAfterSecond() override;
  // "会议将在<seconds>s后结束", centred, with "<seconds>s" highlighted.
  static platform::ui::AttributedString lastMinuteCountdownAttrStr(int64_t seconds);
  // The host's extension prompt for the longest extension the service allows;
  // an open prompt is refreshed in place.
  void showExtendMeetingAlert(int64_t seconds);

  // Handlers of the commands that end or limit the stay.
  void onForceOccupy(const nlohmann::json& data);
  void onMeetingRoomRemainTime(int64_t time);
  void onExtendMeetingTimeTip(int64_t time, const std::string& extendFlag);
  void onRspExtendMeetingTime(int64_t extendResult);
  void onNtyEndMeetingInfo(const nlohmann::json& data);
  void audioOffsetLimit();
  void audioWaitTimeout();

  // What this group shows (empty: not shown).
  class QvIMDiscoutToastView* tipInfoToast() const;
  const std::shared_ptr<class QvIMExtendDiscountTipView>& extendTipToast() const { return extendTipToast_; }
  std::shared_ptr<class QvIMMeetingExtendAlertCtrl> extendAlert() const { return extendAlert_.lock(); }
  std::shared_ptr<QvIMSheetStyleVC> extendLastAlert() const { return extendLastAlert_.lock(); }
  const std::shared_ptr<class QvIMSensitiveAlertCtrl>& senseAlert() const { return senseAlert_; }
  // Leaving: every prompt and countdown of this group goes.
  void closeMeetingTimePrompts();

 private:
  // Closes the extension prompt and forgets it.
  void closeExtendAlert();
  // The red "结束会议" sheet without cancel, counting down from `seconds`.
  std::shared_ptr<QvIMSheetStyleVC> presentEndCountdownSheet(int64_t seconds);
  void showRemainTimeTip(int64_t time);

  QPointer<class QvIMDiscoutToastView> tipInfoToast_;
  std::shared_ptr<class QvIMExtendDiscountTipView> extendTipToast_;
  std::weak_ptr<class QvIMMeetingExtendAlertCtrl> extendAlert_;
  std::weak_ptr<QvIMSheetStyleVC> extendLastAlert_;
  std::shared_ptr<class QvIMSensitiveAlertCtrl> senseAlert_;

 public:
  // --- end of the meeting-time group ---

  // --- Device menus, the settings window and the device-change toasts
  //     (qv_meeting_root_view_ctl_devices.cpp) ---
  // Remembered-name markers: nothing announced yet, no device of that kind.
  static constexpr const char* kUnknownDeviceName = "__unknown__";
  static constexpr const char* kNoDeviceName = "__notavailable__";
  static constexpr const char* kChooseMicrophoneTitle = "选择麦克风";
  static constexpr const char* kChooseSpeakerTitle = "选择扬声器";
  static constexpr const char* kChooseCameraTitle = "选择摄像头";
  static constexpr const char* kTestAudioRow = "测试麦克风扬声器";
  static constexpr const char* kAudioSettingsRow = "音频设置";
  static constexpr const char* kVideoSettingsRow = "视频设置";
  static constexpr const char* kNoSpeakerTip = "无可用扬声器设备";
  static constexpr const char* kLogDeviceChange = "[mac-rtc] rootctrl - onMediaDeviceChange";
  static constexpr int kMicroMenuWidth = 216;
  static constexpr int kMicroMenuHeight = 264;
  static constexpr int kCameraMenuWidth = 248;
  static constexpr int kCameraMenuHeight = 240;
  static constexpr int kSettingsCommonTab = 0;
  static constexpr int kSettingsVideoTab = 1;

  // The menus' sections, built afresh from the bridge's lists and current devices.
  QvIMMediaSectionItems microPopMenuDatasource();
  QvIMMediaSectionItems cameraPopMenuDatasource();
  // The menus and the settings window while open; none otherwise.
  std::shared_ptr<QvIMMediaPopMenuVC> microPopMenu() const;
  std::shared_ptr<QvIMMediaPopMenuVC> cameraPopMenu() const;
  std::shared_ptr<QvIMSettingsVC> settingsVc() const;
  // "当前扬声器设备为" and the name in double quotes, or "无可用扬声器设备"
  // without one; the same for the microphone and the camera.
  std::string speakerDeviceText();
  std::string microphoneDeviceText();
  std::string cameraDeviceText();
  // The kinds whose device name changed since last announced, as stacked toasts.
  void showToastForMediaDeviceChange();
  void storeCurrentMediaDeviceNames();

  // --- QvIMSettingsVcDelegate: all four are answered ---
  bool respondsTo(QvIMSettingsVcDelegate::Method method) const override;

 private:
  // What the rows of the menus do.
  void switchAudioDeviceFromMenu(bool input, const std::shared_ptr<QvIMMediaRowItem>& row);
  void switchCameraFromMenu(const std::shared_ptr<QvIMMediaRowItem>& row);
  void setSettingsVc(const std::shared_ptr<QvIMSettingsVC>& vc);

  std::weak_ptr<QvIMMediaPopMenuVC> microPopMenu_;
  std::weak_ptr<QvIMMediaPopMenuVC> cameraPopMenu_;
  // Read on the SDK's thread for the test levels: only ever copied or asked
  // whether it expired there, so the window never goes on that thread.
  mutable std::mutex settingsVcMutex_;
  std::weak_ptr<QvIMSettingsVC> settingsVc_;

 public:
  // --- end of the devices group ---

  // --- Dialogs on show (empty: none of that kind is shown) ---
  std::shared_ptr<QvIMSheetStyleVC> crtSheetStyleVc() const { return crtSheetStyleVc_.lock(); }
  void setCrtSheetStyleVc(const std::shared_ptr<QvIMSheetStyleVC>& vc) { crtSheetStyleVc_ = vc; }
  std::shared_ptr<QvIMSheetStyleVC> lockMeetStyleVc() const { return lockMeetStyleVc_.lock(); }
  void setLockMeetStyleVc(const std::shared_ptr<QvIMSheetStyleVC>& vc) { lockMeetStyleVc_ = vc; }
  std::shared_ptr<QvIMSheetStyleVC> lockInviteVc() const { return lockInviteVc_.lock(); }
  void setLockInviteVc(const std::shared_ptr<QvIMSheetStyleVC>& vc) { lockInviteVc_ = vc; }
  std::shared_ptr<QvIMSheetStyleVC> waitEnterAllAlert() const { return waitEnterAllAlert_.lock(); }
  void setWaitEnterAllAlert(const std::shared_ptr<QvIMSheetStyleVC>& vc) { waitEnterAllAlert_ = vc; }
  const std::shared_ptr<QvIMSheetStyleVC>& lastMinutesAlert() const { return lastMinutesAlert_; }
  void setLastMinutesAlert(const std::shared_ptr<QvIMSheetStyleVC>& vc) { lastMinutesAlert_ = vc; }
  std::shared_ptr<QvIMInviteAttendeeAlertCtrl> inviteAttendeeAlert() const { return inviteAttendeeAlert_.lock(); }
  void setInviteAttendeeAlert(const std::shared_ptr<QvIMInviteAttendeeAlertCtrl>& vc) { inviteAttendeeAlert_ = vc; }
  std::shared_ptr<QvIMFocusViewAlertCtrl> mervoEnterFailedAlert() const { return mervoEnterFailedAlert_.lock(); }
  void setMervoEnterFailedAlert(const std::shared_ptr<QvIMFocusViewAlertCtrl>& a) { mervoEnterFailedAlert_ = a; }
  std::shared_ptr<QvIMFocusViewAlertCtrl> mervoTimeoutAlert() const { return mervoTimeoutAlert_.lock(); }
  void setMervoTimeoutAlert(const std::shared_ptr<QvIMFocusViewAlertCtrl>& a) { mervoTimeoutAlert_ = a; }
  std::shared_ptr<QvIMFocusViewAlertCtrl> wsTimeoutAlert() const { return wsTimeoutAlert_.lock(); }
  void setWsTimeoutAlert(const std::shared_ptr<QvIMFocusViewAlertCtrl>& a) { wsTimeoutAlert_ = a; }
  QvIMToastView* mervoBrokenToast() const;
  void setMervoBrokenToast(QvIMToastView* toast);
  QvIMToastView* wsBrokenToast() const;
  void setWsBrokenToast(QvIMToastView* toast);
  QvIMToastView* mervoWeakToast() const;
  void setMervoWeakToast(QvIMToastView* toast);
  std::shared_ptr<QvIMFeedBackSheetVC> feedbackVc() const { return feedbackVc_.lock(); }
  std::shared_ptr<QvIMFeedbackVc> feedbackVc_internal() const { return feedbackVcInternal_.lock(); }
  const std::shared_ptr<platform::ui::Window>& inviteWindow() const { return inviteWindow_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

  // --- Start-up steps, in the order viewDidLoad runs them ---
  // A camera or microphone not authorised has its recorded decision reset
  // once, so that the system asks again.
  virtual void tryMaintainCameraAndMicPermission();
  // After an update of the app the cached audio and subtitle choices go.
  virtual void checkAppVersion();
  virtual void setupFeedbackModel();
  void setupView();
  void setupUI();
  void setupLayout();
  virtual void reportWindowRenderTime();
  virtual void setUpConnectWithPreModule();
  // Loads the offered speaking and translation languages from the service.
  virtual void queryAvailableLanguage();
  virtual void enterRoomActionIfNeed();

  // Makes the host link and opens it; `completion` hears the first attempt's result.
  void setupPreModuleSocket(std::function<void(bool opened)> completion);
  void onPreModuleConnectionLost();
  // The host asked to bring the meeting to the front.
  virtual void onNotifyActiveMeeting();
  // The host asked the meeting to quit.
  virtual void onNotifyQuitMeeting();

  // The title-bar view that holds the window's buttons: none for a window
  // whose frame the window manager draws.
  virtual QWidget* titleBarView() const;
  // The free width beside the window is measured on this screen width.
  virtual double mainScreenWidth() const;

  std::weak_ptr<QvMeetingRootViewCtl> weakSelf();

 private:
  class SocketDelegate;
  // --- Meeting commands and the meeting socket: private ---
  // Gives the new meeting socket its delegate, which forwards to this controller.
  void attachSocketDelegate();
  // The view a connection toast goes to: the share toolbar's window while sharing, else the meeting window.
  QWidget* connectionToastHost() const;
  QvIMToastView* showConnectionToast(const char* text, QWidget* host);
  std::shared_ptr<QvIMFocusViewAlertCtrl> presentConnectionAlert(const char* title, const char* message,
                                                                 const char* left, const char* right, bool hideLeft,
                                                                 std::function<void(bool right)> result);
  void chooseSubtitleLanguages();
  void reopenOrCloseSubtitles();
  void clearWaitRoomForAttendee();
  // "重新入会": the lists emptied, the RTC room left for a new entry, the overlay over the window.
  void reEnterAfterLostLink();

  void setupSocketCommandManager();
  void narrowWindowForClosedPanel();
  void placeAudioInfoView();
  void closeInviteWindow(bool delayed);

  std::weak_ptr<platform::ui::Window> mainWindow_;
  std::weak_ptr<platform::ui::SplitViewController> splitVc_;
  std::weak_ptr<platform::ui::SplitViewItem> attendeeVcItem_;
  uint64_t videoType_ = 0;

  QPointer<QvMouseView> mouseView_;
  QPointer<QvMeetingFocusView> meetingFocusView_;
  QPointer<QvIMLoadingView> loadingView_;
  QPointer<QvIMHeaderView> headerView_;
  QPointer<QWidget> footMenu_;
  QPointer<QvIMWindowBar> windowBar_;
  QPointer<QvIMAudioWrongView> audioInfoView_;
  int audioInfoBottom_ = kAudioInfoBottomWithBars;

  std::unique_ptr<QvPreMeetingSocketMgr> preModuleSocketMgr_;
  platform::foundation::ObserverToken connectionLostToken_;
  platform::foundation::ObserverToken footClickToken_;
  std::shared_ptr<QvIMSocketConnectionObject> wsObj_;
  std::shared_ptr<SocketDelegate> socketDelegate_;
  std::shared_ptr<QvMeetingSocketCommandMgr> socketCommandMgr_;
  std::shared_ptr<WdSDKUserAuthentication> reqMgr_;
  std::shared_ptr<QvIMFeedbackModel> feedbackModel_;
  std::shared_ptr<platform::ui::Window> inviteWindow_;
  std::weak_ptr<QvIMFeedBackSheetVC> feedbackVc_;
  std::weak_ptr<QvIMFeedbackVc> feedbackVcInternal_;

  bool omitFullScreenAction_ = false;
  bool needReselect_ = false;
  uint64_t selectType_ = 0;
  bool needTellPreModel_ = false;
  bool enterRoomCalled_ = false;
  bool onEnterRoomComplete_ = false;
  bool mervoConnected_ = false;
  bool enterFromConnectLost_ = false;
  bool isMervoEnter_ = false;
  bool isMERVOExitingRoom_ = false;
  bool isExitingRoom_ = false;
  bool isLeavingMeeting_ = false;
  bool isNotifyLeave_ = false;
  bool exitByForceOccupy_ = false;
  std::string forceOccupyInfo_;
  bool isProcessingRemoteLogin_ = false;
  bool wsConnected_ = false;
  bool wsReconnected_ = false;
  bool firstReconnect_ = false;
  // Counts reconnect phases, so a phase's 5 s watch never speaks for a later one.
  uint64_t reconnectPhase_ = 0;
  int64_t mervoEnterCount_ = 0;
  int64_t mervoWeakCount_ = 0;
  int64_t mervoWeakCircleCount_ = 0;
  int64_t mervoLastShowTime_ = 0;
  int64_t extendSecond_ = 0;
  bool showExtendDiscount_ = false;
  bool knowExtendTip_ = false;
  bool extendAlertClick_ = false;
  bool ignoreMuteAll_ = false;
  bool unlockFromInvite_ = false;
  bool omitDidPressVideo_ = false;
  bool omitDidPressAudio_ = false;
  bool omitMyVolumeLog_ = false;
  bool waterMarkStatu_ = false;
  bool noShowWaitRoom_ = false;
  bool allEnterWhenClose_ = false;
  bool audioSwitched_ = false;
  bool closeByInitial_ = false;
  bool setSpeakByUser_ = false;
  bool isQuorvelUser_ = false;
  std::weak_ptr<QvMUserModel> crtSpeaker_;

  // RTC entry, link and exit.
 protected:
  // The meeting socket opens once, after the first RTC entry; resynchronised after a loss.
  virtual void openMeetingSocket();
  virtual void resyncMeetingSocket(const std::string& reason);
  // The lost-link counter's call at 5 s (0), 30 s (1) and 60 s (2).
  virtual void reactToLostLink(int64_t code);

 private:
  void showEnterFailedAlert(bool reportLines);
  void dismissMervoBrokenToast();
  void onNetworkQualityOnMain(uint64_t quality);
  QWidget* meetingContentView() const;
  // The body of endMeeting (end) and leaveMeetingForce: on the main queue.
  void leaveOnMain(bool end, bool force);
  // The three leave or end choices of the exit button.
  void runExitChoice(bool end);
  void presentLockedMeetingDialog(const char* title);
  void clearPressGuardAfter(bool QvMeetingRootViewCtl::*flag, double seconds);
  std::shared_ptr<QvIMMERVOConnectManager> mervoConnectManager_;
  QvMeetingManager* meetingManagerForTesting_ = nullptr;
  platform::foundation::ObserverToken mediaDeviceChangeToken_;

  bool zdReconnectedPending_ = false;
  std::weak_ptr<QvIMSheetStyleVC> crtSheetStyleVc_;
  std::weak_ptr<QvIMEndMeetingOptionVC> endMeetingOptionVc_;
  std::weak_ptr<QvIMSheetStyleVC> lockMeetStyleVc_;
  std::weak_ptr<QvIMSheetStyleVC> lockInviteVc_;
  std::weak_ptr<QvIMSheetStyleVC> waitEnterAllAlert_;
  std::shared_ptr<QvIMSheetStyleVC> lastMinutesAlert_;
  std::weak_ptr<QvIMInviteAttendeeAlertCtrl> inviteAttendeeAlert_;
  std::weak_ptr<QvIMFocusViewAlertCtrl> mervoEnterFailedAlert_;
  std::weak_ptr<QvIMFocusViewAlertCtrl> mervoTimeoutAlert_;
  std::weak_ptr<QvIMFocusViewAlertCtrl> wsTimeoutAlert_;
  QPointer<QvIMToastView> mervoBrokenToast_;
  QPointer<QvIMToastView> wsBrokenToast_;
  QPointer<QvIMToastView> mervoWeakToast_;

  // --- The right-hand column and its tabs' own windows
  //     (qv_meeting_root_view_ctl_community.cpp). Tabs: 0 subtitles,
  //     1 attendees, 2 chat. A tab lives either in the column or in its
  //     window. ---
 public:
  static constexpr const char* kLogCommunityToggle = "[mac-rtc] 右侧社区点击 :%1 （0:字幕 1:成员列表 2:聊天）";
  static constexpr const char* kLogCommunitySingle = "[mac-rtc] 右侧社区 独立弹出 :%1 （0:字幕 1:成员列表 2:聊天）";
  static constexpr const char* kSubtitleWindowTitle = "字幕";
  static constexpr const char* kChatWindowTitle = "聊天";
  static constexpr double kTabWindowWidth = 360;
  static constexpr double kTabWindowHeight = 540;
  static constexpr double kTabWindowMinHeight = 480;
  // Above the middle of the screen by this much.
  static constexpr double kTabWindowRise = 350;

  // The one panel of the column, made on first use.
  std::shared_ptr<QvIMRightCommunityViewController> attendeeListVc() override;
  // Opens the column at the tab, or selects the tab, or closes it when it is
  // already the selected one.
  virtual void toggleCommunityViewWithTopIndex(uint64_t index);
  void showSubtitleInWindow();
  void showAttendeeListInWindow();
  // The transcript page's toggle, as the attendee and chat buttons toggle theirs.
  void toggleSubtitleSwitch();
  void showChatInWindow();
  // The tab shows, in the column or in its window.
  bool checkSubtitleIsOpen();
  bool checkAttendeeIsOpen();
  bool checkChatIsOpen();
  // The tabs' windows; none while the tab is not popped out.
  std::shared_ptr<QvIMRightWindow> subtitleVcWindow() const { return subtitleVcWindow_; }
  virtual std::shared_ptr<QvIMRightWindow> attendeeVcWindow() const { return attendeeVcWindow_; }
  std::shared_ptr<QvIMRightWindow> chatVcWindow() const { return chatVcWindow_; }
  // Orders out and releases the three windows (leaving the meeting).
  void closeCommunityWindows();

  // The panel's delegate.
  // Collapses the column and narrows the window by its width.
  void qvInMeetingCtrlHideRightCtrl() override;
  void qvInMeetingCtrlSingleWith(const std::shared_ptr<platform::ui::ViewController>& ctrl, uint64_t type) override;

 private:
  std::shared_ptr<QvIMRightWindow>& communityWindowSlot(uint64_t index);
  void showTabInWindow(uint64_t index);
  // The foot menu's page toggles: transcript (0), attendees (1), chat (2).
  void pressCommunityTab(uint64_t index);
  // Releases a tab's window on the next turn: its own button may be calling.
  void releaseCommunityWindow(uint64_t index);
  void clearChatUnread();
  // Opens the chat tab on a private conversation with `user`, sent as
  // `fromAccountId`. A full-screen meeting window has no room for the column,
  // so the chat takes its own window; with `windowWhileSharing` it does so
  // while the local user shares too.
  void openPrivateChat(const std::shared_ptr<QvMUserModel>& user, const std::string& fromAccountId,
                       bool windowWhileSharing);

  std::shared_ptr<QvIMRightCommunityViewController> attendeeListVc_;
  std::shared_ptr<QvIMRightWindow> subtitleVcWindow_;
  std::shared_ptr<QvIMRightWindow> attendeeVcWindow_;
  std::shared_ptr<QvIMRightWindow> chatVcWindow_;

  // === MODERATION HANDLERS (qv_meeting_root_view_ctl_moderation.cpp) ===
 public:
  // Handlers the command layer runs on the main queue.
  void onMuteAll(bool allowSelfRelieve, const std::string& operatorId, const std::string& command,
                 const std::string& allSoundOffTime);
  void onUnMuteAll(const std::string& operatorAid);
  void onAskSoundSwitch(bool askSwitchStatus, const std::string& askAccountId, const std::string& askName,
                        uint64_t askRole, bool forAll);
  void onAskCameraSwitch(bool askSwitchStatus, const std::string& askAccountId, const std::string& askName,
                         uint64_t askRole, bool forAll);
  void onRespSetRole(const std::string& targetAccountId, uint64_t originalRole, uint64_t targetRole, bool result);
  void onNotifyRoleChange(bool showTips, const std::string& targetAccountId, uint64_t targetRole,
                          const std::string& operatorId);
  void onRespChangeName(const std::string& accountId, const std::string& modifierId, const std::string& newName,
                        const std::string& name, bool result);
  void onNotifyChangeName(const std::string& accountId, const std::string& modifierId, const std::string& newName,
                          const std::string& name, bool examine);
  // Leaves only when the removal names the local user (or nobody).
  void onRespKick(const std::string& targetAccountId, bool result);
  void onNotifyLock(const std::string& operatorAid, const std::string& switchStatus);
  void onNotifySetMuteWhenJoin(bool switchStatus);
  void onNotifySetShareRange(int64_t shareRange);

 private:
  // The request sheet for the microphone or the camera; false when the same
  // request already shows.
  bool presentSwitchRequestSheet(bool camera, bool byAdmin, bool forAll);
  // A confirmed microphone request.
  void openMicrophoneOnRequest();
  // The local user is no longer host: what only a host sees goes.
  void closeHostOnlyPrompts();
  // === END MODERATION HANDLERS ===

  // === ATTENDEE ACTIONS (qv_meeting_root_view_ctl_attendee_actions.cpp) ===
 public:
  // The attendee list's actions, relayed by the column's panel. Each checks
  // only what the list cannot know at the time; the service decides.
  void qvInMeetingAttendeeChangeName(const std::string& name, const RightCommunityDelegate::UserPtr& user) override;
  void qvInMeetingAttendeeMuteAll() override;
  void qvInMeetingAttendeeUnmuteAll() override;
  void qvInMeetingAttendeeSetInitiator(const RightCommunityDelegate::UserPtr& user) override;
  void qvInMeetingAttendeeSetCoinitiator(const RightCommunityDelegate::UserPtr& user) override;
  void qvInMeetingAttendeeRegainInitiator() override;
  void qvInMeetingAttendeeAskMicrophone(const RightCommunityDelegate::UserPtr& user) override;
  void qvInMeetingAttendeeAskCamera(const RightCommunityDelegate::UserPtr& user) override;
  void qvInMeetingAttendeeKick(const RightCommunityDelegate::UserPtr& user) override;
  void qvInMeetingAttendeeMuteWhenJoin(bool mute) override;
  void qvInMeetingAttendeeChatWithAttendee(const RightCommunityDelegate::UserPtr& user) override;
  void qvInMeetingAttendeeFocus(bool focus, const RightCommunityDelegate::UserPtr& user) override;
  // The waiting-room part of the list.
  void qvInWaitingOpenWaitRoom(bool open) override;
  void qvInWaitingCallAttendee(const RightCommunityDelegate::WaitPtr& person) override;
  void qvInWaitingDeleteAttendee(const RightCommunityDelegate::WaitPtr& person) override;
  void qvInWaitingAllEnterMeeting() override;
  void qvInWaitingAllRemove() override;
  // The host's notice that people wait: refreshed when shown, else shown.
  void updateWaitToastView();

  // The dialogs of these actions while they exist (empty: none shown).
  std::shared_ptr<class QvIMAttendeeAllMuteAlertCtrl> allMuteAlert() const { return allMuteAlert_.lock(); }
  std::shared_ptr<class QvIMDeleteAttendeeAlertCtrl> deleteAttendeeAlert() const {
    return deleteAttendeeAlert_.lock();
  }
  std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> waitRemoveAlert() const { return waitRemoveAlert_.lock(); }
  std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> waitRemoveAllAlert() const { return waitRemoveAllAlert_.lock(); }
  // The tile menu's removal and focus prompts share these two slots.
  void setDeleteAttendeeAlert(const std::shared_ptr<QvIMDeleteAttendeeAlertCtrl>& alert) {
    deleteAttendeeAlert_ = alert;
  }
  class QvIMCommonAlertView* focusAlert() const;
  void setFocusAlert(QvIMCommonAlertView* alert);
  class QvIMWaittingRoomAlertView* waitToastAlert() const;

 private:
  void waitToastAnswered(long code);

  std::weak_ptr<QvIMAttendeeAllMuteAlertCtrl> allMuteAlert_;
  std::weak_ptr<QvIMDeleteAttendeeAlertCtrl> deleteAttendeeAlert_;
  std::weak_ptr<QvIMDeleteAttendeeAlertCtrl> waitRemoveAlert_;
  std::weak_ptr<QvIMDeleteAttendeeAlertCtrl> waitRemoveAllAlert_;
  QPointer<QvIMCommonAlertView> focusAlert_;
  QPointer<QvIMWaittingRoomAlertView> waitToastAlert_;
  // === END ATTENDEE ACTIONS ===

  // === TILE MENU AND FOCUS (qv_meeting_root_view_ctl_tile_menu.cpp) ===
 public:
  static constexpr const char* kRenameTitle = "修改名称";
  static constexpr const char* kRenamePlaceholder = "请输入";
  static constexpr const char* kRenameConfirm = "确认修改";
  static constexpr int64_t kRenameLimit = 50;
  static constexpr const char* kMakeHostTitle = "设为主持人";
  static constexpr const char* kMakeHostMessage = "确认将主持人权限移交给";
  static constexpr const char* kFocusForAllMessage = "设为全员焦点视频";
  static constexpr const char* kFocusForAllSubPrefix = "设置后，会中全员将聚焦";
  static constexpr const char* kFocusForAllSubSuffix = "的视频画面";
  static constexpr const char* kLogFocusNoneBeforeOrNow = "[mac-rtc][mac-websocket] onMeetingInfo 上次和当前 均无焦点";
  static constexpr const char* kLogFocusCancelOld = "[mac-rtc][mac-websocket] onMeetingInfo(重连) 取消旧焦点:%1";
  static constexpr const char* kLogFocusCancelOldMissing =
      "[mac-rtc][mac-websocket] onMeetingInfo(重连) 取消旧焦点异常-未找到该成员";
  static constexpr const char* kLogFocusSet = "[mac-rtc][mac-websocket] onMeetingInfo(重连) 设置焦点:%1";
  static constexpr const char* kLogFocusMemberAbsent = "[mac-rtc][mac-websocket] onMeetingInfo 焦点成员不在会中-return";
  static constexpr const char* kLogFocusUnchanged = "[mac-rtc][mac-websocket] onMeetingInfo 焦点未改变:%1";
  static constexpr const char* kLogFocusRefresh = "[mac-rtc][mac-focus] onMeetingInfo(重连) 刷新当前焦点:%1";
  static constexpr const char* kLogFocusReplace = "[mac-rtc][mac-websocket] onMeetingInfo(重连) 替换新焦点:%1";
  static constexpr const char* kLogFocusReplaceCancelOld = "[mac-rtc][mac-focus] onMeetingInfo(重连) 取消旧焦点:%1";
  static constexpr const char* kLogFocusOldAbsent = "[mac-rtc][mac-websocket] onMeetingInfo 旧焦点成员不在";

  // The focus layout shows the participant in the big view, minding the local pin.
  virtual void reloadFocusViewWithRightSelectModel(const std::shared_ptr<QvMUserModel>& user);

 private:
  void showRenameSheetForTile(const std::shared_ptr<QvMUserModel>& user);
  void showHostTransferSheetForTile(const std::shared_ptr<QvMUserModel>& user);
  void showFocusForAllAlertForTile(const std::shared_ptr<QvMUserModel>& user);
  void showRemovalAlertForTile(const std::shared_ptr<QvMUserModel>& user);
  void openPrivateChatFromTile(const std::shared_ptr<QvMUserModel>& user);
  void pinVideoFromTile(const std::shared_ptr<QvMUserModel>& user, bool onlyStoreWhileFocusShown);
  // Sets the participant's focus mark, re-sorts and redraws its tile's mark.
  void markFocusVideo(const std::shared_ptr<QvMUserModel>& user, bool focus);
  // The screen share's mark follows; the big view too while nobody shares.
  void applyFocusVideo(const std::shared_ptr<QvMUserModel>& user, bool isSet);
  // === END TILE MENU AND FOCUS ===

  // === SUBTITLE CONTROL (qv_meeting_root_view_ctl_subtitles.cpp) ===
 public:
  static constexpr const char* kSubtitleSpeakFormat = "发言语种: %1";
  static constexpr const char* kSubtitleTranslateFormat = "翻译显示: %1";
  static constexpr const char* kSubtitleBilingual = "同时显示双语";
  static constexpr const char* kSubtitleMembersAllowed = "允许成员开启字幕";
  // Shown when no language is stored.
  static constexpr const char* kSubtitleDefaultLanguage = "中文";
  // Made once, on the first positive switch-on answer; its callbacks send the subtitle commands.
  void createSubtitleCtrl();
  // The subtitle system configuration's reply: the offered languages replace
  // the subtitle manager's lists; a failed or malformed reply keeps them.
  static void applySubtitleSysConfig(const nlohmann::json& reply);
  // The MESSAGE command as received: its recognition result goes to the window.
  void dealWithSubtitleMessage(const nlohmann::json& message);
  const std::shared_ptr<class QvIMAISubtitleController>& subtitleCtrl() const { return subtitleCtrl_; }
  void setSubtitleCtrl(std::shared_ptr<QvIMAISubtitleController> ctrl) { subtitleCtrl_ = std::move(ctrl); }
  // The settings menu while it is open.
  class QvIMPopMenuView* subtitleMenu() const;

 private:
  // The window's and the menu's choices.
  void subtitleSpeakChosen(const std::string& name);
  void subtitleTranslateChosen(const std::string& name, const std::string& current);
  void subtitleAttendeeSwitchChosen();
  std::shared_ptr<QvIMAISubtitleController> subtitleCtrl_;
  QPointer<QWidget> subtitleMenu_;
  // === END SUBTITLE CONTROL ===

  // === SUBTITLE AND WAITING-ROOM HANDLERS (qv_meeting_root_view_ctl_subtitle_commands.cpp) ===
 public:
  static constexpr const char* kWaitRoomOpenedTip = "已开启等候室";
  static constexpr const char* kWaitRoomClosedTip = "已关闭等候室";
  static constexpr const char* kWaitRemoveFailedTip = "该成员状态异常，操作失败";
  static constexpr const char* kWaitRemoveAllFailedTip = "存在成员状态异常，操作失败";
  static constexpr const char* kSubtitleClosedTip = "您已关闭字幕";
  // The waiting-room commands: the host's window only.
  void onNotifyWaitRoomAttendeeJoin(const nlohmann::json& data);
  void onResponseStartWaitingRoom(bool result);
  void onResponseCloseWaitingRoom(bool result);
  void onNotifyQuitWaitingRoom(const std::string& meetingId, const std::string& targetAccountId,
                               const std::string& type, const std::string& reason);
  void onResponseWaitingRoomEnterMeeting(bool result, const std::string& targetAccountId);
  void onResponseRemoveWaitingRoom(bool result, const std::string& targetAccountId);
  void onResponseAllWaitingRoomEnterMeeting(bool result);
  void onResponseAllRemoveWaitingRoom(bool result);
  void onResponseQueryWaitingRoom(bool waitingRoom, const nlohmann::json& accountList);
  // The subtitle commands.
  void onMessage(const nlohmann::json& message);
  void onResponseSetSubtitlesLang(bool result, const std::string& lang, bool engineConnect);
  void onResponseSetSubtitlesTranslateLang(bool result, const std::string& lang, bool switchStatus);
  void onResponseSwitchSubtitles(bool result, bool switchStatus);
  void onNotifySwitchAttendeeSubtitles(bool result, bool switchStatus);

 private:
  // Every listed person marked admitted, each row redrawn.
  void markAllWaitingAdmitted();
  // The foot menu's and the share toolbar's subtitle buttons.
  void refreshSubtitleButtons();
  // === END SUBTITLE AND WAITING-ROOM HANDLERS ===

  // === CHAT, FOCUS VIDEO, WATERMARK AND ROOM FEATURE HANDLERS (qv_meeting_root_view_ctl_room_features.cpp) ===
 public:
  static constexpr const char* kChatRangeReloadReason = "聊天权限变更";
  static constexpr const char* kLogChatSenderAbsent = "[mac-rtc] 当前信息发送人，Kelvara还未入会";
  static constexpr const char* kFocusSetTip = "设置视频焦点成功";
  static constexpr const char* kFocusSetFailedTip = "设置失败，请稍后重试";
  static constexpr const char* kFocusUndoTip = "取消视频焦点成功";
  static constexpr const char* kFocusUndoFailedTip = "取消失败，请稍后重试";
  static constexpr const char* kFocusReplaceTip = "替换视频焦点成功";
  static constexpr const char* kFocusReplaceFailedTip = "替换失败，请稍后重试";
  static constexpr const char* kFocusOnMeTip = "您已被设为全员焦点视频";
  static constexpr const char* kFocusOnOtherSuffix = "已被设为全员焦点视频";
  static constexpr const char* kFocusUndoneTip = "主持人已取消全员焦点视频";
  static constexpr const char* kLogFocusEstablished = "[mac-rtc][mac-focus] 设置焦点成功";
  static constexpr const char* kLogFocusUndone = "[mac-rtc][mac-focus] 取消焦点成功";
  static constexpr const char* kLogFocusReplacing = "[mac-rtc][mac-focus] 替换焦点逻辑";
  static constexpr const char* kLogFocusReplacedOld = "[mac-rtc][mac-focus] 替换焦点逻辑-更新旧焦点:%1";
  static constexpr const char* kLogFocusReplacedNew = "[mac-rtc][mac-focus] 替换焦点逻辑 - 刷新新焦点";
  static constexpr const char* kWatermarkOnTip = "主持人已开启屏幕水印";
  static constexpr const char* kWatermarkOffTip = "主持人已关闭屏幕水印";
  static constexpr const char* kWatermarkFailedTip = "操作失败，请稍后再试";
  static constexpr const char* kLogWatermarkNoOldClients = "[mac-rtc][mac-websocket] 开启屏幕水印-当前会议无旧版本成员";
  static constexpr const char* kWatermarkAlertCancel = "取消";
  static constexpr const char* kWatermarkAlertConfirm = "确定开启";
  static constexpr const char* kWhiteboardShareFailedTip = "操作白板共享失败，请稍后重试";
  static constexpr const char* kWhiteboardCollabFailedTip = "操作白板协作失败，请稍后重试";
  static constexpr const char* kRemoveAbsentFormat = "移除%1未入会人员%2";
  static constexpr const char* kRemoveAbsentAll = "全部";
  static constexpr const char* kRemoveAbsentDone = "成功";
  static constexpr const char* kRemoveAbsentFailed = "失败，请重试";

  // Chat.
  void onNotifySetChatRange(uint64_t chatRange);
  void onChatMessage(const std::string& msg, const std::string& fromAccountId, const std::string& targetAccountId,
                     const std::string& fromAccountName, double timeStamp);
  // Focus video set for everybody.
  void onNotifyEstablishFocusVideo(const std::string& focusUserId, const std::string& operatorId);
  void onNotifyUndoFocusVideo(const std::string& focusUserId, const std::string& operatorId);
  void onNotifyReplaceFocusVideo(const std::string& focusUserId, const std::string& operatorId);
  void onRespEstablishFocusVideo(bool result);
  void onRespUndoFocusVideo(bool result);
  void onRespReplaceFocusVideo(bool result);
  // Screen watermark and the check for clients too old to show it.
  void onNotifyAllSwitchWatermark(const std::string& switchStatus);
  void onRespSwitchWatermark(const std::string& switchStatus, const std::string& switchResult);
  void onRspScreenWatermarkSwitch(const std::string& screenWatermarkSwitch);
  void onRspScreenWatermarkEffectiveUser(const nlohmann::json& oldVersionAttendees);
  std::shared_ptr<class QvIMWaterMarkInfoAlert> waterMarkAlert() const { return waterMarkAlert_.lock(); }
  // Whiteboard, cloud recording and call invitations.
  void onRespSwitchWhiteboardShare(bool result);
  void onNotifySwitchWhiteboardShare(bool status, const std::string& operatorAid);
  void onRespSwitchWhiteboardCollab(bool result);
  void onNotifySwitchWhiteboardCollab(bool status, const std::string& operatorAid);
  void onRespStartReport(const std::string& msg, const std::string& userId, bool result);
  void onRespEndReport(const std::string& msg, bool result);
  void onRespAbsentAttendeeList(const std::vector<std::shared_ptr<class QvIMAbsentAttendeeModel>>& list, bool flag);
  void onNotifyAbsentAttendeeCallStatusChange(const std::string& userId, int64_t callStatus);
  void onRespRemoveAbsentAttendees(bool result, bool all);
  // The removal answer's text, shown only where call invitations are offered.
  static std::string removeAbsentAttendeesTip(bool result, bool all);

 private:
  // The participant's focus mark and its screen share's, redrawn.
  void redrawFocusMarks(const std::string& accountId);
  // The toast of a focus set for everybody, for all but the host.
  void focusSetTip(const std::string& focusUserId);
  std::weak_ptr<QvIMWaterMarkInfoAlert> waterMarkAlert_;
  // === END CHAT, FOCUS VIDEO, WATERMARK AND ROOM FEATURE HANDLERS ===

  // Participant, share and volume reactions.
 private:
  // Marks the first sharing participant's tile paused or resumed.
  void markFirstSharePaused(bool paused);
  // The attendee window's title follows the number of participants.
  void refreshAttendeeWindowTitle();
};
