// The root controller's reactions to participants joining and leaving,
// their cameras and microphones, screen shares and volume reports: the
// participants' sort data, the focus video in the big view, the counts of
// the panel, foot menu and share toolbar, the speaking label and the meters.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/window.h"

#include <QString>

#include <algorithm>
#include <chrono>

namespace {

// Turns participant, device, share and volume events into updates of the user records first, and
// then of the sort order, the focus layout, the tiles and the counters. The room's focus id lives
// in the shared room info model while each user also carries a focus flag; a join brings the
// newcomer's flag and the id together, and the focus user's leaving clears the id. The user at the
// front of the manager's list is treated as the one in the big view. Volume reports move the
// talking cover from the previous speaker, held by crtSpeaker, to the new one, and feed the
// microphone meters.
void usersLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void usersLog(const QString& text) { usersLog(text.toStdString()); }
void usersLog(const char* text) { usersLog(std::string(text)); }

// Gives null both for a null user and for a user without a tile. The tile helpers below test for
// it, so their callers can pass either without a check.
QvMeetingFocusCell* usersTileOf(const std::shared_ptr<QvMUserModel>& user) {
  return user ? user->focusCell() : nullptr;
}

// The room's focus video for everyone: a user id, or a null text when none is set.
std::string roomFocusUserId() {
  // Without a room info model this gives an empty string, so callers treat that case like a room
  // with no focus set.
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  return info ? info->focusUserId() : std::string();
}

void setRoomFocusUserId(const std::string& userId) {
  // An empty id clears the focus. While there is no room info model the call does nothing, and the
  // id is not kept for later.
  if (const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()) info->setFocusUserId(userId);
}

std::string usersQuoted(const std::string& text) { return "\"" + text + "\""; }

void tileSetMicrophoneImage(const std::shared_ptr<QvMUserModel>& user, const char* image) {
  if (QvMeetingFocusCell* cell = usersTileOf(user))
    qvim_chrome::showImageNamed(cell->userInfoBtn_icon(), QString::fromLatin1(image));
}
void tileSetModel(const std::shared_ptr<QvMUserModel>& user) {
  if (QvMeetingFocusCell* cell = usersTileOf(user)) cell->setModel(user.get());
}
void tileSetSharePause(const std::shared_ptr<QvMUserModel>& user, bool paused) {
  if (QvMeetingFocusCell* cell = usersTileOf(user)) cell->setSharePause(paused);
}
void tileShowTalkingCover(const std::shared_ptr<QvMUserModel>& user, bool show) {
  if (QvMeetingFocusCell* cell = usersTileOf(user)) cell->showTalkingCover(show);
}
void tileReloadFocusStatu(const std::shared_ptr<QvMUserModel>& user) {
  if (QvMeetingFocusCell* cell = usersTileOf(user)) cell->reloadFocusStatu();
}
void tileReloadMicroInput(const std::shared_ptr<QvMUserModel>& user) {
  if (QvMeetingFocusCell* cell = usersTileOf(user)) cell->reloadMicroInput();
}

}  // namespace

// --- Helpers ---

int64_t QvMeetingRootViewCtl::micVolumeIndex(int64_t level) {
  // Maps a level to a meter step from 1 to kMicVolumeIndexMax. Levels 0 to 9 give 1 and 57 gives 5
  // + 1 = 6, as long as the maximum allows it; negative levels end at 1 and very high ones at the
  // maximum.
  return std::clamp<int64_t>(level / 10, 0, kMicVolumeIndexMax - 1) + 1;
}

// A name of exactly kSpeakerNameMaxLength stays whole. A longer one is cut to at most that length
// and then gets the three dots, so the shown name can be up to three units over the limit. The
// test and the cut must count in the same unit, UTF-16, or they would disagree about names with
// characters outside the basic plane.
QString QvMeetingRootViewCtl::speakingLabelText(const std::string& name) {
  QString shown = QString::fromStdString(name);
  // Counted as the desktop's text type counts, never splitting a composed character.
  if (shown.size() > kSpeakerNameMaxLength)
    shown = QString::fromStdString(
                WdSDKCommonTool::cutName(name, kSpeakerNameMaxLength, WdSDKCommonTool::NameUnit::kUtf16Units)) +
            QStringLiteral("...");
  return QString::fromUtf8(kSpeakingLabel) + shown;
}

