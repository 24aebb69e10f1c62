// The local camera (preview, publication, mute), remote views, remote video
// mutes and layers, the encoder, QoS and render parameters, the small and
// middle layers, the role switch's publications and the remote screen
// watermark.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/mervo_sdk/src/type_convert.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/filter/ext_video_beauty_filter.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/source_state_callback.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"

#include <utility>

namespace mervo {

using Self = NqRTCCloudImpl;

namespace {

// Logged wherever a step finds no conference instance. Such a step skips its conference call and
// carries on or returns; it does not report an error to the caller.
constexpr const char* kConferenceMissing = "m_conferenceInstance is null.";
// This pair goes with the rtmp callback both when startRemoteViewInLoop binds it and when
// stopRemoteViewInLoop clears it, so the two calls differ only in the callback pointer.
constexpr int32_t kRtmpPixelFormat = 99;
constexpr int32_t kRtmpBufferType = 1;
// The media kinds are single bits, so the mask below is 1 | 4 = 5. startRemoteViewInLoop compares
// one stream's kind by equality, while the mute and stop-all steps hand over the whole mask.
constexpr int32_t kMediaCamera = 1;
constexpr int32_t kMediaScreen = 4;
constexpr int32_t kVideoMediaMask = 5;  // camera video and screen

// One resolution code with its size in pixels.
struct ResolutionRow {
  int32_t code;
  uint32_t width;
  uint32_t height;
};
// The codes have gaps, so the table is searched by code and not indexed. Each code must stay
// unique: resolutionSize scans to the end without stopping, so of two rows with the same code the
// later one would win.
constexpr ResolutionRow kResolutions[] = {
    {1, 120, 120},   {3, 160, 160},   {5, 270, 270},   {7, 480, 480},   {50, 160, 120},  {52, 240, 180},
    {54, 280, 210},  {56, 320, 240},  {58, 400, 300},  {60, 480, 360},  {62, 640, 480},  {64, 960, 720},
    {100, 160, 90},  {102, 256, 144}, {104, 320, 180}, {106, 480, 270}, {110, 960, 540}, {112, 1280, 720},
    {114, 1920, 1080},
};

// The camera layer a remote stream type names; empty for the sub stream.
const char* ridOf(int32_t streamType) {
  // Callers test the result as a pointer. A null sends subscribeRemoteView to the screen
  // subscription and makes setRemoteVideoStreamTypeInLoop turn the request down, so a new camera
  // layer needs its case here to be reachable from either.
  switch (streamType) {
    case MERVOVideoStreamType_BIG: return "h";
    case MERVOVideoStreamType_SMALL: return "l";
    case MERVOVideoStreamType_MIDDLE: return "m";
    default: return nullptr;
  }
}

// The stored copy's rules, applied to a converted layer record as well.
template <typename Record, typename Rate, typename Bits>
void normaliseRates(Record& record, Rate Record::*fps, Bits Record::*maxBitrate, Bits Record::*minBitrate) {
  // The minimum gets its default before the maximum is compared with it, otherwise a zero minimum
  // would let a too small maximum through. With minimum 0, maximum 150 and fps 0 the record ends
  // as 200, 200 and 10; with minimum 300 and maximum 0 it ends as 300 and 300.
  if (record.*minBitrate == 0) record.*minBitrate = 200;
  // The comparison is unsigned, so a negative value in a signed field counts as very large and is
  // not raised to the minimum.
  if (static_cast<uint32_t>(record.*maxBitrate) < static_cast<uint32_t>(record.*minBitrate)) {
    record.*maxBitrate = record.*minBitrate;
  }
  if (record.*fps == 0) record.*fps = 10;
}

// Converts only; no defaults are filled in here. The stored camera parameters were normalised when
// they were set, and layerParamsOf normalises the converted record itself.
VideoEncodeParam encodeParamsOf(const MERVOVideoEncParamExt& params) {
  VideoEncodeParam out;
  TypeConvert::convertVideoEncParam(params, out);
  return out;
}

}  // namespace

// Packs the size into one value, width in the low 32 bits and height in the high 32. Code 62 gives
// 640 and 480, that is 0x000001E000000280. A code without a row, such as 108, keeps the starting
// 640 by 360, so the result never holds a zero side.
uint64_t Self::resolutionSize(int32_t resolution) {
  uint32_t width = 640;
  uint32_t height = 360;
  for (const ResolutionRow& row : kResolutions) {
    if (row.code == resolution) {
      width = row.width;
      height = row.height;
    }
  }
  // The height is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  return static_cast<uint64_t>(width) | (static_cast<uint64_t>(height) << 32);
}

// Takes effect when the next preview sink is made. A sink that already exists stays in use until
// the preview is stopped, and an empty factory brings back MacRenderSink.
void Self::setLocalRenderSinkFactory(LocalRenderSinkFactory factory) {
  std::lock_guard<std::mutex> lock(m_localPreviewMutex);
  m_localRenderSinkFactory = std::move(factory);
}

// Returns a copy so that the camera lock is free again before the caller takes another one.
// publishCameraOnEntry and publishAfterSwitchRole depend on this, since both go on to the
// publication lock.
MERVOVideoEncParamExt Self::cameraEncoderParams() {
  std::lock_guard<std::mutex> lock(m_cameraMutex);
  return m_cameraEncParam;
}

bool Self::remoteScreenWatermarkEnabled() {
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  return m_remoteScreenWatermark;
}

std::string Self::remoteScreenWatermarkText() {
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  return m_remoteScreenWatermarkText;
}

// On the loop's own thread the step runs inline and is finished on return; from another thread it
// is queued and this returns at once. Without a loop the step is dropped. Since it may run inline,
// a caller must not hold a lock that the step takes.
void Self::runOnLoop(std::function<void()> step) {
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return;
  if (onLoopThread(*loop)) {
    step();
  } else {
    loop->postTask(std::move(step));
  }
}

// ---- Local preview.

void Self::startLocalPreview(void* view) {
  {
    std::lock_guard<std::mutex> lock(m_localPreviewMutex);
    // The sink is prepared on the caller's thread, ahead of the loop step that connects frames to
    // it. A null view creates no sink, but one left by an earlier call or by
    // setLocalRenderParamsInLoop still gets the current render parameters, without a window or a
    // start.
    if (view != nullptr && !m_localPreviewSink) {
      m_localPreviewSink = m_localRenderSinkFactory ? m_localRenderSinkFactory() : std::make_shared<MacRenderSink>();
    }
    if (m_localPreviewSink) {
      m_localPreviewSink->SetRenderParams(m_localRenderParams);
      if (view != nullptr) {
        m_localPreviewSink->SetRenderWindow(view);
        m_localPreviewSink->Start();
      }
    }
    if (!m_localPreviewSink || view == nullptr) MERVO_LOG_ERROR("mervo_sdk: can not get consume or sink");
  }
  // The preview lock is released by now. On the loop thread the step runs inside this call and
  // takes the same non-recursive mutex, so holding it here would deadlock.
  runOnLoop([this] { startLocalPreviewImpl(true); });
}

void Self::setDenosieInLoop() {
  MERVO_LOG_INFO("setDenosieInLoop In");
  MERVO_LOG_INFO("setDenosieInLoop now not support");
  MERVO_LOG_INFO("setDenosieInLoop Out");
}

// Builds the chain from the source to the camera consumer, which then feeds up to three consumers:
// preview, publication and render callback. Each stage is created only when its slot is empty, so
// a repeated start reuses what is there. The camera lock is held throughout, as in
// stopLocalVideoInLoop, so the two cannot interleave; the other locks are taken inside it for
// short stretches.
void Self::startLocalPreviewImpl(bool frontCamera) {
  if (m_logReport) m_logReport->startLocalPreview();
  MERVO_LOG_INFO("mervo_sdk: user start local video");
  std::lock_guard<std::mutex> cameraLock(m_cameraMutex);
  // Leaves before a source is taken or a consumer made, so there is nothing to undo. The preview
  // sink that startLocalPreview prepared stays as it is.
  if (m_cameraEncParam.subType == 2 || m_cameraEncParam.subType == 5) {
    MERVO_LOG_ERROR("mervo_sdk: local preview not support fake codec!!!");
    return;
  }
  const std::shared_ptr<NqRTCCoreCallback> hub = coreCallback();
  // Custom video holds the slot already when it runs; the camera is taken
  // only for an empty one.
  if (!m_localVideoSource) {
    std::shared_ptr<VideoSource> camera = MediaRegistry::GetInstance().getCameraSource();
    if (!camera) {
      MERVO_LOG_ERROR("mervo_sdk: can not get source");
      return;
    }
    camera->SetErrorCallback(hub);
    camera->SetCameraFacing(frontCamera ? 1 : 0);
    // The camera goes into the slot only after its error callback and facing are set. When no
    // camera was found the slot stays empty, and a later start asks for one again.
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    m_localVideoSource = std::move(camera);
  }
  const std::string userId = getUserId();
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) m_conferenceInstance->recordAddVideoUser(userId, m_localVideoSource);
  }
  if (!m_cameraConsumer) {
    // The consumer receives a weak reference; m_localVideoSource is the owning slot. This stage
    // has to exist before the three below, which name it as their upstream.
    m_cameraConsumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(m_localVideoSource), false);
    m_cameraConsumer->ConnectSource();
  }
  setDenosieInLoop();
  {
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    // The filter is attached to the camera consumer, the common upstream of the preview,
    // publication and render callback consumers, rather than to one of those branches.
    if (m_videoProcessFilter) m_cameraConsumer->AddFilter(m_videoProcessFilter);
  }
  if (!m_previewConsumer) {
    m_previewConsumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoConsumer>(m_cameraConsumer));
    m_previewConsumer->ConnectUpstream();
  }
  {
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    // A repeated start first removes the callback registered by the previous one, using its id, so
    // that this facade does not leave two on the same source. The new object is kept because the
    // stop needs its id for the same removal.
    if (m_cameraStateCallback) m_localVideoSource->RemovePushMediaDataCb(m_cameraStateCallback->getId());
    m_cameraStateCallback = std::make_shared<SourceStateCallback>(m_localVideoSource, hub);
    m_localVideoSource->SetPushMediaDataCb(SourceStateCallback::videoFrameCallback(m_cameraStateCallback),
                                       m_cameraStateCallback->getId(), true);
  }
  // Unpacks what resolutionSize packed: code 112 yields 1280 from the low half and 720 from the
  // high half. Size, rate and mode are handed over before the source starts, and a zero fps leaves
  // the source's own rate in place.
  const uint64_t size = resolutionSize(m_cameraEncParam.resolution);
  const auto width = static_cast<int32_t>(size & 0xffffffffu);
  const auto height = static_cast<int32_t>(size >> 32);
  if (width > 0 && height > 0) m_localVideoSource->SetResolution(width, height);
  if (m_cameraEncParam.fps != 0) m_localVideoSource->SetFrameRate(m_cameraEncParam.fps);
  m_localVideoSource->SetResolutionMode(m_cameraEncParam.resMode);
  const Status started = m_localVideoSource->Start();
  // A failed start does not end the method. The error goes to the hub when there is one, and the
  // consumers and the publication are still set up below.
  if (!started.ok() && hub) {
    // The application would otherwise believe the camera captures.
    MERVO_LOG_ERROR("mervo_sdk: camera start failed, code %d", started.code());
    hub->OnDeviceError(started.code(), started.message().c_str());
  }
  {
    std::lock_guard<std::mutex> lock(m_localPreviewMutex);
    if (m_localPreviewSink) {
      // The callback holds the sink weakly. stopLocalPreviewImp drops the sink on the caller's
      // thread before the loop step removes the callback, and frames that arrive in between find
      // no owner and are ignored.
      std::weak_ptr<VideoSink> sink = m_localPreviewSink;
      m_previewConsumer->AddCallback(
          [sink](const VideoFrame* frame) {
            if (std::shared_ptr<VideoSink> owner = sink.lock()) owner->OnFrame(frame);
          },
          "preview");
    } else {
      MERVO_LOG_ERROR("mervo_sdk: current video sink is null.");
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
    // The consumer is made even outside a room. It then waits unpublished, and
    // publishCameraOnEntry picks it up once the room is entered.
    if (!m_videoPublication.videoConsumer) {
      auto publish = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoConsumer>(m_cameraConsumer));
      publish->ConnectUpstream();
      publish->SetMirror(m_encoderMirror);
      m_videoPublication.videoConsumer = publish;
    }
    const std::shared_ptr<IRoomManager> room = currentRoomInstance();
    // Requires that nothing has been requested yet, so a second start during a running publication
    // does not publish again.
    if (isRoomState(kRoomStateInRoom) && m_videoPublication.published == kPublishNone && room) {
      MERVO_LOG_INFO("mervo_sdk: start publish video");
      const VideoEncodeParam encode = encodeParamsOf(m_cameraEncParam);
      const std::string roomId = getRoomId();
      const bool startMuted = m_videoPublication.userMuted;
      const std::shared_ptr<VideoConsumer> consumer = m_videoPublication.videoConsumer;
      if (networkOn()) {
        MERVO_LOG_INFO("[request] call publishVideo func in startLocalPreviewImpl");
        m_localVideoPublicationId = room->publishVideo(roomId, consumer, encode, startMuted);
      } else {
        // While the network is off at most one video request is parked. With none there, the
        // publish is parked for replay. With an unpublish there, the room was never told of the
        // stop, so the two cancel out: the entry is erased and the publication still held under
        // the old id receives the new consumer.
        auto found = m_pendingPublishRequests.find(kRequestVideo);
        if (found == m_pendingPublishRequests.end()) {
          // A mute made while parked has no publication to act on; the
          // start-muted flag read at replay carries it.
          m_pendingPublishRequests[kRequestVideo].publish = [this, room, roomId, consumer, encode] {
            return room->publishVideo(roomId, consumer, encode, m_videoPublication.userMuted);
          };
        } else if (found->second.unpublish) {
          m_pendingPublishRequests.erase(found);
          MERVO_LOG_INFO("[request] call updateVideoConsumer func in startLocalPreviewImpl");
          room->updateVideoConsumer(roomId, m_localVideoPublicationId, consumer);
        }
      }
      // Set for a parked request as well as a sent one. stopLocalVideoInLoop looks at the pending
      // entry only when this state is above kPublishNone, so a parked publish could not be
      // cancelled without it.
      m_videoPublication.published = kPublishRequested;
    }
  }
  NqRTCVideoRenderCallback* renderCallback = nullptr;
  {
    // The callback is read in a scope of its own, so the render sink lock is free again before the
    // source lock is taken. Where both are held, the source lock comes first, here and in
    // stopLocalVideoInLoop.
    std::lock_guard<std::mutex> lock(m_localRenderSinkMutex);
    renderCallback = m_localVideoRenderCallback;
  }
  if (renderCallback != nullptr) {
    std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
    if (!m_localRenderConsumer) {
      m_localRenderConsumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoConsumer>(m_cameraConsumer));
      m_localRenderConsumer->ConnectUpstream();
      m_localRenderConsumer->SetMirror(m_localRenderParams.mirrorType == 1);
    }
    int32_t pixelFormat = 0;
    int32_t bufferType = 0;
    TypeConvert::convertVideoPixelFormat(m_localRenderPixelFormat.load(), pixelFormat, m_keepPixelFormat.load());
    TypeConvert::convertVideoBufferType(m_localRenderBufferType.load(), bufferType);
    std::lock_guard<std::mutex> lock(m_localRenderSinkMutex);
    // The pixel format and buffer type enter only through the constructor, so a sink that survives
    // from an earlier start keeps the ones it was made with. The frame rate below is applied on
    // every start.
    if (!m_localRenderCallbackSink) {
      m_localRenderCallbackSink =
          std::make_shared<NqRTCVideoRenderCallbackSink>(userId, 0, renderCallback, pixelFormat, bufferType);
    }
    connectRenderSink(m_localRenderConsumer, m_localRenderCallbackSink);
    m_localRenderCallbackSink->setFps(m_localRenderFps.load());
    m_localRenderCallbackSink->Start();
  }
}

