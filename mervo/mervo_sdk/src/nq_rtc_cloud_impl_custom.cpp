// Application-fed video, image and audio, the camera's process callback and
// the video render callbacks.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame_process_callback.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_custom_audio_source.h"
#include "mervo/mervo_sdk/src/nq_rtc_custom_video_source.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/mervo_sdk/src/type_convert.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/video_publisher_config.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/filter/ext_video_beauty_filter.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"

#include <utility>

namespace mervo {

using Self = NqRTCCloudImpl;

namespace {

// This code covers more than pixel formats: refused picture sizes, short buffers and unusable
// audio rates, channels or lengths are reported with it too.
constexpr int32_t kFormatNotSupported = -1337;
constexpr int32_t kBufferTypeNotSupported = -1338;
// The user id that setRemoteVideoRenderCallback puts in place of a null or empty one.
constexpr const char* kAllUsers = "all";
constexpr const char* kRenderCallbackName = "render_callback";
constexpr const char* kAudioFrameCallbackName = "AudioFrameCallback";
// The largest picture the video path takes from the application.
constexpr int64_t kMaxCustomWidth = 7680;
// The LL suffixes keep the product in 64 bits; it comes to 33,177,600 pixels.
constexpr int64_t kMaxCustomPixels = 7680LL * 4320LL;

// The public pixel format as the frame carries it inside; 2, 5 and 0 are
// refused before this.
int32_t customCoreFormat(int32_t format, bool keepPixelFormat) {
  // Three formats depend on keepPixelFormat. Without it 3 becomes 13, 8 becomes 14 and 10 becomes
  // 11; with it they keep their number. A value with no case comes out as 0.
  switch (format) {
    case 1: return 1;
    case 3: return keepPixelFormat ? 3 : 13;
    case 8: return keepPixelFormat ? 8 : 14;
    case 9: return 9;
    case 10: return keepPixelFormat ? 10 : 11;
    case 4: case 6: case 7: case 12: case 99: case 100: case 101: case 102: return format;
    default: return 0;
  }
}

// The rates the audio consumer resamples from.
bool acceptedSampleRate(uint32_t rate) {
  switch (rate) {
    case 8000: case 16000: case 24000: case 32000: case 44100: case 48000: case 96000: case 192000:
      return true;
    default:
      return false;
  }
}

// Wraps the out-parameter converter so that it can be used inside an expression. The result stays
// 0 if the converter leaves it untouched.
int32_t corePixelFormat(int32_t format, bool keep) {
  int32_t out = 0;
  TypeConvert::convertVideoPixelFormat(format, out, keep);
  return out;
}

int32_t coreBufferType(int32_t type) {
  int32_t out = 0;
  TypeConvert::convertVideoBufferType(type, out);
  return out;
}

// Builds the view of a core frame that the process callback is given. The data pointer is shared,
// not copied, so writing through it changes the core frame's pixels. Timestamp, rotation and both
// frame rates are fixed values here and are not taken from the core frame.
MERVOVideoFrame publicFrameOf(const VideoFrame& frame) {
  MERVOVideoFrame out;
  int32_t format = 0;
  int32_t type = 0;
  TypeConvert::convertVideoPixelFormatBack(frame.format_, format);
  TypeConvert::convertVideoBufferTypeBack(frame.buffer_type_, type);
  out.pixelFormat = format;
  out.bufferType = type;
  out.data = frame.data_;
  out.handle = -1;
  out.length = frame.length_;
  out.width = frame.width_;
  out.height = frame.height_;
  out.timestamp = 0;
  out.rotation = 0;
  out.frameRate = 20;
  out.userFrameRate = 20;
  return out;
}

}  // namespace

// ---- Accessors.

std::shared_ptr<VideoSource> Self::localVideoSource() {
  // The copy of the shared pointer is made under the lock, so the caller can go on using the
  // source after the member is reset or replaced on another thread.
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  return m_localVideoSource;
}
std::shared_ptr<VideoSource> Self::imageSource() {
  std::lock_guard<std::mutex> lock(m_videoSourceMutex);
  return m_imageSource;
}
bool Self::customVideoCapture() {
  std::lock_guard<std::mutex> lock(m_customVideoMutex);
  return m_customVideoCapture;
}
bool Self::customAudioCapture() {
  std::lock_guard<std::mutex> lock(m_customAudioMutex);
  return m_customAudioCapture;
}
std::shared_ptr<NqRTCVideoRenderCallbackSink> Self::localRenderCallbackSink() {
  std::lock_guard<std::mutex> lock(m_localRenderSinkMutex);
  return m_localRenderCallbackSink;
}
std::shared_ptr<NqRTCVideoRenderCallbackSink> Self::screenRenderSink() {
  std::lock_guard<std::mutex> lock(m_screenRenderSinkMutex);
  return m_screenRenderSink;
}
// The consumer stored here is the one setCustomVideoCaptureFormatInLoop adds the process filter
// to, under the same mutex.
void Self::setCameraConsumer(std::shared_ptr<MERVOVideoConsumer> consumer) {
  std::lock_guard<std::mutex> lock(m_cameraMutex);
  m_cameraConsumer = std::move(consumer);
}
// enableCustomAudioCaptureInLoop reads this sink when it starts, and attaches it to the custom
// source if it is set by then.
void Self::setAudioFrameCallbackSink(std::shared_ptr<NqRTCAudioFrameCallbackSink> sink) {
  std::lock_guard<std::mutex> lock(m_frameSinkMutex);
  m_audioFrameCallbackSink = std::move(sink);
}
// Returns a copy and leaves the waiting requests in place; applyPendingRemoteRenderCallbacks is
// what takes them out of the map.
std::map<std::string, Self::PendingRenderCallback> Self::pendingRemoteRenderCallbacks() {
  std::lock_guard<std::mutex> lock(m_pendingRenderMutex);
  return m_pendingRemoteRenderCallbacks;
}

// Tells both the log report and the application about a frame that was turned away. Without a
// callback hub it returns first, so the log report gets nothing either.
void Self::reportRefusedFrame(int32_t code, const char* message) {
  std::shared_ptr<NqRTCCoreCallback> hub = coreCallback();
  if (!hub) return;
  if (m_logReport) m_logReport->onError(code, message, nullptr);
  hub->onError(code, message, nullptr);
}

// Registers the sink on the consumer through a weak pointer, so the consumer does not keep a
// replaced sink alive. Once the last owner has dropped the sink, frames are skipped; while OnFrame
// runs, the locked pointer holds the sink.
void Self::connectRenderSink(const std::shared_ptr<MERVOVideoConsumer>& consumer,
                             const std::shared_ptr<NqRTCVideoRenderCallbackSink>& sink) {
  std::weak_ptr<NqRTCVideoRenderCallbackSink> weak = sink;
  consumer->AddCallback(
      [weak](const VideoFrame* frame) {
        if (std::shared_ptr<NqRTCVideoRenderCallbackSink> live = weak.lock()) live->OnFrame(frame);
      },
      kRenderCallbackName);
}

// ---- Custom video.

void Self::enableCustomVideoCapture(bool enable) {
  dispatch("enableCustomVideoCapture", &Self::enableCustomVideoCaptureInLoop, enable);
}

void Self::enableCustomVideoCaptureInLoop(bool enable) {
  MERVO_LOG_INFO("enableCustomVideoCaptureInLoop In");
  if (m_logReport) m_logReport->enableCustomVideoCapture(enable);
  // The stop path releases the camera or the earlier custom source with
  // its publication, render consumer and render callback sink.
  stopLocalPreviewImp(false);
  MERVO_LOG_INFO("mervo_sdk: enableCustomVideoCapture, enable(%d)", enable ? 1 : 0);
  if (enable) {
    // Held until the source, its publication and its render path are in place, so
    // sendCustomVideoData cannot push into a half-built chain. The publication and render sink
    // mutexes are taken inside this one, and that order must stay the same elsewhere.
    std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
    if (!m_localVideoSource) m_localVideoSource = std::make_shared<NqRTCCustomVideoSource>();
    m_localVideoSource->Start();
    {
      std::lock_guard<std::mutex> publicationLock(m_videoPublicationMutex);
      // An existing consumer is kept; otherwise the new one is stored in the publication even when
      // no room is joined. The consumer is handed a weak pointer, so ownership of the source stays
      // with m_localVideoSource.
      if (!m_videoPublication.videoConsumer) {
        auto consumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(m_localVideoSource), false);
        consumer->ConnectSource();
        consumer->SetMirror(m_encoderMirror);
        m_videoPublication.videoConsumer = consumer;
      }
      std::shared_ptr<IRoomManager> room = currentRoomInstance();
      // Publishing needs a joined room and a publication that is still at kPublishNone. Moving it
      // to kPublishRequested below is what stops a second enable from publishing the same video
      // twice.
      if (isRoomState(kRoomStateInRoom) && m_videoPublication.published == kPublishNone && room &&
          m_videoPublication.videoConsumer) {
        MERVO_LOG_INFO("mervo_sdk: start publish customer video");
        VideoEncodeParam param;
        TypeConvert::convertVideoEncParam(m_cameraEncParam, param);
        MERVO_LOG_INFO("[request] call publishVideo func in enableCustomVideoCaptureInLoop");
        m_localVideoPublicationId =
            room->publishVideo(getRoomId(), m_videoPublication.videoConsumer, param, m_videoPublication.userMuted);
        m_videoPublication.published = kPublishRequested;
      }
    }
    // The callback is copied out in a short scope because the same mutex is locked again further
    // down, and a std::mutex must not be locked twice by one thread.
    NqRTCVideoRenderCallback* callback = nullptr;
    {
      std::lock_guard<std::mutex> sinkLock(m_localRenderSinkMutex);
      callback = m_localVideoRenderCallback;
    }
    // Without a registered callback no render consumer or sink is built here. A callback set later
    // is wired by setLocalVideoRenderCallbackInLoop, which finds the source already in
    // m_localVideoSource.
    if (callback) {
      if (!m_localRenderConsumer) {
        m_localRenderConsumer =
            std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(m_localVideoSource), false);
        m_localRenderConsumer->ConnectSource();
      }
      std::lock_guard<std::mutex> sinkLock(m_localRenderSinkMutex);
      // A sink made by setLocalVideoRenderCallback is reused with the format it was given; a new
      // one is built only if there is none.
      if (!m_localRenderCallbackSink) {
        // Custom video always renders as I420 in memory.
        m_localRenderCallbackSink =
            std::make_shared<NqRTCVideoRenderCallbackSink>(getUserId(), MERVOVideoStreamType_BIG, callback, 1, 1);
      }
      connectRenderSink(m_localRenderConsumer, m_localRenderCallbackSink);
      // The frame rate limit is kept in its own atomic, so a sink rebuilt here gets the limit last
      // asked for through setLocalVideoRenderCallback.
      m_localRenderCallbackSink->setFps(m_localRenderFps.load());
      m_localRenderCallbackSink->Start();
    }
  }
  {
    // Taken only after m_videoSourceMutex has been released. sendCustomVideoData locks this mutex
    // first and the source mutex second, so nesting them the other way round here could deadlock.
    // Setting the flag last also means that, on a first enable, frames are dropped until the
    // source is ready.
    std::lock_guard<std::mutex> lock(m_customVideoMutex);
    m_customVideoCapture = enable;
  }
  MERVO_LOG_INFO("enableCustomVideoCaptureInLoop Out");
}

