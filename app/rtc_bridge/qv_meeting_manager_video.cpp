// Remote video, the local preview and the paging of the video layouts.
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "nq_device_manager.h"
#include "nq_rtc_cloud.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"

// Names of their own: the batch builds put neighbours' helpers beside these.
namespace {

constexpr const char* kVideoTag = "[mac-rtc][mac-mervo] ";
constexpr const char* kGalleryPagingTag = "[mac-rtc][mac-gallery] ";

void videoRawLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void videoLog(const std::string& text) { videoRawLog(kVideoTag + text); }

std::string videoFlag(bool value) { return value ? "1" : "0"; }

// Looks for the suffix anywhere in the id, matching videoSdkUserId, which removes it wherever it
// occurs.
bool isShareEntryId(const std::string& userId) {
  return userId.find(QvMeetingManager::kSubStreamSuffix) != std::string::npos;
}

// The SDK knows a share by its stream type, never by the entry's suffix.
std::string videoSdkUserId(const std::string& userId) {
  const std::string suffix = QvMeetingManager::kSubStreamSuffix;
  std::string id = userId;
  // The search goes on from the place just erased, as the text behind it has moved up. "owner+sub"
  // becomes "owner", the id the SDK knows.
  for (size_t at = id.find(suffix); at != std::string::npos; at = id.find(suffix, at)) id.erase(at, suffix.size());
  return id;
}

// The local camera has no remote stream type, so it and unknown values give nullopt. Callers deal
// with the local camera before they ask.
std::optional<mervo::MERVOVideoStreamType> videoSdkStreamType(uint64_t streamType) {
  switch (streamType) {
    case QvMUserModel::kStreamRemoteBig:
      return mervo::MERVOVideoStreamType_BIG;
    case QvMUserModel::kStreamRemoteSmall:
      return mervo::MERVOVideoStreamType_SMALL;
    case QvMUserModel::kStreamScreenShare:
      return mervo::MERVOVideoStreamType_SUB;
    default:
      return std::nullopt;
  }
}

// A missing view is logged as 0.00,0.00, so callers may pass null.
std::string videoViewSize(const QWidget* view) {
  char text[64];
  const double width = view ? view->width() : 0;
  const double height = view ? view->height() : 0;
  std::snprintf(text, sizeof text, "%.2f,%.2f", width, height);
  return text;
}

// Page arithmetic on wide numbers: a page far beyond the list must not overflow.
using PageIndex = __int128;
// The product of two int64_t values fits in 128 bits, so page numbers are worked out wide and
// clamped only here. A start beyond the range becomes the largest int64_t, which lies past the end
// of any list, so the range loops do nothing.
int64_t narrowPageIndex(PageIndex value) {
  constexpr PageIndex kMin = std::numeric_limits<int64_t>::min();
  constexpr PageIndex kMax = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::clamp(value, kMin, kMax));
}

}  // namespace

void QvMeetingManager::startVideoForUser(const std::shared_ptr<QvMUserModel>& user) {
  startVideoForUserRecheck(user, false);
}