// Covers a preview that was started before the room was entered: its consumer exists but nothing
// has been published. Without a consumer or a room, or when a publication was already requested,
// nothing happens.
void Self::publishCameraOnEntry() {
  // The camera lock is never taken inside the publication lock.
  const VideoEncodeParam encode = encodeParamsOf(cameraEncoderParams());
  std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (m_videoPublication.published != kPublishNone || !room || !m_videoPublication.videoConsumer) return;
  // The mirror is set again because the consumer may have been created some time before the entry.
  m_videoPublication.videoConsumer->SetMirror(m_encoderMirror);
  MERVO_LOG_INFO("[request] call publishVideo func in onEnterRoom");
  m_localVideoPublicationId =
      room->publishVideo(getRoomId(), m_videoPublication.videoConsumer, encode, m_videoPublication.userMuted);
  m_videoPublication.published = kPublishRequested;
}

// Swaps the window on the caller's thread, with the sink stopped while its window changes. A null
// view stops the sink but keeps it, so a later call with a view can start it again;
// stopLocalPreview lets go of it. The step left for the loop only writes the report.
void Self::updateLocalView(void* view) {
  MERVO_LOG_INFO("updateLocalView In");
  {
    std::lock_guard<std::mutex> lock(m_localPreviewMutex);
    if (m_localPreviewSink) {
      if (view != nullptr) {
        MERVO_LOG_INFO("updateLocalView SINK Stop");
        m_localPreviewSink->Stop();
        MERVO_LOG_INFO("updateLocalView SINK SetRenderWindow");
        m_localPreviewSink->SetRenderWindow(view);
        MERVO_LOG_INFO("updateLocalView SINK Start");
        m_localPreviewSink->Start();
      } else {
        MERVO_LOG_INFO("rendView is null , updateLocalView SINK Stop");
        m_localPreviewSink->Stop();
      }
    }
  }
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return;
  if (onLoopThread(*loop)) {
    updateLocalViewInLoop();
    return;
  }
  loop->postTask([this] { updateLocalViewInLoop(); });
  MERVO_LOG_INFO("updateLocalView Out");
}