void Self::sendCustomVideoData(MERVOVideoFrame* frame) {
  // Both locks are held until the frame has been pushed. They keep the two capture flags and the
  // two source pointers steady, so enableCustomImageCaptureInLoop cannot stop the image source
  // halfway through a push.
  std::lock_guard<std::mutex> customLock(m_customVideoMutex);
  std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
  if (frame == nullptr) return;
  if (frame->bufferType != MERVOVideoBufferType_MEMORY) {
    reportRefusedFrame(kBufferTypeNotSupported, "video frame buffer type not support");
    return;
  }
  // These three values have no case in customCoreFormat and would come out of it as 0.
  if (frame->pixelFormat == 0 || frame->pixelFormat == 2 || frame->pixelFormat == 5) {
    reportRefusedFrame(kFormatNotSupported, "video frame pixel format not support");
    return;
  }
  const int32_t coreFormat = customCoreFormat(frame->pixelFormat, m_keepPixelFormat.load());
  // A frame shorter than its picture, or of no or an absurd size, would
  // make the conversions read past the application's buffer.
  const int64_t w = frame->width;
  const int64_t h = frame->height;
  // Width and height are widened to 64 bits first, so the products here and in the test below are
  // not cut to 32 bits.
  const int64_t needed = VideoFrameBytes(coreFormat, w, h);
  // The width limit applies to the height as well, so portrait pictures fit, and the pixel limit
  // then bounds the area. 7680x4320 and 4320x7680 both give 33,177,600 pixels and pass, while
  // 7680x7680 gives 58,982,400 and is refused although neither side is too long.
  if (w <= 0 || h <= 0 || w > kMaxCustomWidth || h > kMaxCustomWidth || w * h > kMaxCustomPixels ||
      frame->data == nullptr || frame->length <= 0 || frame->length < needed) {
    MERVO_LOG_ERROR("video frame %dx%d of %d bytes refused", frame->width, frame->height, frame->length);
    reportRefusedFrame(kFormatNotSupported, "video frame pixel format not support");
    return;
  }
  VideoFrame core;
  core.buffer_type_ = kBufferTypeBytes;
  // The core frame borrows the application's buffer; no pixels are copied at this point.
  core.data_ = frame->data;
  core.texture_id_ = frame->handle;
  core.length_ = frame->length;
  core.width_ = frame->width;
  core.height_ = frame->height;
  core.timestamp_ = frame->timestamp;
  core.frame_rate_ = frame->frameRate;
  core.user_frame_rate_ = frame->userFrameRate;
  // The cast folds two range checks into one: -1 turns into 4294967295 and fails just as 4 does,
  // leaving 0 to 3. Such a frame is dropped with a log line, and unlike the refusals above it does
  // not reach the application's onError.
  if (static_cast<uint32_t>(frame->rotation) > 3) {
    MERVO_LOG_INFO("invalid rotation %d", frame->rotation);
    return;
  }
  core.rotation_ = frame->rotation;
  core.format_ = coreFormat;
  // One call can feed both sources when both captures are on. The pointer is tested along with the
  // flag because, while custom video is being turned off, the source is released before the flag
  // is cleared.
  if (m_customVideoCapture && m_localVideoSource) m_localVideoSource->PushVideoFrame(&core);
  if (m_customImageCapture && m_imageSource) m_imageSource->PushVideoFrame(&core);
}