// Returns the model it worked on, which does not mean that a stream was started: a refused start
// returns it too. With recheck the passed model is replaced by the one now listed under the same
// id, and null comes back if that user has left. A start needs an available stream, no stream
// already showing and a visible tile.
std::shared_ptr<QvMUserModel> QvMeetingManager::startVideoForUserRecheck(const std::shared_ptr<QvMUserModel>& user,
                                                                         bool recheck) {
  if (ignoreCmds() || !user) return user;
  std::shared_ptr<QvMUserModel> model = user;
  if (recheck) {
    model = userForId(user->userId());
    if (!model) {
      videoLog("startRemoteView:" + user->userId() + "-取消（用户已经不存在）");
      return nullptr;
    }
  }
  // Also without a recheck: a share entry being removed has no stream any more.
  if (model->streamType() == QvMUserModel::kStreamScreenShare && !model->substreamAvailable()) {
    videoLog("startRemoteView:" + model->userId() + ", sub available:" + videoFlag(model->substreamAvailable()) +
             "-取消（共享流不可用）");
    return model;
  }
  if (model->streamType() != QvMUserModel::kStreamScreenShare && !model->videoAvailable()) {
    videoLog("startRemoteView:" + model->userId() + ", video available:" + videoFlag(model->videoAvailable()) +
             "-取消（视频流不可用）");
    return model;
  }
  if (model->isShowing()) {
    videoLog("startRemoteView:" + model->userId() + "-取消（已经在拉流）");
    return model;
  }
  if (!model->isVisible()) {
    videoLog("startRemoteView:" + model->userId() + "-取消（视频窗口在不可见区域）");
    return model;
  }
  QWidget* view = model->videoView();
  if (model->streamType() == QvMUserModel::kStreamLocalCamera) {
    videoLog("startLocalPreview:" + model->userId() + " viewSize:" + videoViewSize(view) + " - 准备开始");
    // The callback holds a plain this, so it must test this token before it touches any member.
    // The token expires with the manager.
    std::weak_ptr<int> alive = videoAlive_;
    // Numbers this start so that a stop during the camera wait can cancel it. If this start is 5,
    // the stop raises the counter to 6, and the callback finds 5 != 6 and gives up.
    const uint64_t request = ++localPreviewRequest_;
    reCheckCamera([this, alive, model, request] {
      if (alive.expired()) return;
      if (request != localPreviewRequest_) {
        videoLog("startLocalPreview:" + model->userId() + " - 取消（预览已停止）");
        return;
      }
      // A leftover mute is lifted before the preview starts, and the flag is cleared even when
      // there is no cloud object.
      if (isMyVideoMute_) {
        if (rtcCloud_) rtcCloud_->muteLocalVideo(false);
        isMyVideoMute_ = false;
      }
      // Asks the model for its view again, because the tile may have changed while the camera was
      // being set.
      if (rtcCloud_) rtcCloud_->startLocalPreview(model->videoView());
      videoRawLog("[mac-rtc][mac-mervo]startLocalPreview:" + model->userId() + " - 完成");
    });
  } else {
    const auto type = videoSdkStreamType(model->streamType());
    // Leaves before the showing flag is set, so a type the SDK does not know is never recorded as
    // streaming.
    if (!type) return model;
    const std::string id = videoSdkUserId(model->userId());
    videoLog("startRemoteView:" + id + " - viewSize:" + videoViewSize(view) +
             " - type(0big,1small,2sub):" + std::to_string(*type));
    if (rtcCloud_) {
      rtcCloud_->startRemoteView(id.c_str(), *type, view);
      rtcCloud_->setRemoteRenderParams(id.c_str(), *type, kRemoteRenderParams);
    }
    // The first frame hides it again.
    if (QvMeetingFocusCell* cell = model->focusCell()) cell->showLoadingView(true);
  }
  // At once, also while the preview waits for the camera: a second start is refused.
  model->setIsShowing(true);
  return model;
}

void QvMeetingManager::reCheckCamera(std::function<void()> completion) {
  videoRawLog("[mac-rtc] 开摄像头之前，重复设置一次当前摄像头");
  // An ordinary switch, off the main thread: it logs like one and clears the
  // camera's failure mark when the camera works again.
  setCamera(crtCamera()->pid(), [completion = std::move(completion)](bool) {
    // The switch result is ignored, so the preview is tried even if the camera could not be set.
    // Queuing on the main thread matters because the completion changes manager and user state.
    platform::dispatch::mainQueue()->async(completion);
  });
}

// Works only on users marked as showing. As startVideoForUserRecheck sets that mark before the
// camera is ready, a preview still waiting can be stopped here as well. While commands are ignored
// nothing changes, not even the flags.
void QvMeetingManager::stopVideoForUser(const std::shared_ptr<QvMUserModel>& user) {
  if (ignoreCmds() || !user) return;
  if (!user->isShowing()) {
    videoLog("stopRemoteView - userid:" + user->userId() + " - 发现原本没有开始拉流");
    return;
  }
  if (user->streamType() == QvMUserModel::kStreamLocalCamera) {
    videoLog("stopLocalPreview - userid:" + user->userId() + " - type(0big,1small,2sub):1");
    // Makes the request number held by a waiting camera callback out of date, so the preview does
    // not start after this stop.
    ++localPreviewRequest_;
    stopLocalPreview();
    if (QWidget* view = user->videoView()) view->setHidden(false);
  } else if (const auto type = videoSdkStreamType(user->streamType())) {
    const std::string id = videoSdkUserId(user->userId());
    videoLog("stopRemoteView - userid:" + id + " - type(0big,1small,2sub):" + std::to_string(*type));
    if (rtcCloud_) rtcCloud_->stopRemoteView(id.c_str(), *type);
  }
  // Cleared for every stream type, also one without an SDK counterpart; otherwise a later start
  // would be refused as already showing.
  user->setIsShowing(false);
  user->setIsVideoMute(false);
}

