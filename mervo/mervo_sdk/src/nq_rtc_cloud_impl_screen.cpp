// Screen sharing: the capture, its preview and render callback, the screen
// publication with its mute, pause and resume, the share source list and
// the target, the screen encoder, the sub-audio mix and excluded windows.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/mervo_sdk/src/type_convert.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"
#include "mervo/modules/media_source/mac/mac_share_video_source.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/source_state_callback.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"

#include <utility>

namespace mervo {

using Self = NqRTCCloudImpl;

namespace {

constexpr const char* kFakeCodecRefused = "mervo_sdk: screen capture not support fake codec!!!";
// The name keys the preview callback on its consumer. The start adds the callback under it and the
// stop removes it by the same name, so both have to keep using this constant.
constexpr const char* kPreviewCallbackName = "preview";
constexpr int32_t kRecordScreenVideo = 1;
constexpr int32_t kNetworkOff = -1308;

// Subtypes 2 and 5 are turned away at both public entry points, startScreenCapture and
// setSubStreamEncoderParam, before their work is posted.
bool fakeCodec(int32_t subType) { return subType == 2 || subType == 5; }

// The defaults of a screen publication with what the conversion accepts of
// the record laid over them.
VideoEncodeParam screenEncodeParamsOf(const MERVOVideoEncParamExt& params) {
  VideoEncodeParam out;
  TypeConvert::convertVideoEncParam(params, out);
  return out;
}

// Gives null for an empty pointer as well as for a source of another type, so callers test the
// result once. The returned pointer is borrowed: it stays valid while something holds the source,
// which the callers here ensure by keeping m_videoSourceMutex locked.
MacShareVideoSource* asShareSource(const std::shared_ptr<VideoSource>& source) {
  return dynamic_cast<MacShareVideoSource*>(source.get());
}

}  // namespace

// ---- State.

std::shared_ptr<VideoSource> Self::screenSource() {
  // The caller gets its own shared reference, so a stop that clears m_screenSource afterwards does
  // not pull the source away from it.
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  return m_screenSource;
}

// The factory is consulted when startScreenCapture finds no preview sink yet. Setting it does not
// replace a sink that already exists.
void Self::setScreenPreviewSinkFactory(LocalRenderSinkFactory factory) {
  std::lock_guard<std::mutex> lock(m_screenPreviewMutex);
  m_screenPreviewSinkFactory = std::move(factory);
}

std::shared_ptr<VideoSink> Self::screenPreviewSink() {
  std::lock_guard<std::mutex> lock(m_screenPreviewMutex);
  return m_screenPreviewSink;
}

// Creates the source at most once per capture. Start, target selection and the excluded window
// calls all go through here, so whichever comes first makes the source and the others configure
// that same one. It locks m_videoSourceMutex itself, and std::mutex is not recursive, so callers
// have to call it before taking that lock.
void Self::createShareVideoSource() {
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (m_screenSource) {
    MERVO_LOG_INFO("share video source already exited");
    return;
  }
  auto source = std::make_shared<MacShareVideoSource>();
  if (const std::shared_ptr<NqRTCCoreCallback> hub = coreCallback()) source->SetSourceStatuCb(hub);
  m_screenSource = std::move(source);
}

// ---- Slots 56-62.

void Self::startScreenCapture(void* view, MERVOVideoStreamType streamType, const MERVOVideoEncParamExt* params) {
  dispatchIn("startScreenCapture");
  // Checked before the preview is touched, so a refused start neither moves nor starts the sink.
  if (params != nullptr && fakeCodec(params->subType)) {
    MERVO_LOG_ERROR("%s", kFakeCodecRefused);
    return;
  }
  if (view != nullptr) {
    // Made before the post below, once, whichever thread calls.
    std::lock_guard<std::mutex> lock(m_screenPreviewMutex);
    if (!m_screenPreviewSink) {
      m_screenPreviewSink =
          m_screenPreviewSinkFactory ? m_screenPreviewSinkFactory() : std::make_shared<MacRenderSink>();
    }
    // Applied on each start that brings a view, so a second start with another view redirects the
    // existing sink instead of making a new one. A null view leaves the sink as it was.
    m_screenPreviewSink->SetRenderWindow(view);
    m_screenPreviewSink->Start();
  }
  dispatchLogged("startScreenCapture", &Self::startScreenCaptureInLoop, streamType, params);
}

// Works in order: refuse when offline, make the source, register callbacks, start it, publish if
// in a room, then attach preview and render consumers. m_videoSourceMutex is held from the source
// lookup to the end, with the conference, preview, local render and screen render mutexes taken
// inside it. Code that holds one of those must not go on to take m_videoSourceMutex, or the two
// can deadlock.
void Self::startScreenCaptureInLoop(MERVOVideoStreamType /*streamType*/, const MERVOVideoEncParamExt* params) {
  MERVO_LOG_INFO("startScreenCaptureInLoop In");
  if (m_logReport) m_logReport->startScreenCapture();
  const std::shared_ptr<NqRTCCoreCallback> hub = coreCallback();
  // Tested before the source is created, so a refused start leaves the source and the publication
  // state unchanged. The error goes to the log report and to the hub with the same code.
  if (!networkOn()) {
    MERVO_LOG_ERROR("%s network is off, operation failed", "startScreenCaptureInLoop");
    if (hub) {
      if (m_logReport) m_logReport->onError(kNetworkOff, nullptr, nullptr);
      hub->onError(kNetworkOff, "network is off", nullptr);
    }
    return;
  }
  createShareVideoSource();
  std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
  const std::shared_ptr<VideoSource> source = m_screenSource;
  // createShareVideoSource has released the mutex before it is taken again above, so the source is
  // checked once more under the lock that protects the rest of the start.
  if (!source) return;
  const std::string userId = getUserId();
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) m_conferenceInstance->recordSetScreenSource(userId, source);
  }
  source->SetErrorCallback(hub);
  // Re-armed on every start: the replaced observer takes its entry off.
  m_screenStateCallback = std::make_shared<SourceStateCallback>(source, hub);
  // The observer's id is the key of this registration. The stop passes the same id to
  // RemovePushMediaDataCb.
  source->SetPushMediaDataCb(SourceStateCallback::screenFrameCallback(m_screenStateCallback),
                             m_screenStateCallback->getId(), true);
  // Without params the source keeps the rate it already has. The rate is set before Start so that
  // capture begins with it.
  if (params != nullptr) {
    source->SetFrameRate(params->fps);
    MERVO_LOG_INFO("%s SetFrameRate: %d", "startScreenCaptureInLoop", params->fps);
  }
  source->Start();
  // Outside a room the capture still runs and can feed the preview; just the publishing is
  // skipped. The kPublishNone test keeps a repeated start from publishing a second time while a
  // request is already out.
  if (isRoomState(kRoomStateInRoom) && m_screenPublication.published == kPublishNone) {
    if (!m_screenPublication.videoConsumer) {
      auto consumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source), false);
      consumer->ConnectSource();
      m_screenPublication.videoConsumer = consumer;
    }
    if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
      VideoEncodeParam encode;
      // Params given to this call win over the stored m_screenEncParam but are not saved there. A
      // later publishScreenAfterSwitchRole therefore encodes with the stored ones.
      if (params != nullptr) {
        encode = screenEncodeParamsOf(*params);
        MERVO_LOG_INFO("[request] call publishScreen func of user param in startScreenCaptureInLoop");
      } else {
        encode = screenEncodeParamsOf(m_screenEncParam);
        MERVO_LOG_INFO("[request] call publishScreen func of screen enc param in startScreenCaptureInLoop");
      }
      // m_screenPublishMuted carries a mute that was asked for before there was a publication, so
      // the screen is published in that state from the beginning.
      m_localScreenPublicationId =
          room->publishScreen(getRoomId(), m_screenPublication.videoConsumer, encode, m_screenPublishMuted);
      // Marks the publication as requested, not confirmed. The stop treats any value above
      // kPublishNone as something to unpublish, so a request still in progress is withdrawn too.
      m_screenPublication.published = kPublishRequested;
      MERVO_LOG_INFO("start pub screen");
    }
  }
  if (!m_screenPreviewConsumer) {
    m_screenPreviewConsumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source), false);
    m_screenPreviewConsumer->ConnectSource();
  }
  {
    std::lock_guard<std::mutex> lock(m_screenPreviewMutex);
    if (m_screenPreviewSink) {
      std::weak_ptr<VideoSink> sink = m_screenPreviewSink;
      // The callback holds the sink weakly, so it does not prolong the sink's life. A frame that
      // arrives after the sink is gone is dropped, and lock() keeps a live sink from being
      // destroyed during OnFrame.
      m_screenPreviewConsumer->AddCallback(
          [sink](const VideoFrame* frame) {
            if (std::shared_ptr<VideoSink> live = sink.lock()) live->OnFrame(frame);
          },
          kPreviewCallbackName);
    }
  }
  // Screen frames go to the same callback as the local video, told apart by the
  // MERVOVideoStreamType_SUB given to the sink. The pointer is copied under its own lock, which is
  // released before the consumer and the sink are set up.
  NqRTCVideoRenderCallback* renderCallback = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_localRenderSinkMutex);
    renderCallback = m_localVideoRenderCallback;
  }
  if (renderCallback != nullptr) {
    if (!m_screenRenderConsumer) {
      m_screenRenderConsumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source), false);
      m_screenRenderConsumer->ConnectSource();
    }
    int32_t pixelFormat = 0;
    int32_t bufferType = 0;
    TypeConvert::convertVideoPixelFormat(m_localRenderPixelFormat.load(), pixelFormat, m_keepPixelFormat.load());
    TypeConvert::convertVideoBufferType(m_localRenderBufferType.load(), bufferType);
    std::lock_guard<std::mutex> lock(m_screenRenderSinkMutex);
    // Callback, pixel format and buffer type are fixed when the sink is constructed. A sink that
    // already exists is reused, with its frame rate read afresh on each start.
    if (!m_screenRenderSink) {
      m_screenRenderSink = std::make_shared<NqRTCVideoRenderCallbackSink>(userId, MERVOVideoStreamType_SUB,
                                                                          renderCallback, pixelFormat, bufferType);
    }
    connectRenderSink(m_screenRenderConsumer, m_screenRenderSink);
    m_screenRenderSink->setFps(m_localRenderFps.load());
    m_screenRenderSink->Start();
  }
  MERVO_LOG_INFO("startScreenCaptureInLoop Out");
}