// ---- Custom image.

void Self::enableCustomImageCapture(bool enable) {
  dispatch("enableCustomImageCapture", &Self::enableCustomImageCaptureInLoop, enable);
}

void Self::enableCustomImageCaptureInLoop(bool enable) {
  MERVO_LOG_INFO("enableCustomImageCaptureInLoop In");
  {
    // Held for the whole switch, so sendCustomVideoData waits until source, consumer, publication
    // and flag agree again.
    std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
    std::shared_ptr<IRoomManager> room = currentRoomInstance();
    const std::string roomId = getRoomId();
    // Records that the publication's consumer was really swapped. Without a swap there is no mute
    // request to send or hold, and since a swap needs a room, room is not null wherever this is
    // true.
    bool muteStep = false;
    if (enable) {
      if (!m_imageSource) m_imageSource = std::make_shared<NqRTCCustomVideoSource>();
      m_imageSource->Start();
      if (!m_pubCustomImageConsumer) {
        m_pubCustomImageConsumer =
            std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(m_imageSource), false);
        m_pubCustomImageConsumer->ConnectSource();
      }
      MERVO_LOG_INFO("m_roomInstance:%p,m_pubCustomImageConsumer:%p,m_localVideoPublicationId: %d",
                     static_cast<void*>(room.get()), static_cast<void*>(m_pubCustomImageConsumer.get()),
                     static_cast<int>(m_localVideoPublicationId));
      // The image does not get a publication of its own: it takes over the existing video
      // publication by swapping its consumer. An id of -1 means there is none, and the image
      // consumer then waits for publishCustomImageAfterSwitchRole.
      if (isRoomState(kRoomStateInRoom) && room && m_localVideoPublicationId != -1) {
        MERVO_LOG_INFO("mervo_sdk: start publish customer image");
        MERVO_LOG_INFO("[request] call updateVideoConsumer func in enableCustomImageCaptureInLoop");
        room->updateVideoConsumer(roomId, m_localVideoPublicationId, m_pubCustomImageConsumer);
        muteStep = true;
      }
    } else {
      std::shared_ptr<VideoConsumer> publishConsumer;
      {
        // The camera's consumer stayed in m_videoPublication while the image was shown, which is
        // what makes it possible to swap it back here.
        std::lock_guard<std::mutex> publicationLock(m_videoPublicationMutex);
        publishConsumer = m_videoPublication.videoConsumer;
      }
      if (isRoomState(kRoomStateInRoom) && room && publishConsumer && m_localVideoPublicationId != -1) {
        MERVO_LOG_INFO("[request] call updateVideoConsumer func in enableCustomImageCaptureInLoop");
        room->updateVideoConsumer(roomId, m_localVideoPublicationId, publishConsumer);
        muteStep = true;
      }
      // The publication holds the camera's consumer again; the image's goes.
      m_pubCustomImageConsumer.reset();
      if (m_imageSource) {
        m_imageSource->Stop();
        m_imageSource.reset();
      }
    }
    // Starting the image unmutes the publication and stopping it mutes the publication, so the
    // camera's consumer comes back muted on the room side.
    const bool mute = !enable;
    if (muteStep && m_localVideoPublicationId != -1 && !roomId.empty()) {
      if (networkOn()) {
        MERVO_LOG_INFO(mute ? "mervo_sdk: send vmute" : "mervo_sdk: send unvmute");
        MERVO_LOG_INFO(mute ? "[request] call muteLocalVideo func with true in enableCustomImageCaptureInLoop"
                            : "[request] call muteLocalVideo func with false in enableCustomImageCaptureInLoop");
        room->muteLocalVideo(roomId, m_localVideoPublicationId, mute);
      } else {
        // The held request may run much later, so it keeps only a weak pointer to the room and
        // does nothing if the room has gone. It also uses the publication id handed to it when it
        // runs, not the id known now.
        std::weak_ptr<IRoomManager> weakRoom = room;
        holdMute(kRequestVideo, [weakRoom, roomId, mute](int64_t publicationId) {
          if (std::shared_ptr<IRoomManager> live = weakRoom.lock()) live->muteLocalVideo(roomId, publicationId, mute);
        });
        MERVO_LOG_INFO(mute ? "cache muteLocalVideo request with true." : "cache muteLocalVideo request with false.");
      }
    }
    // Set while m_videoSourceMutex is still held, because that is the lock under which
    // sendCustomVideoData reads this flag. Unlike the custom video flag, it needs no second mutex
    // here.
    m_customImageCapture = enable;
  }
  MERVO_LOG_INFO("enableCustomImageCaptureInLoop Out");
}