void QvMeetingRootViewCtl::refreshAttendeeWindowTitle() {
  const auto window = attendeeVcWindow();
  if (!window) return;
  // The number is read from the user set at the time of the call, so this has to run again after
  // each join and leave.
  window->setTitle(QString::fromUtf8(kAttendeeWindowTitleFormat).arg(meetingManager().userSet().size()));
}

void QvMeetingRootViewCtl::bringFocusVideoIntoBigView() {
  const std::string focusId = roomFocusUserId();
  if (WdSDKCommonTool::isNULL(focusId)) {
    usersLog(kLogNoFocus);
    return;
  }
  usersLog(kLogHasFocus);
  QvMeetingManager& manager = meetingManager();
  const auto focus = manager.userForId(focusId);
  // The id can name someone the manager does not hold; the big view then stays as it is.
  if (!focus) return;
  const auto users = manager.users();
  // The focus user is already at the front, so there is nothing to swap.
  if (!users.empty() && users.front() == focus) return;
  usersLog(kLogFocusNotInBigView);
  setFocusViewWithRightModel(focus, true);
}

// --- The speaker layout ---

void QvMeetingRootViewCtl::reloadFocusView(const std::string& reason) { meetingFocusView()->reloadFocusView(reason); }

void QvMeetingRootViewCtl::updateSubviewsLayout() { meetingFocusView()->updateSubviewsLayout(); }

void QvMeetingRootViewCtl::updateCellUiForUser(const std::string& userId) {
  meetingFocusView()->updateCellUiForUser(userId);
}

void QvMeetingRootViewCtl::setFocusViewWithRightModel(const std::shared_ptr<QvMUserModel>& user, bool isSet) {
  // A null user is ignored here, so callers can pass a lookup result straight on.
  if (user) meetingFocusView()->setFocusViewWithRightModel(user, isSet);
}

void QvMeetingRootViewCtl::reloadFocusStatu(const std::shared_ptr<QvMUserModel>& user) {
  usersLog("[mac-rtc][mac-focus] reloadFocusStatu:" + (user ? user->userId() : std::string()));
  tileReloadFocusStatu(user);
}

// --- Participants ---

void QvMeetingRootViewCtl::onRtcUserAdded(const std::shared_ptr<QvMUserModel>& user) {
  if (!user) return;
  usersLog(kLogUserAddedBegin);
  QvMeetingManager& manager = meetingManager();
  auto& records = QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary();
  // The meeting service may have told of this person before the RTC room did.
  if (const auto record = records.find(user->userId()); record != records.end() && record->second) {
    usersLog(kLogCachedAttendeeMerged);
    // Merged before the sort helper is made and before the focus checks below, so both work on the
    // completed user.
    user->updateWithWsModel(*record->second);
  }
  // Join time is the header's running count, or 0 while there is no header.
  user->setJoinTime(headerView_ ? static_cast<double>(headerView_->returnTimeCount()) : 0);
  user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));

  // The room's id is looked at first and sets the flag on a matching user. Otherwise a user who
  // arrives already flagged writes its own id to the room: with "A" stored and a flagged "B"
  // joining, the room's focus becomes "B".
  if (roomFocusUserId() == user->userId()) {
    user->setFocusVideoStatus(true);
  } else if (user->focusVideoStatus()) {
    usersLog(kLogAddedIsFocusAttendee);
    setRoomFocusUserId(user->userId());
  }
  // Runs once the join time, sort helper and focus flag are set, since sorting earlier would order
  // the newcomer by unfinished data.
  manager.sortUsersSet();

  if (user->focusVideoStatus()) {
    usersLog(kLogAddedIsFocus);
    WdSDKCommonTool::showSuccessToastOnly(usersQuoted(user->name()) + kFocusSetForAllSuffix);
    // A running screen share keeps the big view. The toast still appears, but the focus video is
    // not moved in.
    if (!someoneIsScreenSharing()) {
      usersLog(kLogAddedFocusToBigView);
      setFocusViewWithRightModel(user, true);
    }
  }
  meetingFocusView()->onRtcUserAdded(user);
  onRtcUserAddRefresh(user->userId());
  usersLog(kLogUserAddedEnd);
}