void Self::updateLocalViewInLoop() {
  if (m_logReport) m_logReport->updateLocalView();
}

void Self::stopLocalPreview() {
  MERVO_LOG_INFO("stopLocalPreview In");
  stopLocalPreviewImp(true);
  MERVO_LOG_INFO("stopLocalPreview Out");
}

// Drops the sink at once on the caller's thread and leaves the rest to the loop. The flag matters
// only while the network is off: it decides whether the withdrawal of the publication may be
// parked for replay.
void Self::stopLocalPreviewImp(bool cache) {
  MERVO_LOG_INFO("stopLocalPreviewImp In");
  {
    std::lock_guard<std::mutex> lock(m_localPreviewMutex);
    if (m_localPreviewSink) {
      m_localPreviewSink->Stop();
      m_localPreviewSink.reset();
    }
  }
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return;
  if (onLoopThread(*loop)) {
    stopLocalVideoInLoop(cache);
    return;
  }
  loop->postTask([this, cache] { stopLocalVideoInLoop(cache); });
  MERVO_LOG_INFO("stopLocalPreviewImp Out");
}

// Takes the chain down from its ends towards the source: callbacks first, then the publication,
// the render and preview consumers, the camera consumer, and the source last. It holds the camera
// lock for the whole of it, so a start waits until the slots are empty.
void Self::stopLocalVideoInLoop(bool mayCache) {
  std::lock_guard<std::mutex> cameraLock(m_cameraMutex);
  MERVO_LOG_INFO("mervo_sdk: user stop local video");
  if (m_previewConsumer) m_previewConsumer->RemoveCallback("preview");
  {
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    if (m_localRenderConsumer) m_localRenderConsumer->RemoveCallback("render_callback");
  }
  {
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    if (m_cameraStateCallback && m_localVideoSource) m_localVideoSource->RemovePushMediaDataCb(m_cameraStateCallback->getId());
    m_cameraStateCallback.reset();
  }
  {
    std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
    // Only this flag is cleared. The publication's userMuted is left as it is, and that is the one
    // a later publish reads.
    m_videoMuted = false;
    if (m_videoPublication.videoConsumer) {
      const std::shared_ptr<IRoomManager> room = currentRoomInstance();
      if (room && m_videoPublication.published > kPublishNone) {
        const std::string roomId = getRoomId();
        if (networkOn()) {
          MERVO_LOG_INFO("[request] call unpublishVideo func in stopLocalPreview");
          room->unpublishVideo(roomId, m_localVideoPublicationId);
          // An id of -1 stands for no publication; muteLocalVideoInLoop and publishAfterSwitchRole
          // both test for it. The offline path keeps the id, because the parked withdrawal reads
          // it when it is replayed.
          m_localVideoPublicationId = -1;
        } else if (mayCache) {
          auto found = m_pendingPublishRequests.find(kRequestVideo);
          if (found == m_pendingPublishRequests.end()) {
            // The id current at replay time is the one withdrawn.
            m_pendingPublishRequests[kRequestVideo].unpublish = [this, room, roomId] {
              room->unpublishVideo(roomId, m_localVideoPublicationId);
            };
            MERVO_LOG_INFO("[request] caching unpublishVideo func in stopLocalPreview");
          } else if (found->second.publish) {
            // Never sent: nothing to undo.
            m_pendingPublishRequests.erase(found);
          }
        }
        // Reset whether the withdrawal was sent, parked or neither. The next start therefore
        // enters its publish branch, where it can find a parked unpublish and cancel it.
        m_videoPublication.published = kPublishNone;
      }
      m_videoPublication.videoConsumer.reset();
    }
  }
  {
    std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
    {
      // Cleared under the lock its delivery holds: no call is in flight
      // into the application once the stop is done.
      std::lock_guard<std::mutex> lock(m_localRenderSinkMutex);
      if (m_localRenderCallbackSink) {
        m_localRenderCallbackSink->setRenderCallback(nullptr);
        m_localRenderCallbackSink->Stop();
        m_localRenderCallbackSink.reset();
      }
    }
    m_localRenderConsumer.reset();
  }
  // The preview consumer goes before the camera consumer it was connected to.
  m_previewConsumer.reset();
  m_cameraConsumer.reset();
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      const std::string userId = getUserId();
      m_conferenceInstance->recordAddVideoUser(userId, nullptr);
      m_conferenceInstance->recordRemoveVideoUser(userId, 0);
    }
  }
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  if (m_localVideoSource) {
    // Reported only when a source was held, so a second stop in a row adds no further report.
    if (m_logReport) m_logReport->stopLocalPreview();
    m_localVideoSource.reset();
  }
}

