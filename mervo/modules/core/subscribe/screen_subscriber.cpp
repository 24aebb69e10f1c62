#include "mervo/modules/core/subscribe/screen_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_video_source.h"

#include <cinttypes>
#include <mutex>

namespace mervo {

namespace {

StreamSubscriberConfig baseConfigOf(const ScreenSubscriberConfig& config) {
  StreamSubscriberConfig base = streamSubscriberConfigOf(config, "screen", "ScreenSubscriber");
  // Its packets and RTX are those of any video stream.
  base.media = "video";
  return base;
}

}  // namespace

ScreenSubscriber::ScreenSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                   const ScreenSubscriberConfig& config, IceTransportFactory iceTransportFactory)
    : ChannelSubscriber(roomLoop, iceLoop, baseConfigOf(config)),
      mediaEngine_(config.mediaEngine),
      remoteSourceKey_(makeRemoteSourceKey(config.localUserId, config.streamId)),
      decodeType_(config.decodeType) {
  logLifetime("ctor");
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream_ = std::make_unique<VideoStream>(mediaEngine_.get(), true, true);
  }
  setUpTransport(iceTransportFactory);
}

ScreenSubscriber::~ScreenSubscriber() {
  logLifetime("dtor");
  unregisterRemoteSource();
  releaseTransport();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    closeRecvChannelLocked();
    stream_.reset();
  }
  remoteSource_.reset();
  changeState(Destroy);
}

void ScreenSubscriber::subscribe() {
  if (!beginSubscribe()) return;
  // A screen share has no layers to choose from.
  crovik::SubscribeVideoParams params;
  params.rid = crovik::SimulcastRid::kNone;
  sendSubscribe(StreamKind::kVideo, &params);
}

void ScreenSubscriber::registerRemoteSource() {
  if (remoteSource_) return;
  remoteSource_ = std::make_shared<RemoteVideoSource>(remoteUserId_, remoteSourceKey_);
  MediaRegistry::GetInstance().addRemoteVideoSource(remoteSourceKey_, remoteSource_);
}

void ScreenSubscriber::unregisterRemoteSource() {
  if (!remoteSource_) return;
  // The key names the stream, not this subscriber: a later subscription of
  // the same stream may hold it by now.
  MediaRegistry& registry = MediaRegistry::GetInstance();
  if (registry.getRemoteVideoSource(remoteSourceKey_) == remoteSource_) registry.removeRemoteVideoSource(remoteSourceKey_);
}

void ScreenSubscriber::addOfferMedia(sdp::OfferParams*, sdp::MediaParams* media) {
  VideoSubscriber::addOfferCodecs(MediaEngine::getVideoCodecs(), media);
}

Status ScreenSubscriber::readAnswer(const std::string& answer, SubscribeAnswer* values) const {
  Status read = readCommonAnswer(answer, values);
  if (!read.ok()) return read;
  takeVideoRtxPayloadType(values);
  return Status::OK();
}

std::optional<int> ScreenSubscriber::initStream(const SubscribeAnswer& values) {
  const std::optional<VideoCodecInfo> codec = MediaEngine::findVideoCodecByName(values.info.videoCodec.name);
  if (!codec) {
    MERVO_LOG_ERROR("ScreenSubscriber: Codec mismatched!!!");
    return std::nullopt;
  }
  VideoChannelConfig config;
  config.width = kRecvWidth;
  config.height = kRecvHeight;
  config.payloadType = values.payloadType;
  config.payloadName = values.info.videoCodec.name;
  config.mainType = static_cast<VideoCodecMainType>(codec->kind);
  config.subType = MediaEngine::getVideoDecodeSubType(config.mainType, decodeType_);

  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_) return std::nullopt;
  const int channel = stream_->createReceiveChannel(config, remoteUserId_.c_str());
  if (channel < 0) {
    MERVO_LOG_ERROR("room(%s) subscribe userid(%s) screen: the engine refused the receive channel", roomId_.c_str(),
                    remoteUserId_.c_str());
    return std::nullopt;
  }
  hasRecvChannel_ = true;
  recvChannel_ = channel;
  // The answer's header extensions are left alone: a screen channel takes none.
  configureRtxLocked(values);
  recvConfig_ = config;
  if (isVideoDecodeEnabled()) {
    stream_->enableDecode();
  } else {
    stream_->disableDecode();
  }
  stream_->registerRenderFrameCallback(
      recvChannel_, WeakCallback<StreamSubscriber, const uint8_t*, int, int, int, VideoStream::FrameType>(
                        weak_from_this(), [](StreamSubscriber* base, const uint8_t* data, int width, int height,
                                             int size, VideoStream::FrameType type) {
                          static_cast<ScreenSubscriber*>(base)->onDecodedFrameNeedRender(data, width, height, size,
                                                                                         type);
                        }));
  stream_->startRecvChannel(recvChannel_);
  return codec->kind;
}