void QvMeetingRootViewCtl::onRtcUserAddRefresh(const std::string& userId) {
  attendeeCountChangeAction();
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // Admitted from the waiting room.
  if (room.waitRoomHasAttendee(userId)) {
    // The person leaves the waiting room list before the unread number is read; that number is
    // then stored and sent to the badges.
    room.waitRoomRemoveAttendee(userId);
    waitRoomCountChange();
    const int64_t unread = room.waitRoomUnReadCount();
    room.setWaitRoomUnRead(unread);
    setWaitRoomBadges(unread);
  }
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshWhenAttendeeCountChange();
  screenShareMenuRefreshWhenAttendeeCountChange();
  refreshAttendeeWindowTitle();
}

// Keeps the foot menu and the share toolbar on the same number. The foot menu may not exist, and
// the toolbar is updated either way.
void QvMeetingRootViewCtl::setWaitRoomBadges(int64_t count) {
  if (QvIMFootMenu* menu = qvimFootMenu()) {
    menu->setWaitNoReadNum(count);
    menu->reloadAttendeeForWaitEnter();
  }
  screenShareMenuSetNoReadwaitNumber(count);
}

void QvMeetingRootViewCtl::onRtcUserRemoved(const std::shared_ptr<QvMUserModel>& user, int64_t index) {
  if (!user) return;
  usersLog(kLogUserRemovedBegin);
  meetingFocusView()->onRtcUserRemoved(user, index);
  if (roomFocusUserId() == user->userId()) {
    usersLog(kLogRemovedIsFocus);
    // Cleared before the big view is refilled, so the room no longer names a person who has gone.
    setRoomFocusUserId(std::string());
    // A remote share shown in the big view keeps it; otherwise the local user takes it back.
    QvMeetingManager& manager = meetingManager();
    const auto users = manager.users();
    // The local user is excluded because sharing one's own screen also sets substreamAvailable on
    // myself(), and that is not a remote share. With an empty list the result is false, and the
    // local user is put in.
    const bool shareInBigView =
        !users.empty() && users.front() != manager.myself() && users.front()->substreamAvailable();
    if (!shareInBigView) setFocusViewWithRightModel(manager.myself(), false);
  }
  attendeeCountChangeAction();
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshWhenAttendeeCountChange();
  screenShareMenuRefreshWhenAttendeeCountChange();
  attendeeLiveRoomInChat(user);
  refreshAttendeeWindowTitle();
  // Dropped so that a later join under the same id does not merge this stale record in
  // onRtcUserAdded.
  QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary().erase(user->userId());
  usersLog(kLogUserRemovedEnd);
}

void QvMeetingRootViewCtl::onRtcUserVideoChanged(const std::shared_ptr<QvMUserModel>& user) {
  if (!user) return;
  usersLog(kLogVideoChangedBegin);
  // Who just switched a device on moves up the attendee list.
  if (user->videoAvailable()) {
    user->setDeviceOperationTime(headerView_ ? headerView_->returnTimeCount() : 0);
    meetingManager().sortUsersSet();
  }
  attendeeCountChangeAction();
  usersLog(kLogVideoChangedEnd);
}