// Keeps two flags. m_videoMuted follows each call, while the publication's userMuted changes only
// when there is a room and a user id, and is the one handed to publishVideo.
void Self::muteLocalVideoInLoop(bool mute) {
  MERVO_LOG_INFO("muteLocalVideoInLoop In");
  MERVO_LOG_INFO("mervo_sdk: user mute local video: %d", mute ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
    m_videoMuted = mute;
    if (m_videoPublication.videoConsumer && m_logReport) m_logReport->muteLocalVideo(mute);
  }
  // The lambda lets the early returns skip the remaining work while the closing log line is still
  // written.
  [&] {
    const std::shared_ptr<IRoomManager> room = currentRoomInstance();
    if (!room) return;
    if (getUserId().empty()) {
      MERVO_LOG_INFO("mervo_sdk: pub id or user id is empty, mute failed");
      return;
    }
    {
      // Stored before the id is checked. With the id at -1 there is nothing to mute yet, but the
      // next publish reads this flag and starts muted.
      std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
      m_videoPublication.userMuted = mute;
    }
    if (m_localVideoPublicationId == -1) {
      MERVO_LOG_INFO("mervo_sdk:video pub id is invalid, mute:%d", mute ? 1 : 0);
      return;
    }
    const std::string roomId = getRoomId();
    if (networkOn()) {
      MERVO_LOG_INFO("[request] call muteLocalVideo func in muteLocalVideoInLoop");
      room->muteLocalVideo(roomId, m_localVideoPublicationId, mute);
    } else {
      // The closure takes the publication id as an argument instead of capturing the present one,
      // so the id is supplied when the held mute is carried out.
      holdMute(kRequestVideo, [room, roomId, mute](int64_t id) { room->muteLocalVideo(roomId, id, mute); });
    }
  }();
  MERVO_LOG_INFO("muteLocalVideoInLoop Out");
}