// Publishes the waiting image consumer as the local video when nothing is published yet. It uses
// the camera's encoder parameters, because the image shares the camera's publication slot and id.
void Self::publishCustomImageAfterSwitchRole() {
  VideoEncodeParam param;
  TypeConvert::convertVideoEncParam(cameraEncoderParams(), param);
  std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
  std::lock_guard<std::mutex> publicationLock(m_videoPublicationMutex);
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  // An id other than -1 means a video publication already exists; publishing again would overwrite
  // its id and lose track of it.
  if (!room || !m_pubCustomImageConsumer || m_localVideoPublicationId != -1) return;
  const std::string roomId = getRoomId();
  MERVO_LOG_INFO("[request] call publishVideo func with custom image in switchRoleInLoop");
  m_localVideoPublicationId =
      room->publishVideo(roomId, m_pubCustomImageConsumer, param, m_videoPublication.userMuted);
  m_videoPublication.published = kPublishRequested;
  // The image is shown, whatever the camera's mute was.
  MERVO_LOG_INFO("[request] call muteLocalVideo func with false in switchRoleInLoop");
  room->muteLocalVideo(roomId, m_localVideoPublicationId, false);
  m_videoMuted = false;
}

// ---- The camera's process callback (the interface's name for it).

int32_t Self::setCustomVideoCaptureFormat(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                          NqRTCVideoFrameProcessCallback* callback) {
  if (pixelFormat != MERVOVideoPixelFormat_BGRA32) {
    MERVO_LOG_ERROR("unsupport format %u", static_cast<unsigned>(pixelFormat));
    return kFormatNotSupported;
  }
  if (bufferType != MERVOVideoBufferType_MEMORY) {
    MERVO_LOG_ERROR("unsupport video buffer type %u", static_cast<unsigned>(bufferType));
    return kBufferTypeNotSupported;
  }
  {
    // The callback is stored at once, before any task is posted, so it is replaced even when there
    // is no loop. processVideoFrame holds the same mutex during delivery, so when this scope ends
    // the earlier callback is no longer running and will not be called again.
    std::lock_guard<std::mutex> lock(m_processCallbackMutex);
    m_videoFrameProcessCallback = callback;
  }
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  // Without a loop the filter is not installed by this call, yet the result is still 0; the return
  // value speaks for the arguments, not for the camera.
  if (!loop) return 0;
  if (onLoopThread(*loop)) {
    // Both values were checked above, so the accepted constants can be passed on. On the loop
    // thread the work is done inline and has finished by the time the caller gets its result.
    setCustomVideoCaptureFormatInLoop(MERVOVideoPixelFormat_BGRA32, MERVOVideoBufferType_MEMORY, callback);
    dispatchOut("setCustomVideoCaptureFormat");
  } else {
    loop->postTask([this, callback] {
      setCustomVideoCaptureFormatInLoop(MERVOVideoPixelFormat_BGRA32, MERVOVideoBufferType_MEMORY, callback);
    });
  }
  return 0;
}

