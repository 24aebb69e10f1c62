// Screen sharing of the meeting manager: the permission check at entry, the
// picker's sources, starting, pausing and stopping the local share, and the
// share-state events.
#include "app/core/qvim_process_helper.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "nq_rtc_cloud.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/window_server.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace qv_meeting_manager_screen {

void shareLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// A null name becomes an empty string, since building a std::string from a null pointer is
// undefined. The copy also lets the name outlive the SDK record it came from.
std::string utf8(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The system's screenshot tools and this client's own windows stay out of
// the picker. The list is written as the products name themselves, so both
// sides are lower-cased before they are compared. The window system names
// this program's windows after the program, which need not be the product's
// name, so that name is left out too.
bool isExcludedShareSource(const std::string& name) {
  const QString lowered = QString::fromUtf8(name).toLower();
  const QString program = QCoreApplication::applicationName().toLower();
  // Whole names are compared, so a title that merely contains an excluded name stays in. The
  // isEmpty test matters: with no application name set, an untitled source would equal it and
  // vanish from the picker.
  if (!program.isEmpty() && lowered == program) return true;
  for (const char* excluded : QvMeetingManager::kShareExcludedNames) {
    if (lowered == QString::fromUtf8(excluded).toLower()) return true;
  }
  return false;
}

// The size is worked out in 64 bits: 40000 x 40000 pixels need 6,400,000,000 bytes, more than 32
// bits hold. The sign tests are needed besides the length test, because two negative sides
// multiply to a positive size. A refused buffer gives a null image.
QImage imageOf(const mervo::MERVOImageBuffer& image) {
  // A buffer shorter than its size says is not read.
  const int64_t needed = int64_t{image.width} * image.height * 4;
  if (image.buffer == nullptr || image.width <= 0 || image.height <= 0 || image.length < needed) return {};
  return WdSDKCommonTool::createCGImageFromBuffer(image.buffer, image.width, image.height);
}

std::shared_ptr<QvMScreenShareModel> modelOf(const mervo::MERVOScreenCaptureSourceInfo& info) {
  auto model = std::make_shared<QvMScreenShareModel>();
  // The handle is kept as an integer, by the same cast startScreenShare uses when it looks the
  // source up again in a fresh list.
  model->setSourceId(reinterpret_cast<uintptr_t>(info.sourceId));
  model->setSourceName(utf8(info.sourceName));
  model->setType(info.type);
  return model;
}

}  // namespace qv_meeting_manager_screen

using qv_meeting_manager_screen::shareLog;

mervo::MERVOVideoEncParamExt QvMeetingManager::screenShareEncParam() {
  mervo::MERVOVideoEncParamExt params;
  params.resolution = kShareResolution;
  params.resMode = 0;
  params.fps = kShareFps;
  params.maxBitrate = kShareBitrate;
  params.minBitrate = kShareMinBitrate;
  params.reservedFlag = false;
  params.keepPixelFormat = false;
  params.mainType = kShareCodecMainType;
  params.subType = kShareCodecSubType;
  params.gopSize = kShareGopSize;
  params.fmtp = nullptr;
  return params;
}

// Stores the answer before acting on it. A refusal, which includes having no check function set,
// leads to tryRevokeScreenCapturePermit; a grant goes on to ask for a display image.
void QvMeetingManager::checkScreenSharePermit() {
  const bool permitted = screenRecordPermissionCheck_ && screenRecordPermissionCheck_();
  canScreenShare_ = permitted;
  if (!permitted) {
    QvIMProcessHelper::tryRevokeScreenCapturePermit();
    return;
  }
  requestScreenRecordingPermit();
}