// ---- Remote views.

void Self::startRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view) {
  MERVO_LOG_INFO("startRemoteView In");
  if (userId == nullptr || *userId == '\0') {
    MERVO_LOG_INFO("userId is null.");
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
    if (!isRoomState(kRoomStateInRoom)) {
      MERVO_LOG_INFO("mervo_sdk: startRemoteView, not in room");
      return;
    }
  }
  // The sink is bound here, before the subscription is dispatched. The room lock is released by
  // then, and bindRemoteView takes only the conference lock.
  bindRemoteView(userId, streamType, view, false);
  dispatchLogged("startRemoteView", &Self::startRemoteViewInLoop, userId, streamType);
}

// Subscribes in any case; the rest runs only with an rtmp sink manager. It connects the manager's
// callback to the user and then asks for key frames on the user's streams.
void Self::startRemoteViewInLoop(const char* userId, MERVOVideoStreamType streamType) {
  const std::string user = userId != nullptr ? userId : "";
  if (m_logReport) m_logReport->startRemoteView(user.c_str(), streamType);
  subscribeRemoteView(user, streamType);
  if (!m_rtmpSinkManager) return;
  MERVO_LOG_INFO("start rtmp video for userid:%s  stream type:%d ", user.c_str(), static_cast<int>(streamType));
  NqRTCVideoRenderCallback* rtmp = m_rtmpSinkManager->GetRtmpVideoSinkCallBack(user, streamType);
  setRemoteVideoRenderCallback(user.c_str(), static_cast<MERVOVideoPixelFormat>(kRtmpPixelFormat),
                               static_cast<MERVOVideoBufferType>(kRtmpBufferType), rtmp);
  // The entries are collected under the conference lock, and the room is called after its release.
  // For an unknown user the list is emptied, so the loop below does nothing while the callback
  // bound above stays.
  std::vector<NqRTCConference::SubscriptionEntry> streams;
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (!m_conferenceInstance) {
      MERVO_LOG_ERROR("%s", kConferenceMissing);
    } else if (!m_conferenceInstance->getStreamsOfUser(user, streams)) {
      MERVO_LOG_ERROR("--invalid userid %s, continue run...", user.c_str());
      streams.clear();
    }
  }
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  for (const auto& stream : streams) {
    // Both camera and screen streams get a key frame request, whichever stream type was asked for;
    // other media kinds are passed over.
    if (stream.mediaType != kMediaCamera && stream.mediaType != kMediaScreen) continue;
    MERVO_LOG_INFO("[request] call RefreashRemoteKeyFrame func in startRemoteView");
    if (room) room->RefreashRemoteKeyFrame(getRoomId(), stream.subId);
  }
}

void Self::updateRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view) {
  MERVO_LOG_INFO("updateRemoteView In");
  if (userId == nullptr || *userId == '\0') {
    MERVO_LOG_INFO("userId is null.");
    return;
  }
  MERVO_LOG_INFO("mervo_sdk: user update remote video: %s", userId);
  {
    std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
    if (!isRoomState(kRoomStateInRoom)) {
      MERVO_LOG_INFO("mervo_sdk: updateRemoteView, not in room");
      return;
    }
  }
  // The true flag tells the conference that this is an update of a view. Unlike the start, the
  // loop step that follows touches neither the rtmp callback nor key frames.
  bindRemoteView(userId, streamType, view, true);
  dispatchLogged("updateRemoteView", &Self::updateRemoteViewInLoop, userId, streamType);
}

void Self::updateRemoteViewInLoop(const char* userId, MERVOVideoStreamType streamType) {
  const std::string user = userId != nullptr ? userId : "";
  if (m_logReport) m_logReport->updateRemoteView(user.c_str(), streamType);
  subscribeRemoteView(user, streamType);
}

// The view's sink is bound on the caller's thread, under the conference lock.
void Self::bindRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view, bool update) {
  // The choice here is only between screen and camera. The camera layer plays no part in binding a
  // sink; it is selected later, in subscribeRemoteView.
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (!m_conferenceInstance) {
    MERVO_LOG_ERROR("%s", kConferenceMissing);
  } else if (streamType == MERVOVideoStreamType_SUB) {
    m_conferenceInstance->startRemoteScreenSink(userId, view, update);
  } else {
    m_conferenceInstance->startRemoteVideoSink(userId, view, update);
  }
}