void Self::setCustomVideoCaptureFormatInLoop(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                             NqRTCVideoFrameProcessCallback* /*callback*/) {
  // The camera mutex comes before the video source mutex; code that needs both has to keep this
  // order.
  std::lock_guard<std::mutex> cameraLock(m_cameraMutex);
  std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
  // The filter is created once and reused. It calls processVideoFrame, which looks up the current
  // callback for each frame, so changing the callback does not need a new filter.
  if (!m_videoProcessFilter) {
    m_videoProcessFilter = std::make_shared<ExtVideoBeautyFilter>(
        [this](VideoFrame* input, VideoFrame* output) { processVideoFrame(input, output); });
  }
  ExtVideoBeautyParam param;
  param.pixel_format = corePixelFormat(pixelFormat, m_keepPixelFormat.load());
  param.buffer_type = coreBufferType(bufferType);
  m_videoProcessFilter->SetParam(&param);
  // With no camera consumer the filter is still created, configured and kept in
  // m_videoProcessFilter.
  if (m_cameraConsumer) m_cameraConsumer->AddFilter(m_videoProcessFilter);
}

// Runs the application's callback on one frame. Both public frames are local views: what the
// callback writes through the destination's data pointer lands in the output frame, but changes to
// fields such as width or format are not carried back.
void Self::processVideoFrame(VideoFrame* input, VideoFrame* output) {
  if (input == nullptr || output == nullptr) return;
  MERVOVideoFrame source = publicFrameOf(*input);
  MERVOVideoFrame destination = publicFrameOf(*output);
  std::lock_guard<std::mutex> lock(m_processCallbackMutex);
  if (m_videoFrameProcessCallback) m_videoFrameProcessCallback->onProcessVideoFrame(&source, &destination);
}

// ---- Custom audio.

void Self::enableCustomAudioCapture(bool enable) {
  dispatch("enableCustomAudioCapture", &Self::enableCustomAudioCaptureInLoop, enable);
}