// Judges permission by what the window list reveals: each window on screen must show a title or a
// sharing state other than none. Two windows of which one shows neither give total 2 and readable
// 1, so the answer is no; an empty list gives 0 and 0, so it is yes.
bool QvMeetingManager::ScreeningRecordPermissionCheck() {
  namespace screen = platform::screen;
  const nlohmann::json windows = screen::CGWindowListCopyWindowInfo(screen::kCGWindowListOptionOnScreenOnly,
                                                                    screen::kCGNullWindowID);
  long total = 0;
  long readable = 0;
  if (windows.is_array()) {
    for (const nlohmann::json& window : windows) {
      ++total;
      const auto name = window.find(screen::kCGWindowName);
      const bool named = name != window.end() && name->is_string();
      const auto sharing = window.find(screen::kCGWindowSharingState);
      const bool shared =
          sharing != window.end() && sharing->is_number() && sharing->get<int>() != screen::kCGWindowSharingNone;
      if (named || shared) {
        ++readable;
        continue;
      }
      // Presence and type are tested before a field is read, because get throws on a mismatch. A
      // missing owner prints as 0 and (null).
      const auto pid = window.find(screen::kCGWindowOwnerPID);
      const auto owner = window.find(screen::kCGWindowOwnerName);
      const unsigned long ownerPid = pid != window.end() && pid->is_number() ? pid->get<unsigned long>() : 0;
      const std::string ownerName = owner != window.end() && owner->is_string() ? owner->get<std::string>() : "(null)";
      std::printf("windowInfo get Fail pid:%lu appName:%s\n", ownerPid, ownerName.c_str());
      std::fflush(stdout);
    }
  }
  // The first number is the windows listed, the second those found readable, so "2+1" goes with a
  // refusal.
  shareLog("[mac-rtc][mac-mervo] 检测当前可共享(桌面+窗口)数量：" + std::to_string(total) + "+" +
           std::to_string(readable));
  // A window list that cannot be had proves nothing readable.
  return windows.is_array() && readable == total;
}

void QvMeetingManager::requestScreenRecordingPermit() {
  namespace screen = platform::screen;
  for (const screen::NSScreen& display : screen::NSScreen::screens()) {
    const nlohmann::json& description = display.deviceDescription();
    const auto number = description.find(screen::kNSScreenNumber);
    // A screen without an integer number is passed over and the next one tried; the return below
    // ends the loop after the first display asked.
    if (number == description.end() || !number->is_number_integer()) continue;
    // Only the asking counts; the image goes at once.
    screen::CGDisplayCreateImage(number->get<screen::CGDirectDisplayID>()).reset();
    return;
  }
}

// Reads the SDK's list and builds the images on a global queue, then hands the result to
// completion on the main queue. An empty or missing list is delivered too, as an empty result, so
// a caller can rely on being answered.
void QvMeetingManager::screenShareSources(std::function<void(const ScreenShareSources&)> completion) {
  platform::dispatch::globalQueue()->async([this, completion = std::move(completion)] {
    const auto deliver = [&completion](ScreenShareSources sources) {
      // The main-queue task takes its own copy of completion, because the worker task that owns
      // the one deliver refers to may have ended by then.
      platform::dispatch::mainQueue()->async(
          [completion, sources = std::move(sources)] {
            if (completion) completion(sources);
          });
    };
    const mervo::SIZE thumbSize{kShareThumbWidth, kShareThumbHeight};
    const mervo::SIZE iconSize{kShareIconSide, kShareIconSide};
    shareLog("[mac-rtc][mac-mervo] getScreenCaptureSources - 即将调用");
    mervo::NqRTCScreenCaptureSourceList* list =
        rtcCloud_ ? rtcCloud_->getScreenCaptureSources(thumbSize, iconSize) : nullptr;
    shareLog("[mac-rtc][mac-mervo] getScreenCaptureSources - 调用完成");
    const uint32_t count = list ? list->getCount() : 0;
    if (count == 0) {
      if (list) list->release();
      deliver({});
      return;
    }
    ScreenShareSources sources;
    for (uint32_t index = 0; index < count; ++index) {
      shareLog("[mac-rtc][mac-mervo] getSourceInfo - 即将调用");
      const mervo::MERVOScreenCaptureSourceInfo info = list->getSourceInfo(index);
      shareLog("[mac-rtc][mac-mervo] getSourceInfo - 调用完成");
      auto model = qv_meeting_manager_screen::modelOf(info);
      model->setThumbImg(qv_meeting_manager_screen::imageOf(info.thumbBGRA));
      model->setIconImg(qv_meeting_manager_screen::imageOf(info.iconBGRA));
      // Skipped sources still use up an index, so the number logged below is the position in the
      // SDK's list, not in the picker.
      if (qv_meeting_manager_screen::isExcludedShareSource(model->sourceName())) continue;
      shareLog("[mac-rtc][mac-mervo] " + std::to_string(index) + "、source name:" + model->sourceName() +
               " 符合共享窗口条件");
      sources.push_back(std::move(model));
    }
    // No SDK record is read past this point; the models hold the id as a plain number and got the
    // name as a separate string.
    list->release();
    shareLog("[mac-rtc][mac-mervo] 获取 screenShareSources 完成 - 即将转入主线程");
    deliver(std::move(sources));
  });
}