// The stream type's layer, or the screen.
void Self::subscribeRemoteView(const std::string& user, MERVOVideoStreamType streamType) {
  // MERVOVideoStreamType_SMALL, for example, maps to "l" and subscribes that camera layer, while
  // the sub stream has no layer name and subscribes the screen.
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (!m_conferenceInstance) {
    MERVO_LOG_ERROR("%s", kConferenceMissing);
  } else if (const char* rid = ridOf(streamType)) {
    m_conferenceInstance->subscribeVideo(user, rid);
  } else {
    m_conferenceInstance->subscribeScreen(user);
  }
}

void Self::stopRemoteView(const char* userId, MERVOVideoStreamType streamType) {
  MERVO_LOG_INFO("stopRemoteView In");
  if (userId == nullptr) {
    MERVO_LOG_INFO("userid is null.");
    return;
  }
  MERVO_LOG_INFO("mervo_sdk: user stop remote video: %s", userId);
  {
    std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
    if (!isRoomState(kRoomStateInRoom)) {
      MERVO_LOG_INFO("mervo_sdk: stopRemoteView, not in room");
      return;
    }
  }
  {
    // The sinks are reset on the caller's thread, and the loop step ends the subscription
    // afterwards. Only the kind named by the stream type is affected, so stopping the screen
    // leaves the user's camera view in place.
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (!m_conferenceInstance) {
      MERVO_LOG_ERROR("%s", kConferenceMissing);
    } else if (streamType == MERVOVideoStreamType_SUB) {
      m_conferenceInstance->resetRemoteScreenSinks({userId});
    } else {
      m_conferenceInstance->resetRemoteVideoSinks({userId});
    }
  }
  dispatchLogged("stopRemoteView", &Self::stopRemoteViewInLoop, userId, streamType);
}

void Self::stopRemoteViewInLoop(const char* userId, MERVOVideoStreamType streamType) {
  const std::string user = userId != nullptr ? userId : "";
  if (m_logReport) m_logReport->stopRemoteView(user.c_str(), streamType);
  if (m_rtmpSinkManager) {
    MERVO_LOG_INFO("stop rtmp video for userid:%s ", user.c_str());
    // The count is taken before this stream is released, so 1 means that the one being stopped is
    // the last. With 2 the render callback stays bound for the other stream. It is detached before
    // the manager frees its callback, so the order of the two calls matters.
    if (m_rtmpSinkManager->GetRtmpVideoCount(user) <= 1) {
      MERVO_LOG_INFO("<RTMP-DEBUG>stop rtmp video for userid:%s setRemoteVideoRenderCallback", user.c_str());
      setRemoteVideoRenderCallback(user.c_str(), static_cast<MERVOVideoPixelFormat>(kRtmpPixelFormat),
                                   static_cast<MERVOVideoBufferType>(kRtmpBufferType), nullptr);
    }
    m_rtmpSinkManager->FreeRtmpVideoSinkCallBack(user, streamType);
  }
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (!m_conferenceInstance) {
    MERVO_LOG_ERROR("%s", kConferenceMissing);
  } else if (streamType == MERVOVideoStreamType_SUB) {
    m_conferenceInstance->unsubscribeScreen(user);
  } else {
    m_conferenceInstance->unsubscribeVideo(user);
  }
}

void Self::stopAllRemoteView() {
  MERVO_LOG_INFO("stopAllRemoteView In");
  {
    std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
    if (!isRoomState(kRoomStateInRoom)) {
      MERVO_LOG_INFO("mervo_sdk: stopAllRemoteView, not in room");
      return;
    }
  }
  // Filled by the conference on the caller's thread and passed on, so the loop step unsubscribes
  // the users named at the time of the call. Without a conference both lists stay empty and the
  // step is still dispatched.
  std::vector<std::string> videoUsers;
  std::vector<std::string> screenUsers;
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      m_conferenceInstance->stopAllRemoteViews(kVideoMediaMask, videoUsers, screenUsers);
    } else {
      MERVO_LOG_ERROR("%s", kConferenceMissing);
    }
  }
  dispatchLogged("stopAllRemoteView", &Self::stopAllRemoteViewInLoop, videoUsers, screenUsers);
}

void Self::stopAllRemoteViewInLoop(const std::vector<std::string>& videoUsers,
                                   const std::vector<std::string>& screenUsers) {
  if (m_logReport) m_logReport->stopAllRemoteView();
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (!m_conferenceInstance) {
    MERVO_LOG_ERROR("%s", kConferenceMissing);
    return;
  }
  m_conferenceInstance->unsubscribeAll(kVideoMediaMask, videoUsers, screenUsers);
}

// ---- Remote video mutes and layers.

void Self::muteRemoteVideoStreamInLoop(const char* userId, bool mute) {
  const std::string user = userId != nullptr ? userId : "";
  MERVO_LOG_INFO("muteRemoteVideoStreamInLoop In");
  if (m_logReport) m_logReport->muteRemoteVideoStream(user.c_str(), mute);
  MERVO_LOG_INFO("mervo_sdk: user mute remote stream,userid %s", user.c_str());
  // Held to the end, so the in-room check still applies while the conference is called. The room
  // lock is taken before the conference lock; code that needs both must keep that order.
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("mervo_sdk: muteRemoteVideoStream, not in room");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      m_conferenceInstance->muteRemoteStream(user, kVideoMediaMask, mute, std::string());
    } else {
      MERVO_LOG_ERROR("%s", kConferenceMissing);
    }
  }
  MERVO_LOG_INFO("muteRemoteVideoStreamInLoop Out");
}

void Self::muteAllRemoteVideoStreamsInLoop(bool mute) {
  MERVO_LOG_INFO("muteAllRemoteVideoStreamsInLoop In");
  if (m_logReport) m_logReport->muteAllRemoteVideoStreams(mute);
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("mervo_sdk: muteAllRemoteVideoStreams, not in room");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      // The mask makes the mute cover remote cameras and screens alike.
      m_conferenceInstance->muteAllRemoteStream(kVideoMediaMask, mute);
    } else {
      MERVO_LOG_ERROR("%s", kConferenceMissing);
    }
  }
  MERVO_LOG_INFO("muteAllRemoteVideoStreamsInLoop Out");
}