// Applies to remote cameras only: the local user, share entries and other stream types are left
// alone.
void QvMeetingManager::trySwitchBigRemoteStream(bool big, const std::shared_ptr<QvMUserModel>& user) {
  if (ignoreCmds() || !user || isMyself(user.get()) || isShareEntryId(user->userId())) return;
  const uint64_t type = user->streamType();
  if (type != QvMUserModel::kStreamRemoteBig && type != QvMUserModel::kStreamRemoteSmall) return;
  const uint64_t wanted = big ? QvMUserModel::kStreamRemoteBig : QvMUserModel::kStreamRemoteSmall;
  if (type == wanted) return;
  // Stored even when nothing is streaming, so the next start uses this size and a later stop names
  // the same type to the SDK.
  user->setStreamType(wanted);
  const mervo::MERVOVideoStreamType sdkType = big ? mervo::MERVOVideoStreamType_BIG : mervo::MERVOVideoStreamType_SMALL;
  videoLog("setRemoteVideoStreamType - userid:" + user->userId() +
           " - type(0big,1small,2sub):" + std::to_string(sdkType));
  // The id needs no stripping, since share entries were turned away at the top.
  if (rtcCloud_) rtcCloud_->setRemoteVideoStreamType(user->userId().c_str(), sdkType);
}

// Returns a list of its own in list order, so callers can clear the visible flag while they walk
// through it.
QvMeetingManager::UserList QvMeetingManager::visibleUsers() const {
  UserList visible;
  for (const auto& user : users()) {
    if (user->isVisible()) visible.push_back(user);
  }
  return visible;
}

// Takes the ids now on screen and stops the other users marked visible. Four kinds are spared: the
// listed ids, the local user, users with a substream available and the first entry of the list.
void QvMeetingManager::tryStopVideoGoneInvisible(const std::vector<std::string>& visibleUserIds) {
  videoLog("开始维护可见区域用户");
  const UserList all = users();
  // front() is undefined on an empty list, hence the null.
  const auto first = all.empty() ? nullptr : all.front();
  for (const auto& user : visibleUsers()) {
    videoLog("当前可见区域用户 - " + user->userId() + ", " + user->name());
    const bool listed = std::find(visibleUserIds.begin(), visibleUserIds.end(), user->userId()) != visibleUserIds.end();
    if (listed || isMyself(user.get()) || user->substreamAvailable() || user == first) continue;
    videoLog("进入不可见区域用户 - " + user->userId() + ", " + user->name());
    stopVideoForUser(user);
    user->setIsVisible(false);
  }
}

// The counterpart of tryStopVideoGoneInvisible for a layout switch: no id list is given, so only
// the local user, users with a substream and the first entry keep their video.
void QvMeetingManager::stopVideoInvisibleWhenSwitch() {
  videoLog("切换模式 停止拉流");
  const UserList all = users();
  const auto first = all.empty() ? nullptr : all.front();
  for (const auto& user : visibleUsers()) {
    if (isMyself(user.get()) || user->substreamAvailable() || user == first) continue;
    videoLog("切换模式 停止拉流 - " + user->userId() + ", " + user->userName());
    stopVideoForUser(user);
    user->setIsVisible(false);
  }
}