// Makes the same query as the picker, but on the caller's thread and with a direct return. Nothing
// is filtered and no image is built, so the result can hold sources the picker leaves out.
QvMeetingManager::ScreenShareSources QvMeetingManager::screenShareSourceForCheck() {
  shareLog("[mac-rtc][mac-mervo] 检验窗口是否符合共享条件 开始 >>>");
  const mervo::SIZE thumbSize{kShareThumbWidth, kShareThumbHeight};
  const mervo::SIZE iconSize{kShareIconSide, kShareIconSide};
  mervo::NqRTCScreenCaptureSourceList* list =
      rtcCloud_ ? rtcCloud_->getScreenCaptureSources(thumbSize, iconSize) : nullptr;
  const uint32_t count = list ? list->getCount() : 0;
  if (count == 0) {
    if (list) list->release();
    return {};
  }
  ScreenShareSources sources;
  for (uint32_t index = 0; index < count; ++index)
    sources.push_back(qv_meeting_manager_screen::modelOf(list->getSourceInfo(index)));
  shareLog("[mac-rtc][mac-mervo] 检验窗口是否符合共享条件 结束 <<<");
  list->release();
  return sources;
}

// Looks the chosen source up by id in a fresh list, selects it, and starts the capture if none is
// marked as running. No list or an empty one ends the call with screenSharing_ unchanged, so a
// later call can still start a capture.
void QvMeetingManager::startScreenShare(const QvMScreenShareModel& source) {
  shareLog("[mac-rtc][mac-mervo] 共享开始 - 3、startScreenShare 调用");
  shareLog("[mac-rtc][mac-mervo] getScreenCaptureSources 调用开始");
  // No images: only the ids are compared.
  mervo::NqRTCScreenCaptureSourceList* list =
      rtcCloud_ ? rtcCloud_->getScreenCaptureSources(mervo::SIZE{}, mervo::SIZE{}) : nullptr;
  shareLog("[mac-rtc][mac-mervo] getScreenCaptureSources 调用完成");
  // A list that is not null also proves rtcCloud_ is set, so the calls below use it without a
  // test.
  if (!list) return;

  // A source that has gone since it was chosen is handed on as unknown.
  mervo::MERVOScreenCaptureSourceInfo target;
  target.type = mervo::MERVOScreenCaptureSourceType_UNKNOWN;
  const uint32_t count = list->getCount();
  for (uint32_t index = 0; index < count; ++index) {
    const mervo::MERVOScreenCaptureSourceInfo info = list->getSourceInfo(index);
    if (reinterpret_cast<uintptr_t>(info.sourceId) == source.sourceId()) {
      target = info;
      break;
    }
  }
  if (count > 0) {
    const mervo::RECT wholeSource{};
    mervo::MERVOScreenCaptureProperty property;
    property.enableCaptureMouse = true;
    property.enableHighLight = true;
    property.enableHighPerformance = false;
    property.highLightColor = 0;
    property.highLightWidth = 0;
    property.enableCaptureChildWindow = false;
    property.enablesendborder = false;
    shareLog("[mac-rtc][mac-mervo] selectScreenCaptureTarget 调用开始");
    rtcCloud_->selectScreenCaptureTarget(target, wholeSource, property);
    shareLog("[mac-rtc][mac-mervo] selectScreenCaptureTarget 调用完成");
    // During a share only the target changes: the running capture follows it.
    if (!screenSharing_) {
      // The flag goes up with the request, not with the SDK's started event, so a second call
      // before that event changes the target and does not start twice.
      screenSharing_ = true;
      const mervo::MERVOVideoEncParamExt params = screenShareEncParam();
      shareLog("[mac-rtc][mac-mervo] startScreenCapture 调用开始");
      rtcCloud_->startScreenCapture(nullptr, mervo::MERVOVideoStreamType_SUB, &params);
      shareLog("[mac-rtc][mac-mervo] startScreenCapture 调用完成");
    }
  }
  // Released after the selection: target is a copy of a list record, and pointers in it, such as
  // sourceName, can lead into the list.
  list->release();
  shareLog("[mac-rtc][mac-mervo] release 调用完成");
}