// A layer change is a new video subscription with another layer name. The sub stream has no
// layers, so it is logged and ignored here instead of subscribing the screen.
void Self::setRemoteVideoStreamTypeInLoop(const char* userId, MERVOVideoStreamType streamType) {
  const std::string user = userId != nullptr ? userId : "";
  MERVO_LOG_INFO("setRemoteVideoStreamTypeInLoop In");
  if (m_logReport) m_logReport->setRemoteVideoStreamType(user.c_str(), streamType);
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (!m_conferenceInstance) {
      MERVO_LOG_ERROR("%s", kConferenceMissing);
    } else if (const char* rid = ridOf(streamType)) {
      m_conferenceInstance->subscribeVideo(user, rid);
    } else {
      MERVO_LOG_INFO("not suppport video stream type %u", static_cast<unsigned>(streamType));
    }
  }
  MERVO_LOG_INFO("setRemoteVideoStreamTypeInLoop Out");
}

// ---- Encoder, QoS and render parameters.

void Self::setVideoEncoderParam(const MERVOVideoEncParamExt& params) {
  // Once set it stays for the facade's life.
  if (params.keepPixelFormat) m_keepPixelFormat.exchange(true);
  // The pixel format flag above is already set when this is dispatched, so it does not wait for
  // the loop.
  dispatch("setVideoEncoderParam", &Self::setVideoEncoderParamInLoop, params);
}

void Self::setVideoEncoderParamInLoop(const MERVOVideoEncParamExt& params) {
  MERVO_LOG_INFO("setVideoEncoderParamInLoop In");
  if (m_logReport) m_logReport->setVideoEncoderParam(params);
  std::lock_guard<std::mutex> cameraLock(m_cameraMutex);
  m_cameraEncParam = params;
  // The struct copy above carries the caller's fmtp pointer. The text is copied into a member and
  // the stored pointer aimed at it, so it does not depend on the caller's string; a null becomes
  // an empty text. The two members must be updated together.
  m_cameraEncFmtp = params.fmtp != nullptr ? params.fmtp : "";
  m_cameraEncParam.fmtp = m_cameraEncFmtp.c_str();
  normaliseRates(m_cameraEncParam, &MERVOVideoEncParamExt::fps, &MERVOVideoEncParamExt::maxBitrate,
                 &MERVOVideoEncParamExt::minBitrate);
  // A source already in place takes the new size and rate without a restart. The resolution mode
  // is not applied in this step; startLocalPreviewImpl hands it to the source.
  if (m_localVideoSource) {
    const uint64_t size = resolutionSize(m_cameraEncParam.resolution);
    const auto width = static_cast<int32_t>(size & 0xffffffffu);
    const auto height = static_cast<int32_t>(size >> 32);
    if (width > 0 && height > 0) {
      m_localVideoSource->SetResolution(width, height);
      if (m_cameraEncParam.fps != 0) m_localVideoSource->SetFrameRate(m_cameraEncParam.fps);
    }
  }
  // The parameters are stored even without a room, and a later publish reads them from there. With
  // a room the update addresses the big layer only; the small and middle layers are configured by
  // their own steps.
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    const VideoEncodeParam encode = encodeParamsOf(m_cameraEncParam);
    MERVO_LOG_INFO("[request] call updateVideoCodec func in setVideoEncoderParamInLoop");
    room->updateVideoCodec(getRoomId(), m_localVideoPublicationId, encode, SimulcastType::kBig);
  }
  MERVO_LOG_INFO("setVideoEncoderParamInLoop Out");
}

void Self::setNetworkQosParamInLoop(const MERVONetworkQosParam& params) {
  MERVO_LOG_INFO("setNetworkQosParamInLoop In");
  if (m_logReport) m_logReport->setNetworkQosParam(params);
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    // Only 1 and 2 are accepted; a 3 is logged and goes no further, though the report above
    // already has it. Nothing is stored, so a call made without a room has no effect on a room
    // entered later.
    if (params.preference != 1 && params.preference != 2) {
      MERVO_LOG_INFO("error preference type.");
      return;
    }
    MERVO_LOG_INFO("[request] call setSendNetworkQosParam func in setNetworkQosParamInLoop");
    NetworkQosParam qos;
    qos.preference = params.preference;
    room->setSendNetworkQosParam(getRoomId(), qos);
  }
  MERVO_LOG_INFO("setNetworkQosParamInLoop Out");
}

void Self::setLocalRenderParamsInLoop(const MERVORenderParams& params) {
  MERVO_LOG_INFO("setLocalRenderParamsInLoop In");
  if (m_logReport) m_logReport->setLocalRenderParams(params);
  {
    std::lock_guard<std::mutex> lock(m_localPreviewMutex);
    // Creates the sink when there is none, so parameters may be set before the preview.
    // startLocalPreview then finds this sink and gives it a window. The stored copy serves sinks
    // created after a stop.
    if (!m_localPreviewSink) {
      m_localPreviewSink = m_localRenderSinkFactory ? m_localRenderSinkFactory() : std::make_shared<MacRenderSink>();
    }
    m_localPreviewSink->SetRenderParams(params);
    m_localRenderParams = params;
  }
  MERVO_LOG_INFO("setLocalRenderParamsInLoop Out");
}

void Self::setVideoEncoderRotationInLoop(MERVOVideoRotation rotation) {
  MERVO_LOG_INFO("setVideoEncoderRotationInLoop In");
  if (m_logReport) m_logReport->setVideoEncoderRotation(static_cast<uint32_t>(rotation));
  MERVO_LOG_INFO("setVideoEncoderRotationInLoop Out");
}