void Self::enableCustomAudioCaptureInLoop(bool enable) {
  MERVO_LOG_INFO("enableCustomAudioCaptureInLoop In");
  if (m_logReport) m_logReport->enableCustomAudioCapture(enable);
  // The microphone's stop withdraws (or parks the withdrawal of) the local
  // audio publication and releases the source and consumer, custom or not.
  stopLocalAudio();
  MERVO_LOG_INFO("mervo_sdk: enableCustomAudioCapture, enable(%d)", enable ? 1 : 0);
  if (enable) {
    // Lock order for audio is m_audioSourceMutex first, then m_micAudioMutex or m_frameSinkMutex
    // inside it.
    std::lock_guard<std::mutex> sourceLock(m_audioSourceMutex);
    if (!m_micSource) m_micSource = std::make_shared<NqRTCCustomAudioSource>();
    m_micSource->Start();
    {
      std::lock_guard<std::mutex> micLock(m_micAudioMutex);
      // A reference into the publication, so the consumer created below is stored there directly.
      std::shared_ptr<AudioConsumer>& consumer = m_micAudioPublication.audioConsumer;
      if (!consumer) {
        consumer = std::make_shared<MERVOAudioConsumer>(m_micSource);
        consumer->ConnectSource();
      }
      std::shared_ptr<IRoomManager> room = currentRoomInstance();
      if (isRoomState(kRoomStateInRoom) && m_micAudioPublication.published == kPublishNone && room && consumer) {
        MERVO_LOG_INFO("mervo_sdk: start publish customer audio");
        const std::string roomId = getRoomId();
        AudioEncParam codec;
        TypeConvert::convertAudioCodecType(m_audioEncParam, codec);
        AudioProcessConfig apm;
        apm.ans = m_micApmConfig.enableANS;
        apm.agc = m_micApmConfig.enableAGC;
        apm.aec = m_micApmConfig.enableAEC;
        apm.aiAns = m_micApmConfig.enableAIANS;
        apm.aiAecAns = m_micApmConfig.enableAIAECNS;
        if (m_micApmConfig.modelPath) apm.modelPath = m_micApmConfig.modelPath;
        // Copied now, so a publish that is parked goes out with the mute state of this moment.
        const bool startMuted = m_audioStartMuted;
        if (networkOn()) {
          MERVO_LOG_INFO("[request] call publishAudio func in enableCustomAudioCaptureInLoop");
          m_localAudioPublicationId =
              room->publishAudio(roomId, consumer, AudioSourceType::kMic, codec, startMuted, apm);
        } else {
          // With the network off the publish is parked as a closure. It owns copies of the room,
          // consumer and settings, so it does not depend on m_micAudioPublication or the
          // configuration members staying as they are.
          parkLocalAudioPublish("enableCustomAudioCaptureInLoop", room, roomId, consumer,
                                [room, roomId, consumer = consumer, codec, startMuted, apm] {
                                  return room->publishAudio(roomId, consumer, AudioSourceType::kMic, codec,
                                                            startMuted, apm);
                                },
                                nullptr);
        }
        // Marked as requested for a parked publish as well as for a sent one, so that the check
        // for kPublishNone does not let a second publish through while the first is waiting.
        m_micAudioPublication.published = kPublishRequested;
        m_micAudioPublished = true;
      }
    }
    std::lock_guard<std::mutex> sinkLock(m_frameSinkMutex);
    if (m_audioFrameCallbackSink) {
      // The local microphone frame callback hears the custom audio.
      m_micSource->RemovePushMediaDataCb(kAudioFrameCallbackName);
      m_micSource->SetPushMediaDataCb(
          AudioFrameCallback(
              makeWeakCallback(m_audioFrameCallbackSink, &NqRTCAudioFrameCallbackSink::PushMediaDataOfMicAudio)),
          kAudioFrameCallbackName);
      m_audioFrameCallbackSink->Start(LOCAL_MIC_AUDIOFRAME_CALLBACK, std::string());
    }
  }
  {
    // Taken after m_audioSourceMutex has been released, since sendCustomAudioData locks this mutex
    // first and the source mutex second. The flag is written last, so on a first enable audio is
    // not accepted before the source has started.
    std::lock_guard<std::mutex> lock(m_customAudioMutex);
    m_customAudioCapture = enable;
  }
  MERVO_LOG_INFO("enableCustomAudioCaptureInLoop Out");
}

void Self::sendCustomAudioData(MERVOAudioFrame* frame) {
  std::lock_guard<std::mutex> customLock(m_customAudioMutex);
  std::lock_guard<std::mutex> sourceLock(m_audioSourceMutex);
  if (frame == nullptr) return;
  if (frame->audio_format != kAudioFormatPcm16) {
    reportRefusedFrame(kFormatNotSupported, "audio frame buffer typepixel format not support");
    return;
  }
  // A rate or channel count the consumer cannot take, or a length that is
  // not whole samples, would make its chunking never end or read past the
  // application's buffer.
  const uint32_t sampleBytes = 2 * frame->channel;
  // The channel test has to stay ahead of the remainder test. With 0 channels sampleBytes is 0,
  // and the short circuit is what prevents a division by zero.
  if (!acceptedSampleRate(frame->sample_rate) || (frame->channel != 1 && frame->channel != 2) ||
      frame->data == nullptr || frame->length == 0 || frame->length % sampleBytes != 0 ||
      frame->length > MERVOAudioConsumer::kInputBufferSize) {
    MERVO_LOG_ERROR("audio frame of %u Hz, %u channels, %u bytes refused", frame->sample_rate, frame->channel,
                    frame->length);
    reportRefusedFrame(kFormatNotSupported, "audio frame buffer typepixel format not support");
    return;
  }
  // Tested after validation, so a malformed frame is reported even while custom audio is off,
  // whereas a well-formed one is dropped silently.
  if (!m_customAudioCapture || !m_micSource) return;
  AudioFrame core;
  core.format_ = kAudioFormatPcm16;
  // The core frame's pointer is not const, hence the cast. It still points at the application's
  // own buffer.
  core.data_ = const_cast<uint8_t*>(frame->data);
  core.length_ = static_cast<int32_t>(frame->length);
  core.sample_rate_ = static_cast<int32_t>(frame->sample_rate);
  core.channels_ = static_cast<int32_t>(frame->channel);
  core.timestamp_ = frame->timestamp;
  m_micSource->PushAudioFrame(&core);
}