void Self::stopScreenCapture() { dispatch("stopScreenCapture", &Self::stopScreenCaptureInLoop); }

// Takes the capture down in phases: stop the source and detach the consumers under the lock,
// remove their callbacks without it, unpublish under it again, clear the conference record, then
// release the source. The lock is dropped between phases because waiting for a frame delivery
// while holding it could block against a delivery that needs it.
void Self::stopScreenCaptureInLoop() {
  MERVO_LOG_INFO("stopScreenCaptureInLoop In");
  std::shared_ptr<SourceStateCallback> observer;
  std::shared_ptr<MERVOVideoConsumer> preview;
  std::shared_ptr<MERVOVideoConsumer> render;
  {
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    if (m_screenSource) {
      if (m_logReport) m_logReport->stopScreenCapture();
      m_screenSource->Stop();
    }
    {
      std::lock_guard<std::mutex> publicationLock(m_videoPublicationMutex);
      // The user's mute flag does not outlive the capture it was set for.
      m_screenPublication.userMuted = false;
    }
    if (m_screenStateCallback && m_screenSource) m_screenSource->RemovePushMediaDataCb(m_screenStateCallback->getId());
    // Moving the pointers out leaves the members null, so the next start builds a new observer and
    // new consumers, while the locals keep the old ones alive until they have been detached.
    observer = std::move(m_screenStateCallback);
    preview = std::move(m_screenPreviewConsumer);
    render = std::move(m_screenRenderConsumer);
  }
  // Outside the lock: a removal waits for a delivery under way.
  if (preview) preview->RemoveCallback(kPreviewCallbackName);
  if (render) render->RemoveCallback("render_callback");
  {
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    if (m_screenPublication.videoConsumer) {
      const std::shared_ptr<IRoomManager> room = currentRoomInstance();
      // Nothing is sent to the room for a screen that was never requested there.
      if (room && m_screenPublication.published > kPublishNone) {
        MERVO_LOG_INFO("[request] call unpublishScreen func in stopScreenCaptureInLoop");
        room->unpublishScreen(getRoomId(), m_localScreenPublicationId);
        // An id of -1 means there is no publication. Pause, resume, mute and both role switch
        // methods test for it, so it has to be restored whenever the screen is unpublished.
        m_localScreenPublicationId = -1;
        m_screenPublication.published = kPublishNone;
      }
      // Dropped even when there is no room. The consumer is tied to the source being stopped, and
      // the next start in a room creates one for its own source.
      m_screenPublication.videoConsumer.reset();
      MERVO_LOG_INFO("mervo_sdk: stop pub screen");
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      const std::string userId = getUserId();
      m_conferenceInstance->recordSetScreenSource(userId, nullptr);
      m_conferenceInstance->recordRemoveVideoUser(userId, kRecordScreenVideo);
    }
  }
  std::shared_ptr<VideoSource> source;
  {
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    // Moved to a local so that the member is cleared under the lock while the last release here
    // happens outside it.
    source = std::move(m_screenSource);
  }
  // The observer goes first because its destruction takes its entry off the source, which this
  // local still keeps alive.
  observer.reset();
  source.reset();
  MERVO_LOG_INFO("stopScreenCaptureInLoop Out");
}