void QvMeetingRootViewCtl::onRtcUserAudioChanged(const std::shared_ptr<QvMUserModel>& user) {
  if (!user) return;
  usersLog(kLogAudioChangedBegin);
  QvMeetingManager& manager = meetingManager();
  tileSetMicrophoneImage(user, user->audioAvailable() ? kMicOnImage : kMicOffImage);
  // A share is a user of its own, stored under the owner's id plus the suffix. Its tile is handed
  // its model again because the microphone change arrived for the owner, not for the share.
  if (const auto share = manager.userForId(user->userId() + QvMeetingManager::kSubStreamSuffix))
    tileSetModel(share);
  if (user->audioAvailable()) {
    user->setDeviceOperationTime(headerView_ ? headerView_->returnTimeCount() : 0);
    manager.sortUsersSet();
  }
  attendeeCountChangeAction();
  // Only the current speaker's muting clears the label; when someone else mutes, the name shown is
  // still right.
  if (!user->audioAvailable() && crtSpeaker() == user) {
    if (headerView_) headerView_->voiceVolumeLabel()->setText(QString::fromUtf8(kSpeakingLabel));
    // Nobody speaks through a closed microphone: the green frame goes with the name.
    tileShowTalkingCover(user, false);
  }
  usersLog(kLogAudioChangedEnd);
}

// --- Screen shares ---

void QvMeetingRootViewCtl::onRtcUserSubstreamChanged(const std::shared_ptr<QvMUserModel>& subUser) {
  if (!subUser) return;
  usersLog(kLogSubstreamBegin);
  meetingFocusView()->onRtcUserSubstreamChanged(subUser);
  QvMeetingManager& manager = meetingManager();
  if (subUser->substreamAvailable()) {
    usersLog(kLogShareStarted);
    if (WdSDKCommonTool::getScreenShareNeedFull()) tryEnterFullScreen(true);
    std::string ownerId = subUser->userId();
    const std::string suffix = QvMeetingManager::kSubStreamSuffix;
    // The length is checked first because the subtraction is unsigned and would wrap for an id
    // shorter than the suffix. An id of "B1" plus the suffix becomes "B1", and an id without it is
    // used unchanged.
    if (ownerId.size() >= suffix.size() && ownerId.compare(ownerId.size() - suffix.size(), suffix.size(), suffix) == 0)
      ownerId.resize(ownerId.size() - suffix.size());
    if (const auto owner = manager.userForId(ownerId)) {
      WdSDKCommonTool::showSuccessToastOnly(kWatchingSharePrefix + usersQuoted(owner->name()) + kWatchingShareSuffix);
      // The room stores the owner's id, not the share's, so the comparison uses the owner while
      // the share's tile is the one refreshed.
      if (roomFocusUserId() == owner->userId()) reloadFocusStatu(subUser);
    }
  } else {
    usersLog(kLogShareEnded);
    WdSDKCommonTool::showSuccessToastOnly(usersQuoted(subUser->name()) + kShareEndedSuffix);
    // With the share over, the focus video may return to the big view; without a focus set this
    // changes nothing.
    bringFocusVideoIntoBigView();
  }
  attendeeCountChangeAction();
  usersLog(kLogSubstreamEnd);
}

void QvMeetingRootViewCtl::onRtcMyScreenShareStarted() {
  const auto me = meetingManager().myself();
  // Marks the local user like any other sharer, which is why onRtcUserRemoved has to leave
  // myself() out of its check for a remote share.
  me->setSubstreamAvailable(true);
  me->setIsScreenSharing(true);
  attendeeCountChangeAction();
}

void QvMeetingRootViewCtl::onRtcMyScreenShareStopped(int32_t reason) {
  // The same path as the toolbar's stop button, unless the toolbar is already going.
  if (!screenShareMenuIsDismissing()) qvimScreenShareCtlMenuDidPressExit();
  // The flags are cleared whichever way the share ended, even when the toolbar is already closing
  // and the exit path above was skipped.
  const auto me = meetingManager().myself();
  me->setSubstreamAvailable(false);
  me->setIsScreenSharing(false);
  attendeeCountChangeAction();
  // Only a share that ended because its window closed gets this tip; other reasons pass without
  // one.
  if (reason == kShareStoppedWindowClosed) WdSDKCommonTool::showSuccessToastOnly(kOwnShareWindowClosedTip);
  bringFocusVideoIntoBigView();
}