// ---- Render callbacks.

int32_t Self::setLocalVideoRenderCallback(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                          NqRTCVideoRenderCallback* callback) {
  MERVOVideoRenderFormat format;
  format.pixelFormat = pixelFormat;
  format.bufferType = bufferType;
  format.maxFps = 0;
  return setLocalVideoRenderCallback(&format, callback);
}

int32_t Self::setLocalVideoRenderCallback(const MERVOVideoRenderFormat* format, NqRTCVideoRenderCallback* callback) {
  // A null format means a default-constructed one. The copy also frees the rest of the method from
  // the lifetime of the caller's struct.
  const MERVOVideoRenderFormat requested = format ? *format : MERVOVideoRenderFormat{};
  const int32_t pixelFormat = corePixelFormat(requested.pixelFormat, m_keepPixelFormat.load());
  const int32_t bufferType = coreBufferType(requested.bufferType);
  {
    std::lock_guard<std::mutex> lock(m_localRenderSinkMutex);
    // Remembered apart from the sink, so that enableCustomVideoCaptureInLoop can build a new sink
    // for it after the old one was released.
    m_localVideoRenderCallback = callback;
  }
  const std::string userId = getUserId();
  // The old sink's callback is cleared under the lock its delivery holds,
  // so no call into it is in flight once this returns.
  auto replace = [&](std::mutex& mutex, std::shared_ptr<NqRTCVideoRenderCallbackSink>& sink, int32_t streamType) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sink) {
      sink->setRenderCallback(nullptr);
      sink->Stop();
      sink.reset();
    }
    // A new sink is made even for a null callback. It is not started here: the loop half connects
    // it to a consumer first and starts it then.
    sink = std::make_shared<NqRTCVideoRenderCallbackSink>(userId, streamType, callback, pixelFormat, bufferType);
    sink->setFps(requested.maxFps);
  };
  // The same callback serves camera and screen; the stream type given to each sink tells them
  // apart, BIG for the camera and SUB for the screen.
  replace(m_localRenderSinkMutex, m_localRenderCallbackSink, MERVOVideoStreamType_BIG);
  replace(m_screenRenderSinkMutex, m_screenRenderSink, MERVOVideoStreamType_SUB);
  m_localRenderFps.store(requested.maxFps);
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return 0;
  // The task may run after the caller's format has gone, so it carries its own copy.
  MERVOVideoRenderFormat body = requested;
  if (onLoopThread(*loop)) {
    setLocalVideoRenderCallbackInLoop(&body, callback);
  } else {
    loop->postTask([this, body, callback] { setLocalVideoRenderCallbackInLoop(&body, callback); });
  }
  return 0;
}

void Self::setLocalVideoRenderCallbackInLoop(const MERVOVideoRenderFormat* format,
                                             NqRTCVideoRenderCallback* /*callback*/) {
  MERVO_LOG_INFO("setLocalVideoRenderCallbackInLoop In");
  if (m_logReport) m_logReport->setLocalVideoRenderCallback();
  // The public values are stored here, not the converted core ones the sinks were built with.
  m_localRenderPixelFormat.store(format->pixelFormat);
  m_localRenderBufferType.store(format->bufferType);
  std::lock_guard<std::mutex> sourceLock(m_videoSourceMutex);
  // Connects one source to one sink, creating the consumer if it is missing. With no source it
  // does nothing, and the sink stays unstarted until a later step wires it. The caller must hold
  // m_videoSourceMutex and must not hold the sink's mutex, which is locked here.
  auto wire = [](const std::shared_ptr<VideoSource>& source, std::shared_ptr<MERVOVideoConsumer>& consumer,
                 std::mutex& mutex, const std::shared_ptr<NqRTCVideoRenderCallbackSink>& sink) {
    if (!source) return;
    if (!consumer) {
      consumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source), false);
      consumer->ConnectSource();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (sink && consumer) {
      connectRenderSink(consumer, sink);
      sink->Start();
    }
  };
  {
    // The sink is copied in a scope of its own because wire locks the same mutex again.
    std::shared_ptr<NqRTCVideoRenderCallbackSink> sink;
    {
      std::lock_guard<std::mutex> lock(m_localRenderSinkMutex);
      sink = m_localRenderCallbackSink;
    }
    wire(m_localVideoSource, m_localRenderConsumer, m_localRenderSinkMutex, sink);
  }
  {
    std::shared_ptr<NqRTCVideoRenderCallbackSink> sink;
    {
      std::lock_guard<std::mutex> lock(m_screenRenderSinkMutex);
      sink = m_screenRenderSink;
    }
    wire(m_screenSource, m_screenRenderConsumer, m_screenRenderSinkMutex, sink);
  }
  MERVO_LOG_INFO("setLocalVideoRenderCallbackInLoop Out");
}