void Self::pauseScreenCapture() { dispatch("pauseScreenCapture", &Self::pauseScreenCaptureInLoop); }
void Self::resumeScreenCapture() { dispatch("resumeScreenCapture", &Self::resumeScreenCaptureInLoop); }

void Self::pauseScreenCaptureInLoop() {
  MERVO_LOG_INFO("pauseScreenCaptureInLoop In");
  if (m_logReport) m_logReport->pauseScreenCapture();
  // The lock stays held across the notification so that a stop cannot clear the source or the
  // publication id in between. PauseScreenCaptureNotification and its resume counterpart must
  // therefore not take m_videoSourceMutex themselves.
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (m_screenSource) {
    m_screenSource->Pause();
    PauseScreenCaptureNotification();
  }
  MERVO_LOG_INFO("pauseScreenCaptureInLoop Out");
}

void Self::resumeScreenCaptureInLoop() {
  MERVO_LOG_INFO("resumeScreenCaptureInLoop In");
  if (m_logReport) m_logReport->resumeScreenCapture();
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (m_screenSource) {
    // Capture resumes before the room is told, in the same order as the pause.
    m_screenSource->Resume();
    ResumeScreenCaptureNotification();
  }
  MERVO_LOG_INFO("resumeScreenCaptureInLoop Out");
}