void ScreenSubscriber::logUpdateNotRead(const Status& read) const {
  MERVO_LOG_ERROR("subscriber[%" PRId64 "] %s parse sdp failed: %s, maybe cause ice abnormal", localId_,
                  subscriptionId_.c_str(), read.toString().c_str());
}

void ScreenSubscriber::onDecodedFrameNeedRender(const uint8_t* data, int width, int height, int size,
                                                VideoStream::FrameType type) {
  if (!remoteSource_) {
    MERVO_LOG_WARN("room(%s) userid(%s) video has already be unscribed!", roomId_.c_str(), remoteUserId_.c_str());
    return;
  }
  // The same pixel formats as a camera's frames, so that a consumer reads
  // the packed kinds as what they are and not as I420. The source hands the
  // bytes on without writing them.
  remoteSource_->onFrame(const_cast<uint8_t*>(data), size, width, height, 0, VideoSubscriber::pixelFormatOf(type));
  renderedBytes_.fetch_add(size, std::memory_order_relaxed);
  renderedFrames_.fetch_add(1, std::memory_order_relaxed);
  if (!firstFrameReported_.exchange(true)) postFirstFrameReport(width, height);
}

void ScreenSubscriber::requestRemoteKeyFrame() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Engine channel 0 may be another subscription's on the shared stream.
  if (stream_ && hasRecvChannel_) stream_->requestRemoteKeyFrame(recvChannel_);
}

void ScreenSubscriber::updateVideoDecodeType(VideoDecodeType decodeType) {
  MERVO_LOG_INFO("sub[%" PRId64 "]ScreenSubscriber updateVideoDecodeType  %d", localId_, decodeType_);
  if (decodeType == decodeType_) {
    MERVO_LOG_INFO("sub[%" PRId64 "]ScreenSubscriber updateVideoDecodeType: no need changee", localId_);
    return;
  }
  decodeType_ = decodeType;
  // The channel and its configuration are written on the room loop only.
  if (!stream_ || !hasRecvChannel_) return;
  recvConfig_.subType = MediaEngine::getVideoDecodeSubType(recvConfig_.mainType, decodeType_);
  stream_->setRecvCodecPayload(recvChannel_, recvConfig_);
}

void ScreenSubscriber::postSubscribeSuccess(int codecKind) {
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on sub[%" PRId64 "] success in threadloop", id),
             [id, user = remoteUserId_, codecKind](RoomCallback& callback) {
               callback.onSubscribe(Status::OK(), id);
               callback.onRemoteUserVideoStreamEncoder(user, VideoSourceType::kScreen,
                                                       static_cast<VideoCodecMainType>(codecKind));
             });
}

void ScreenSubscriber::postFirstFrameReport(int width, int height) {
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("sub[%" PRId64 "] onFirstRemoteScreenFrame in threadloop", id),
             [id, width, height](RoomCallback& callback) { callback.onFirstRemoteScreenFrame(id, width, height); });
}

void ScreenSubscriber::onStatisticsTimer() {
  if (!samples_.add(receivedBytes_.exchange(0), renderedBytes_.exchange(0), renderedFrames_.exchange(0),
                    kStatisticsSampleCount))
    return;
  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) subscribe userid(%s) %s recv %s kbps render %skbps fps%s", roomId_.c_str(),
                   remoteUserId_.c_str(), "screen", sampleListText(samples_.receivedKbps).c_str(),
                   sampleListText(samples_.mediaKbps).c_str(), sampleListText(samples_.frames).c_str());
  }
  samples_.clear();
}

}  // namespace mervo