void Self::setVideoEncoderMirrorInLoop(bool mirror) {
  MERVO_LOG_INFO("setVideoEncoderMirrorInLoop In");
  if (m_logReport) m_logReport->setVideoEncoderMirror(mirror);
  {
    std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
    // Kept as well as applied: consumers made or published later read it, while a current one
    // changes at once. The publication lock covers both, so a consumer cannot be created between
    // the two with the old value.
    m_encoderMirror = mirror;
    if (m_videoPublication.videoConsumer) m_videoPublication.videoConsumer->SetMirror(mirror);
  }
  MERVO_LOG_INFO("setVideoEncoderMirrorInLoop Out");
}

void Self::setRemoteRenderParamsInLoop(const char* userId, MERVOVideoStreamType streamType,
                                       const MERVORenderParams& params) {
  const std::string user = userId != nullptr ? userId : "";
  MERVO_LOG_INFO("setRemoteRenderParamsInLoop In");
  if (m_logReport) m_logReport->setRemoteRenderParams(user.c_str(), streamType, params);
  // Outside a room the parameters are reported and then dropped; nothing is kept for a later
  // entry.
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("mervo_sdk: setRemoteRenderParams, not in room");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      m_conferenceInstance->setRemoteVideoSinkParams(user, streamType, params);
    } else {
      MERVO_LOG_ERROR("%s", kConferenceMissing);
    }
  }
  MERVO_LOG_INFO("setRemoteRenderParamsInLoop Out");
}

// ---- Small and middle layers.

namespace {

// Layer parameters come straight from the caller and are not stored, so the rules are applied on
// each call, here on the converted fields. A converted bitrate of 100 with a minBitrate of 0 comes
// out as 200 for both.
VideoEncodeParam layerParamsOf(const MERVOVideoEncParamExt& params) {
  VideoEncodeParam out = encodeParamsOf(params);
  normaliseRates(out, &VideoEncodeParam::frameRate, &VideoEncodeParam::bitrate, &VideoEncodeParam::minBitrate);
  return out;
}

}  // namespace

void Self::enableSmallVideoStreamInLoop(bool enable, const MERVOVideoEncParamExt& params) {
  MERVO_LOG_INFO("enableSmallVideoStreamInLoop In");
  if (m_logReport) m_logReport->enableSmallVideoStream(enable, params);
  // The layer belongs to the camera's publication and is addressed by its id. Without a room the
  // call is only reported, and nothing is remembered for later.
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    const VideoEncodeParam layer = layerParamsOf(params);
    if (enable) {
      MERVO_LOG_INFO("[request] call enableSmallVideo func in enableSmallVideoStreamInLoop");
      room->enableSmallVideo(getRoomId(), m_localVideoPublicationId, layer, nullptr);
    } else {
      MERVO_LOG_INFO("[request] call disableSmallVideo func in enableSmallVideoStreamInLoop");
      room->disableSmallVideo(getRoomId(), m_localVideoPublicationId);
    }
  }
  MERVO_LOG_INFO("enableSmallVideoStreamInLoop Out");
}

void Self::enableMiddleVideoStreamInLoop(bool enable, const MERVOVideoEncParamExt& params) {
  MERVO_LOG_INFO("enableMiddleVideoStreamInLoop In");
  // Works on the same publication id as the small layer, and like it keeps no state when there is
  // no room.
  if (const std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    const VideoEncodeParam layer = layerParamsOf(params);
    if (enable) {
      MERVO_LOG_INFO("[request] call enableMiddleVideo func in enableMiddleVideoStreamInLoop");
      room->enableMiddleVideo(getRoomId(), m_localVideoPublicationId, layer, nullptr);
    } else {
      MERVO_LOG_INFO("[request] call disableMiddleVideo func in enableMiddleVideoStreamInLoop");
      room->disableMiddleVideo(getRoomId(), m_localVideoPublicationId);
    }
  }
  MERVO_LOG_INFO("enableMiddleVideoStreamInLoop Out");
}

// ---- Role switch and the remote screen watermark.

void Self::publishAfterSwitchRole(bool mayPublish) {
  // Nothing is published unless the new role is anchor and the caller allows it.
  if (!m_isAnchor.load() || !mayPublish) return;
  // The custom image takes the camera's place when it is there.
  publishCustomImageAfterSwitchRole();
  {
    const VideoEncodeParam encode = encodeParamsOf(cameraEncoderParams());
    std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
    const std::shared_ptr<IRoomManager> room = currentRoomInstance();
    // Here the id decides, not the published state: -1 means there is no publication, so a camera
    // that already has one is left alone. The consumer must exist, which means the preview was
    // started earlier.
    if (room && m_videoPublication.videoConsumer && m_localVideoPublicationId == -1) {
      MERVO_LOG_INFO("[request] call publishVideo func with local video in switchRoleInLoop");
      m_localVideoPublicationId =
          room->publishVideo(getRoomId(), m_videoPublication.videoConsumer, encode, m_videoPublication.userMuted);
      m_videoPublication.published = kPublishRequested;
    }
  }
  publishMicAfterSwitchRole();
  publishScreenAfterSwitchRole();
  mixMusicAfterSwitchRole();
  publishScreenAudioAfterSwitchRole();
}

void Self::enableRemoteScreenWatermark(bool enable, const char* text) {
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  // Logged before the assignment, because the line shows the old state next to the new one.
  MERVO_LOG_INFO("enableRemoteScreenWatermark from %d to %d", m_remoteScreenWatermark ? 1 : 0, enable ? 1 : 0);
  // Switch and text are kept even without a conference, and the two getters return them under the
  // same lock. A null text is stored as an empty one.
  m_remoteScreenWatermark = enable;
  m_remoteScreenWatermarkText = text != nullptr ? text : "";
  if (m_conferenceInstance) m_conferenceInstance->enableWatermark(enable, m_remoteScreenWatermarkText);
}

}  // namespace mervo