// The SDK is called if a share is marked as running; the flag is cleared in either case. A
// repeated stop therefore asks nothing of the SDK, and the next start begins a new capture.
void QvMeetingManager::stopScreenShare() {
  if (screenSharing_ && rtcCloud_) {
    shareLog("[mac-rtc][mac-mervo] stopScreenCapture 调用开始");
    rtcCloud_->stopScreenCapture();
    shareLog("[mac-rtc][mac-mervo] stopScreenCapture 调用完成");
  }
  screenSharing_ = false;
}

void QvMeetingManager::pauseScreenShare() {
  if (rtcCloud_) rtcCloud_->pauseScreenCapture();
}

void QvMeetingManager::resumeScreenShare() {
  if (rtcCloud_) rtcCloud_->resumeScreenCapture();
}

// Moves the change to the main queue, with state and delegate call in one task. The state is set
// first, so a delegate that reads it sees the new value. The delegate is looked up when the task
// runs; with none set, the state still changes.
void QvMeetingManager::setMyScreenShareState(uint64_t state, MeetingStateCall call) {
  platform::dispatch::mainQueue()->async([this, state, call = std::move(call)] {
    myScreenShareState_ = state;
    if (auto delegate = meetingStateDelegate()) call(*delegate);
  });
}

void QvMeetingManager::setOtherScreenShareState(int64_t state, MeetingStateCall call) {
  platform::dispatch::mainQueue()->async([this, state, call = std::move(call)] {
    otherScreenShareState_ = state;
    if (auto delegate = meetingStateDelegate()) call(*delegate);
  });
}

// The share events use 1 for a running share, 2 for a paused one and 0 for a stopped one.
void QvMeetingManager::onMyScreenShareStarted() {
  shareLog("[mac-rtc][mac-mervo] 自己共享开始");
  setMyScreenShareState(1, [](auto& d) { d.onRtcMyScreenShareStarted(); });
}

void QvMeetingManager::onMyScreenSharePaused() {
  shareLog("[mac-rtc][mac-mervo] 自己共享暂停");
  setMyScreenShareState(2, [](auto& d) { d.onRtcMyScreenSharePaused(); });
}

void QvMeetingManager::onMyScreenShareResumed() {
  shareLog("[mac-rtc][mac-mervo] 自己共享恢复");
  setMyScreenShareState(1, [](auto& d) { d.onRtcMyScreenShareResumed(); });
}

// The reason is captured by value because the delegate call runs later, after this method has
// returned. It does not affect the state, which becomes 0 for any reason.
void QvMeetingManager::onMyScreenShareStopped(int32_t reason) {
  shareLog("[mac-rtc][mac-mervo] 自己共享停止: " + std::to_string(reason) + " (0：主动停止；1：窗口关闭)");
  setMyScreenShareState(0, [reason](auto& d) { d.onRtcMyScreenShareStopped(reason); });
}

void QvMeetingManager::onOtherScreenSharePaused() {
  shareLog("[mac-rtc][mac-mervo] 他人共享暂停");
  setOtherScreenShareState(2, [](auto& d) { d.onRtcOtherScreenSharePaused(); });
}

void QvMeetingManager::onOtherScreenShareResumed() {
  shareLog("[mac-rtc][mac-mervo] 他人共享恢复");
  setOtherScreenShareState(1, [](auto& d) { d.onRtcOtherScreenShareResumed(); });
}
