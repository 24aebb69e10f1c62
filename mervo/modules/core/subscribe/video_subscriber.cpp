#include "mervo/modules/core/subscribe/video_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/sdp_log_mask.h"
#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/srtp/dtls_stream.h"

#include <cinttypes>
#include <utility>

namespace mervo {

namespace {

// The rid extensions name a sender's layers; a receive channel needs neither.
constexpr const char* kRtpStreamIdUri = "rtp-stream-id";

bool isLayer(int32_t layer) {
  return layer >= static_cast<int32_t>(SimulcastType::kBig) && layer <= static_cast<int32_t>(SimulcastType::kSmall);
}

}  // namespace

VideoSubscriber::VideoSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                 const VideoSubscriberConfig& config, IceTransportFactory iceTransportFactory)
    : ChannelSubscriber(roomLoop, iceLoop, streamSubscriberConfigOf(config, "video", "VideoSubscriber")),
      mediaEngine_(config.mediaEngine),
      remoteSourceKey_(makeRemoteSourceKey(config.localUserId, config.streamId)),
      simulcastType_(static_cast<int32_t>(config.simulcastType)),
      decodeType_(config.decodeType) {
  logLifetime("ctor");
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // The screen flag changes nothing for a receiving stream.
    stream_ = std::make_unique<VideoStream>(mediaEngine_.get(), true, true);
  }
  setUpTransport(iceTransportFactory);
}

VideoSubscriber::~VideoSubscriber() {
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

void VideoSubscriber::subscribe() {
  if (!beginSubscribe()) return;
  crovik::SubscribeVideoParams params;
  const int32_t layer = simulcastType_.load();
  params.rid = isLayer(layer) ? static_cast<crovik::SimulcastRid>(layer) : crovik::SimulcastRid::kNone;
  sendSubscribe(StreamKind::kVideo, &params);
}

void VideoSubscriber::registerRemoteSource() {
  if (remoteSource_) return;
  remoteSource_ = std::make_shared<RemoteVideoSource>(remoteUserId_, remoteSourceKey_);
  MediaRegistry::GetInstance().addRemoteVideoSource(remoteSourceKey_, remoteSource_);
}

void VideoSubscriber::addOfferCodecs(const std::vector<VideoCodecInfo>& table, sdp::MediaParams* media) {
  int payloadType = kFirstOfferPayloadType;
  for (const VideoCodecInfo& codec : table) {
    media->codecs.push_back(sdp::CodecInfo{std::to_string(payloadType), codec.name, "", "", codec.fmtp});
    media->rtx.push_back(sdp::RtxInfo{std::to_string(payloadType + 1), "", "", std::to_string(payloadType)});
    payloadType += 2;
  }
}

void VideoSubscriber::addOfferMedia(sdp::OfferParams* offer, sdp::MediaParams* media) {
  offer->alpha = true;
  addOfferCodecs(MediaEngine::getVideoCodecs(), media);
}

Status VideoSubscriber::readAnswer(const std::string& answer, SubscribeAnswer* values) const {
  Status read = readCommonAnswer(answer, values);
  if (!read.ok()) return read;
  takeVideoRtxPayloadType(values);
  return Status::OK();
}

std::optional<int> VideoSubscriber::initStream(const SubscribeAnswer& values) {
  const std::optional<VideoCodecInfo> codec = MediaEngine::findVideoCodecByName(values.info.videoCodec.name);
  if (!codec) {
    MERVO_LOG_ERROR("VideoSubscriber: Codec mismatched!!!");
    return std::nullopt;
  }
  VideoChannelConfig config;
  config.width = kRecvWidth;
  config.height = kRecvHeight;
  config.payloadType = values.payloadType;
  config.payloadName = values.info.videoCodec.name;
  config.mainType = static_cast<VideoCodecMainType>(codec->kind);
  config.subType = MediaEngine::getVideoDecodeSubType(config.mainType, decodeType_);
  config.hasAlphaChannel = values.info.alpha;

  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_) return std::nullopt;
  const int channel = stream_->createReceiveChannel(config, remoteUserId_.c_str());
  if (channel < 0) {
    MERVO_LOG_ERROR("room(%s) subscribe userid(%s) video: the engine refused the receive channel", roomId_.c_str(),
                    remoteUserId_.c_str());
    return std::nullopt;
  }
  hasRecvChannel_ = true;
  recvChannel_ = channel;

  for (const sdp::HeaderExtension& extension : values.info.videoHeaderExtensions) {
    // Checked by readAnswer.
    const uint8_t id = sdp::ParseExtensionId(extension.first).value_or(0);
    if (!kVideoRtpExtensions.count(id)) {
      MERVO_LOG_WARN("local video not support rtp extmapinfo: %d %s", id, extension.second.c_str());
      continue;
    }
    if (extension.second.find(kRtpStreamIdUri) != std::string::npos) continue;
    stream_->enableReceiveRtpHeaderExtension(recvChannel_, extension.second, id);
  }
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
                          static_cast<VideoSubscriber*>(base)->onDecodedFrameNeedRender(data, width, height, size,
                                                                                        type);
                        }));
  stream_->startRecvChannel(recvChannel_);
  return codec->kind;
}