void Self::PauseScreenCaptureNotification() {
  const int64_t id = m_localScreenPublicationId;
  // A capture can run without being published, for example when started outside a room. It is then
  // paused locally and the room is sent nothing.
  if (id == -1) {
    MERVO_LOG_ERROR("invalid screen pub id %lld", static_cast<long long>(id));
    return;
  }
  MERVO_LOG_INFO("[request] call pauseScreen func in PauseScreenCaptureNotification");
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) room->pauseScreen(getRoomId(), id);
}

void Self::ResumeScreenCaptureNotification() {
  const int64_t id = m_localScreenPublicationId;
  if (id == -1) {
    MERVO_LOG_ERROR("invalid screen pub id %lld", static_cast<long long>(id));
    return;
  }
  MERVO_LOG_INFO("[request] call resumeScreen func in ResumeScreenCaptureNotification");
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) room->resumeScreen(getRoomId(), id);
}

void Self::muteScreenCapture(bool mute) { dispatch("muteScreenCapture", &Self::muteScreenCaptureInLoop, mute); }

// Leaves the source running: the mute concerns the publication, unlike a pause, which also halts
// the capture itself.
void Self::muteScreenCaptureInLoop(bool mute) {
  MERVO_LOG_INFO("muteScreenCaptureInLoop In");
  MERVO_LOG_INFO("mervo_sdk: user mute screen capture: %d", mute ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
    m_screenPublication.userMuted = mute;
  }
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    if (getUserId().empty()) {
      MERVO_LOG_INFO("mervo_sdk: pub id or user id is empty, mute failed");
      return;
    }
    // Remembered before the id is checked, so a mute made before the screen is published still
    // reaches the later publishScreen call as its mute argument.
    m_screenPublishMuted = mute;
    if (m_localScreenPublicationId == -1) {
      MERVO_LOG_INFO("mervo_sdk:screen pub id is invalid, mute:%d", mute ? 1 : 0);
      return;
    }
    const std::string roomId = getRoomId();
    if (networkOn()) {
      MERVO_LOG_INFO("[request] call MuteLocalScreen func in muteScreenCaptureInLoop");
      room->MuteLocalScreen(roomId, m_localScreenPublicationId, mute);
    } else {
      // While offline the request is handed over as a closure. It owns a reference to the room, so
      // the room outlives the wait, and it receives the publication id as an argument when run
      // instead of fixing today's id.
      holdMute(kRequestScreen, [room, roomId, mute](int64_t id) { room->MuteLocalScreen(roomId, id, mute); });
    }
  }
  MERVO_LOG_INFO("muteScreenCaptureInLoop Out");
}