void QvMeetingRootViewCtl::onRtcMyScreenSharePaused() {
  WdSDKCommonTool::showSuccessToastOnly(kOwnSharePausedTip);
  screenShareMenuRefreshWhenStatuChange();
}

void QvMeetingRootViewCtl::onRtcMyScreenShareResumed() {
  WdSDKCommonTool::showSuccessToastOnly(kOwnShareResumedTip);
  screenShareMenuRefreshWhenStatuChange();
}

// The pause and resume events carry no user, so the first user in list order with a running
// substream is taken, and the search stops there. If nobody shares, nothing happens.
void QvMeetingRootViewCtl::markFirstSharePaused(bool paused) {
  for (const auto& user : meetingManager().users()) {
    if (!user || !user->substreamAvailable()) continue;
    usersLog(QString::fromUtf8(paused ? kLogOtherSharePaused : kLogOtherShareResumed)
                 .arg(QString::fromStdString(user->name())));
    tileSetSharePause(user, paused);
    return;
  }
}

void QvMeetingRootViewCtl::onRtcOtherScreenSharePaused() { markFirstSharePaused(true); }
void QvMeetingRootViewCtl::onRtcOtherScreenShareResumed() { markFirstSharePaused(false); }

// --- Volumes ---

void QvMeetingRootViewCtl::onRtcUserVolume(const std::shared_ptr<QvMUserModel>& user) {
  // A report for a muted user is dropped, or a late one would bring back the name and cover that
  // onRtcUserAudioChanged has just removed.
  if (!user || !user->audioAvailable()) return;
  if (headerView_) headerView_->voiceVolumeLabel()->setText(speakingLabelText(user->name()));
  // Off before on, and the order matters: when the same person keeps speaking, both calls reach
  // one tile, and the reverse order would leave its cover hidden. On the first report there may be
  // no previous speaker, which the helper accepts.
  tileShowTalkingCover(crtSpeaker(), false);
  tileShowTalkingCover(user, true);
  setCrtSpeaker(user);
}

void QvMeetingRootViewCtl::onRtcUserInputVolume(const std::vector<std::shared_ptr<QvMUserModel>>& users) {
  // The tiles are refreshed one by one, then the attendee list gets the whole batch in a single
  // call.
  for (const auto& user : users) tileReloadMicroInput(user);
  refreshAttendeeWhenMicInputChange(users);
}

void QvMeetingRootViewCtl::onRtcLocalMicVolume(int64_t volume) {
  if (!meetingManager().myself()->audioAvailable()) return;
  const int64_t index = micVolumeIndex(volume);
  // Reports come about once a second; the log hears one in ten seconds.
  if (!omitMyVolumeLog_) {
    // Set before the timer is queued, so reports within the spacing neither log nor start another
    // timer.
    omitMyVolumeLog_ = true;
    platform::dispatch::mainQueue()->after(
        std::chrono::duration_cast<platform::dispatch::Duration>(
            std::chrono::duration<double>(kMicVolumeLogSpacingSeconds)),
        [weak = weakSelf()] {
          // The weak reference keeps the pending timer from holding the controller alive; if the
          // controller is gone, the timer does nothing.
          if (auto self = weak.lock()) self->omitMyVolumeLog_ = false;
        });
    usersLog(QString::fromUtf8(kLogLocalMicVolume).arg(index));
  }
  // Outside the log check, so the meters follow each report while the microphone is on, not just
  // the logged ones.
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshMicVolumeWithVolumeIndex(index);
  screenShareMenuRefreshMicVolume(index);
}

void QvMeetingRootViewCtl::onRtcTestMicVolume(uint32_t volume) {
  // Test volumes matter only to the settings page, so they are dropped while it is closed.
  if (settingsVcIsOpen()) settingsVcOnRtcTestMicVolume(volume);
}

void QvMeetingRootViewCtl::onRtcTestSpeakerVolume(uint32_t volume) {
  if (settingsVcIsOpen()) settingsVcOnRtcTestSpeakerVolume(volume);
}