int32_t Self::setRemoteVideoRenderCallback(const char* userId, MERVOVideoPixelFormat pixelFormat,
                                           MERVOVideoBufferType bufferType, NqRTCVideoRenderCallback* callback) {
  MERVOVideoRenderFormat format;
  format.pixelFormat = pixelFormat;
  format.bufferType = bufferType;
  format.maxFps = 0;
  return setRemoteVideoRenderCallback(userId, &format, callback);
}

int32_t Self::setRemoteVideoRenderCallback(const char* userId, const MERVOVideoRenderFormat* format,
                                           NqRTCVideoRenderCallback* callback) {
  const std::string user = (userId == nullptr || *userId == '\0') ? std::string(kAllUsers) : std::string(userId);
  const MERVOVideoRenderFormat requested = format ? *format : MERVOVideoRenderFormat{};
  {
    // Held across the test and the branch taken, so the conference cannot be set or cleared under
    // this mutex between finding it missing and storing the request. The pending mutex nests
    // inside it.
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      m_conferenceInstance->setRemoteVideoRenderCallback(
          user, corePixelFormat(requested.pixelFormat, m_keepPixelFormat.load()), coreBufferType(requested.bufferType),
          requested.maxFps, callback);
    } else {
      std::lock_guard<std::mutex> pendingLock(m_pendingRenderMutex);
      // The first request made before entry is the one kept.
      m_pendingRemoteRenderCallbacks.emplace(
          user, PendingRenderCallback{requested.pixelFormat, requested.bufferType, callback, requested.maxFps});
      MERVO_LOG_INFO("m_conferenceInstance is null.");
    }
  }
  // By now a null callback has already been passed to the conference or stored. What is skipped is
  // the decode format update, which has no receiver to serve.
  if (callback == nullptr) {
    MERVO_LOG_INFO("callback is null.");
    return 0;
  }
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return 0;
  MERVOVideoRenderFormat body = requested;
  if (onLoopThread(*loop)) {
    setRemoteVideoRenderCallbackInLoop(user.c_str(), &body, callback);
  } else {
    // The user id is captured as a string, since the caller's pointer may not outlive the call;
    // c_str() is taken from that copy when the task runs.
    loop->postTask([this, user, body, callback] { setRemoteVideoRenderCallbackInLoop(user.c_str(), &body, callback); });
  }
  return 0;
}

void Self::setRemoteVideoRenderCallbackInLoop(const char* userId, const MERVOVideoRenderFormat* format,
                                              NqRTCVideoRenderCallback* /*callback*/) {
  MERVO_LOG_INFO("setRemoteVideoRenderCallbackInLoop In");
  MERVO_LOG_INFO("mervo_sdk: setRemoteVideoRenderCallback");
  if (m_logReport) m_logReport->setRemoteVideoRenderCallback();
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    // Checked again because the conference may have gone between posting and running. Before entry
    // this branch is expected to log the error, and the update is made when the pending request is
    // applied.
    if (m_conferenceInstance) {
      m_conferenceInstance->updateDecodePixelFormatForAll(
          userId, corePixelFormat(format->pixelFormat, m_keepPixelFormat.load()));
    } else {
      MERVO_LOG_ERROR("m_conferenceInstance is null.");
    }
  }
  MERVO_LOG_INFO("setRemoteVideoRenderCallbackInLoop Out");
}

void Self::applyPendingRemoteRenderCallbacks() {
  std::map<std::string, PendingRenderCallback> pending;
  {
    std::lock_guard<std::mutex> lock(m_pendingRenderMutex);
    // Swapping empties the map and lets the lock go before the loop. setRemoteVideoRenderCallback
    // locks m_conferenceMutex and, without a conference, this mutex too, so the caller must hold
    // neither. If there is still no conference, the requests simply go back into the map.
    pending.swap(m_pendingRemoteRenderCallbacks);
  }
  for (const auto& [user, request] : pending) {
    MERVOVideoRenderFormat format;
    format.pixelFormat = static_cast<MERVOVideoPixelFormat>(request.pixelFormat);
    format.bufferType = static_cast<MERVOVideoBufferType>(request.bufferType);
    format.maxFps = request.fps;
    setRemoteVideoRenderCallback(user.c_str(), &format, request.callback);
  }
}

}  // namespace mervo