// On the caller's thread: logs nothing, posts nothing.
NqRTCScreenCaptureSourceList* Self::getScreenCaptureSources(const SIZE& thumbSize, const SIZE& iconSize) {
  // This runs on whichever thread calls, so call_once makes concurrent first callers share one
  // MacThumbnails, which later calls reuse.
  std::call_once(m_thumbnailsOnce, [this] { m_thumbnails = std::make_shared<MacThumbnails>(); });
  return m_thumbnails->getScreenCaptureSourceList(thumbSize.cx, thumbSize.cy, iconSize.cx, iconSize.cy);
}

void Self::selectScreenCaptureTarget(const MERVOScreenCaptureSourceInfo& source, const RECT& captureRect,
                                     const MERVOScreenCaptureProperty& property) {
  dispatch("selectScreenCaptureTarget", &Self::selectScreenCaptureTargetInLoop, source, captureRect, property);
}

void Self::selectScreenCaptureTargetInLoop(const MERVOScreenCaptureSourceInfo& source, const RECT& captureRect,
                                           const MERVOScreenCaptureProperty& property) {
  MERVO_LOG_INFO("selectScreenCaptureTargetInLoop In");
  // A target may be chosen before the capture starts: the source is made here and the later start
  // finds and uses it. A stop discards the source, so a target set on it does not carry over to
  // the next one.
  createShareVideoSource();
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (!m_screenSource) return;
  // The handle carries its id itself, so one from a released list still
  // names its display or window.
  if (MacShareVideoSource* share = asShareSource(m_screenSource)) {
    share->SelectCaptureTarget(source.sourceId, static_cast<int32_t>(source.type), captureRect, property);
  }
  MERVO_LOG_INFO("selectScreenCaptureTargetInLoop Out");
}

// ---- The role switch.

void Self::publishScreenAfterSwitchRole() {
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (!room || !m_screenPublication.videoConsumer || m_localScreenPublicationId != -1) return;
  const VideoEncodeParam encode = screenEncodeParamsOf(m_screenEncParam);
  MERVO_LOG_INFO("[request] call publishScreen func with local screen in switchRoleInLoop");
  m_localScreenPublicationId =
      room->publishScreen(getRoomId(), m_screenPublication.videoConsumer, encode, m_screenPublishMuted);
  m_screenPublication.published = kPublishRequested;
}

// Withdraws the publication but leaves the source and its consumer in place, unlike a stop.
// Resetting the id to -1 is what lets publishScreenAfterSwitchRole publish the same consumer again
// when the role changes back.
void Self::unpublishScreenForAudience(IRoomManager& room, const std::string& roomId) {
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (!m_screenPublication.videoConsumer || m_localScreenPublicationId == -1) return;
  MERVO_LOG_INFO("[request] call unpublishScreen func in switchRoleInLoop");
  room.unpublishScreen(roomId, m_localScreenPublicationId);
  m_screenPublication.published = kPublishNone;
  m_screenVideoPublished = false;
  m_localScreenPublicationId = -1;
}

// ---- Slots 63-67.

void Self::setSubStreamEncoderParam(const MERVOVideoEncParamExt& params) {
  // Stored, a fake codec would be published by the next start without
  // parameters, which that start itself refuses.
  if (fakeCodec(params.subType)) {
    dispatchIn("setSubStreamEncoderParam");
    MERVO_LOG_ERROR("%s", kFakeCodecRefused);
    return;
  }
  dispatch("setSubStreamEncoderParam", &Self::setSubStreamEncoderParamInLoop, params);
}