void VideoSubscriber::logUpdateNotRead(const Status& read) const {
  MERVO_LOG_ERROR("subscriber %s parse sdp failed: %s, maybe cause ice abnormal", subscriptionId_.c_str(),
                  read.toString().c_str());
}

int32_t VideoSubscriber::pixelFormatOf(VideoStream::FrameType type) {
  switch (static_cast<int32_t>(type)) {
    case 1:
      return kVideoFormatEngine99;
    case 2:
      return kVideoFormatPacked10;
    case 3:
      return kVideoFormatEngine100;
    case 4:
      return kVideoFormatEngine101;
    case 5:
      return kVideoFormatEngine102;
    case 6:
      return kVideoFormatPacked3;
    default:
      return kVideoFormatI420;
  }
}

void VideoSubscriber::onDecodedFrameNeedRender(const uint8_t* data, int width, int height, int size,
                                               VideoStream::FrameType type) {
  if (!remoteSource_) {
    MERVO_LOG_WARN("room(%s) userid(%s) video has already be unscribed!", roomId_.c_str(), remoteUserId_.c_str());
    return;
  }
  // The source hands the bytes on without writing them.
  remoteSource_->onFrame(const_cast<uint8_t*>(data), size, width, height, 0, pixelFormatOf(type));
  renderedBytes_.fetch_add(size, std::memory_order_relaxed);
  renderedFrames_.fetch_add(1, std::memory_order_relaxed);
  if (!firstFrameReported_.exchange(true)) postFirstFrameReport(simulcastType_.load(), width, height);
}

void VideoSubscriber::unregisterRemoteSource() {
  if (!remoteSource_) return;
  // The key names the stream, not this subscriber: a later subscription of
  // the same stream may hold it by now.
  MediaRegistry& registry = MediaRegistry::GetInstance();
  if (registry.getRemoteVideoSource(remoteSourceKey_) == remoteSource_) registry.removeRemoteVideoSource(remoteSourceKey_);
}

void VideoSubscriber::requestRemoteKeyFrame() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Engine channel 0 may be another subscription's on the shared stream.
  if (stream_ && hasRecvChannel_) stream_->requestRemoteKeyFrame(recvChannel_);
}

void VideoSubscriber::updateSimulcastType(SimulcastType layer) {
  const int32_t wanted = static_cast<int32_t>(layer);
  if (wanted == simulcastType_.load()) {
    MERVO_LOG_WARN("room(%s) subscribe userid(%s) video simulcast type is already <%d> ,no need update",
                   roomId_.c_str(), remoteUserId_.c_str(), wanted);
    return;
  }
  simulcastType_.store(wanted);
  crovik::SubscribeControlSimulcastParams params;
  params.rid = isLayer(wanted) ? static_cast<crovik::SimulcastRid>(wanted) : crovik::SimulcastRid::kNone;
  if (signallingClient_)
    signallingClient_->subscribeControl(roomId_, subscriptionId_, localId_, crovik::SubscribeControlType::kSimulcast,
                                        params);
}

void VideoSubscriber::updateVideoDecodeType(VideoDecodeType decodeType) {
  MERVO_LOG_INFO("sub[%" PRId64 "] VideoSubscriber updateVideoDecodeType %d ", localId_, decodeType_);
  if (decodeType == decodeType_) {
    MERVO_LOG_INFO("sub[%" PRId64 "] VideoSubscriber updateVideoDecodeType: no need changee", localId_);
    return;
  }
  decodeType_ = decodeType;
  // The channel and its configuration are written on the room loop only.
  if (!stream_ || !hasRecvChannel_) return;
  recvConfig_.subType = MediaEngine::getVideoDecodeSubType(recvConfig_.mainType, decodeType_);
  stream_->setRecvCodecPayload(recvChannel_, recvConfig_);
}

void VideoSubscriber::postSubscribeSuccess(int codecKind) {
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on sub[%" PRId64 "] success in threadloop", id),
             [id, user = remoteUserId_, codecKind](RoomCallback& callback) {
               callback.onSubscribe(Status::OK(), id);
               callback.onRemoteUserVideoStreamEncoder(user, VideoSourceType::kCamera,
                                                       static_cast<VideoCodecMainType>(codecKind));
             });
}

void VideoSubscriber::postFirstFrameReport(int32_t layer, int width, int height) {
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("sub[%" PRId64 "] onFirstRemoteVideoFrame in threadloop", id),
             [id, layer, width, height](RoomCallback& callback) {
               callback.onFirstRemoteVideoFrame(id, static_cast<SimulcastType>(layer), width, height);
             });
}

void VideoSubscriber::onStatisticsTimer() {
  if (!samples_.add(receivedBytes_.exchange(0), renderedBytes_.exchange(0), renderedFrames_.exchange(0),
                    kStatisticsSampleCount))
    return;
  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) subscribe userid(%s) %d %s recv%skbps render%skbps fps%s", roomId_.c_str(),
                   remoteUserId_.c_str(), simulcastType_.load(), "video", sampleListText(samples_.receivedKbps).c_str(),
                   sampleListText(samples_.mediaKbps).c_str(), sampleListText(samples_.frames).c_str());
  }
  samples_.clear();
}

}  // namespace mervo