// Entry 0 belongs to no page here: page p covers p * size + 1 to p * size + size. With 10 entries
// and size 4 the pages are 1-4, 5-8 and, when reached going forward, 6-9.
void QvMeetingManager::tryRefreshForPage(int64_t page, int64_t oldPage, int64_t pageSize) {
  const UserList all = users();
  // A list of one holds only entry 0 and has nothing to page. An empty list gets through, but last
  // is then -1 and both ranges come out empty.
  if (page < 0 || oldPage < 0 || pageSize < 1 || all.size() == 1) return;
  const PageIndex last = static_cast<PageIndex>(all.size()) - 1;
  const PageIndex size = pageSize;
  PageIndex start = page * size + 1;
  const PageIndex end = std::min<PageIndex>(page * size + size, last);
  PageIndex stopFirst = oldPage * size + 1;
  PageIndex stopLast = 0;
  // Going from page 1 to 2 with 10 entries and size 4, end is 9, start 6 and stopLast 5. Only
  // entry 5 stops, while 6 to 8 are on both pages and keep streaming. Going back, 9 stops and 5 to
  // 8 are started.
  if (page > oldPage) {
    // The last page is always full: it ends at the last entry.
    start = end - size + 1;
    stopLast = start - 1;
  } else {
    stopLast = std::min<PageIndex>(oldPage * size + size, last);
  }
  videoLog("老页面停止拉流 " + std::to_string(narrowPageIndex(stopFirst)) + " - " +
           std::to_string(narrowPageIndex(stopLast)));
  // The stop must come before the start: when page equals oldPage both ranges are the same, and
  // the reverse order would leave the page dark.
  stopPageRange(narrowPageIndex(std::max<PageIndex>(stopFirst, 1)), narrowPageIndex(std::min(stopLast, last)));
  videoLog("新页面开始拉流 " + std::to_string(narrowPageIndex(start)) + " - " + std::to_string(narrowPageIndex(end)));
  // The lower bound is needed when a page is larger than the list: with 3 entries, size 4 and a
  // move from page 0 to 1, start is 2 - 4 + 1 = -1 and is raised to 1.
  startPageRange(narrowPageIndex(std::max<PageIndex>(start, 1)), narrowPageIndex(end));
}

// Here entry 0 is part of page 0, and the last page may be short: with 10 entries and size 4 the
// pages are 0-3, 4-7 and 8-9. Moving from page 1 to 2 stops 4-7 and starts 8-9. A list shorter
// than one page is left as it is.
void QvMeetingManager::galleryRefreshForPage(int64_t page, int64_t oldPage, int64_t pageSize) {
  const UserList all = users();
  // A size below 1 pages nothing.
  if (page < 0 || oldPage < 0 || pageSize < 1 || static_cast<PageIndex>(all.size()) < pageSize) return;
  const PageIndex last = static_cast<PageIndex>(all.size()) - 1;
  const PageIndex size = pageSize;
  const PageIndex start = page * size;
  const PageIndex end = std::min<PageIndex>(start + size - 1, last);
  const PageIndex stopFirst = oldPage * size;
  const PageIndex stopLast = page > oldPage ? start - 1 : std::min<PageIndex>(oldPage * size + size - 1, last);
  videoRawLog(std::string(kGalleryPagingTag) + "老页面停止拉流 " + std::to_string(narrowPageIndex(stopFirst)) + " - " +
              std::to_string(narrowPageIndex(stopLast)));
  stopPageRange(narrowPageIndex(stopFirst), narrowPageIndex(std::min(stopLast, last)));
  videoRawLog(std::string(kGalleryPagingTag) + "新页面开始拉流 " + std::to_string(narrowPageIndex(start)) + " - " +
              std::to_string(narrowPageIndex(end)));
  startPageRange(narrowPageIndex(start), narrowPageIndex(end));
}

// Both ends are included, and a last below first does nothing. The local user, share entries and
// users who are sharing keep their state even when their page goes.
void QvMeetingManager::stopPageRange(int64_t first, int64_t last) {
  const UserList all = users();
  const int64_t count = static_cast<int64_t>(all.size());
  for (int64_t i = std::max<int64_t>(first, 0); i <= last && i < count; ++i) {
    const auto& user = all[static_cast<size_t>(i)];
    if (isMyself(user.get()) || user->isScreenSharing() || isShareEntryId(user->userId())) continue;
    // Also cleared for users without a running stream, so a later start request for them is
    // refused until their page returns.
    user->setIsVisible(false);
    if (user->isShowing()) stopVideoForUser(user);
  }
}

// Unlike stopPageRange this does not skip users who are sharing, so their camera can start when
// their page comes up. The visible flag has to be set before the start, which refuses users who
// are not visible.
void QvMeetingManager::startPageRange(int64_t first, int64_t last) {
  const UserList all = users();
  const int64_t count = static_cast<int64_t>(all.size());
  for (int64_t i = std::max<int64_t>(first, 0); i <= last && i < count; ++i) {
    const auto& user = all[static_cast<size_t>(i)];
    if (isMyself(user.get()) || isShareEntryId(user->userId())) continue;
    // Makes the tile when there is none yet.
    user->setIsVisible(true);
    // A user without video still becomes visible but gets no stream, and one already streaming is
    // left running.
    if (!user->isShowing() && user->videoAvailable()) {
      startVideoForUser(user);
      if (QvMeetingFocusCell* cell = user->focusCell()) cell->hideUserView(true);
    }
  }
}