void Self::setSubStreamEncoderParamInLoop(const MERVOVideoEncParamExt& params) {
  MERVO_LOG_INFO("setSubStreamEncoderParamInLoop In");
  if (m_logReport) m_logReport->setSubStreamEncoderParam();
  m_screenEncParam = params;
  // The copied record still points at the caller's fmtp text, which may not outlive this call. The
  // text is copied into m_screenEncFmtp and the record is pointed at that copy; null becomes an
  // empty string. The string must not be changed without setting the pointer again, as c_str() is
  // invalidated by a change.
  m_screenEncFmtp = params.fmtp != nullptr ? params.fmtp : "";
  m_screenEncParam.fmtp = m_screenEncFmtp.c_str();
  // The minimum is filled in before the maximum is compared with it, so the default counts too. A
  // minimum of 0 with a maximum of 100 becomes 200 and 200; a minimum of 300 with a maximum of 800
  // stays as given.
  if (m_screenEncParam.minBitrate == 0) m_screenEncParam.minBitrate = 200;
  if (static_cast<uint32_t>(m_screenEncParam.maxBitrate) < static_cast<uint32_t>(m_screenEncParam.minBitrate)) {
    m_screenEncParam.maxBitrate = m_screenEncParam.minBitrate;
  }
  if (m_screenEncParam.fps == 0) m_screenEncParam.fps = 10;
  // Without a room the parameters are just stored, ready for the next publication that brings none
  // of its own.
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    const VideoEncodeParam encode = screenEncodeParamsOf(m_screenEncParam);
    MERVO_LOG_INFO("[request] call updateScreenCodec func in setSubStreamEncoderParamInLoop");
    room->updateScreenCodec(getRoomId(), m_localScreenPublicationId, encode);
  }
  MERVO_LOG_INFO("setSubStreamEncoderParamInLoop Out");
}

void Self::setSubStreamMixVolume(uint32_t volume) {
  dispatch("setSubStreamMixVolume", &Self::setSubStreamMixVolumeInLoop, volume);
}

void Self::setSubStreamMixVolumeInLoop(uint32_t volume) {
  MERVO_LOG_INFO("setSubStreamMixVolumeInLoop In");
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    // Turns a percentage into a ratio capped at 1: 0 gives 0.0, 35 gives 0.35, and 100 or 250 both
    // give 1.0.
    float ratio = 1.0f;
    if (volume == 0) {
      ratio = 0.0f;
    } else if (volume < 100) {
      ratio = static_cast<float>(volume) / 100.0f;
    }
    MERVO_LOG_INFO("[request] call setSubAudioMixVolumeRatio func in setSubStreamMixVolumeInLoop");
    // The ratio is applied to the audio publication, not the screen one. It is not stored here, so
    // a call made without a room has no effect.
    room->setSubAudioMixVolumeRatio(getRoomId(), m_localAudioPublicationId, ratio);
  }
  MERVO_LOG_INFO("setSubStreamMixVolumeInLoop Out");
}

// The excluded windows run on the caller's thread.
void Self::addExcludedShareWindow(int64_t windowId) { addExcludedShareWindowInLoop(windowId); }
void Self::removeExcludedShareWindow(int64_t windowId) { removeExcludedShareWindowInLoop(windowId); }
void Self::removeAllExcludedShareWindow() { removeAllExcludedShareWindowInLoop(); }

void Self::addExcludedShareWindowInLoop(int64_t windowId) {
  MERVO_LOG_INFO("addExcludedShareWindowInLoop In");
  createShareVideoSource();
  // These calls do not go through the message loop, so this mutex is what keeps them from
  // overlapping a start or stop working on the same source.
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (MacShareVideoSource* share = asShareSource(m_screenSource)) {
    share->addExcludedWindow(windowId);
    MERVO_LOG_INFO("addExcludedShareWindowInLoop Out");
  }
}

void Self::removeExcludedShareWindowInLoop(int64_t windowId) {
  MERVO_LOG_INFO("removeExcludedShareWindowInLoop In");
  // May create a source merely to remove a window from it. That source is not started here; a
  // later start picks it up.
  createShareVideoSource();
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (MacShareVideoSource* share = asShareSource(m_screenSource)) {
    share->removeExcludedWindow(windowId);
    MERVO_LOG_INFO("removeExcludedShareWindowInLoop Out");
  }
}

void Self::removeAllExcludedShareWindowInLoop() {
  MERVO_LOG_INFO("removeAllExcludedShareWindowInLoop In");
  createShareVideoSource();
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (MacShareVideoSource* share = asShareSource(m_screenSource)) {
    // Clears the list on the existing source without replacing it, so the source object and its
    // registered callbacks stay in place.
    share->removeAllExcludedWindows();
    MERVO_LOG_INFO("removeAllExcludedShareWindowInLoop Out");
  }
}

}  // namespace mervo
