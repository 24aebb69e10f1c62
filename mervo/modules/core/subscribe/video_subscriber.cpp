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

StreamSubscriberConfig baseConfigOf(const VideoSubscriberConfig& config) {
  StreamSubscriberConfig base;
  base.roomId = config.roomId;
  base.remoteUserId = config.remoteUserId;
  base.localUserId = config.localUserId;
  base.streamId = config.streamId;
  base.localId = config.subscribeId;
  base.roomCallback = config.roomCallback;
  base.signallingClient = config.signallingClient;
  base.reportPool = config.callbackPool;
  base.candidateChoice = config.serverAddressIsIpv4 ? 1 : 0;
  base.mediaSecurity = config.mediaSecurity;
  base.secureType = config.secureType;
  base.transportPolicy = config.transportPolicy;
  base.kind = "video";
  base.className = "VideoSubscriber";
  return base;
}

bool isLayer(int32_t layer) {
  return layer >= static_cast<int32_t>(SimulcastType::kBig) && layer <= static_cast<int32_t>(SimulcastType::kSmall);
}

}  // namespace

VideoSubscriber::VideoSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                 const VideoSubscriberConfig& config, IceTransportFactory iceTransportFactory)
    : StreamSubscriber(roomLoop, iceLoop, baseConfigOf(config)),
      mediaEngine_(config.mediaEngine),
      remoteSourceKey_(makeRemoteSourceKey(config.localUserId, config.streamId)),
      simulcastType_(static_cast<int32_t>(config.simulcastType)),
      decodeType_(config.decodeType) {
  MERVO_LOG_INFO("VideoSubscriber ctor[%p] in room: %s  local id: %" PRId64 " remote user: %s stream: %s",
                 static_cast<void*>(this), roomId_.c_str(), localId_, remoteUserId_.c_str(), streamId_.c_str());
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // The screen flag changes nothing for a receiving stream.
    videoStream_ = std::make_unique<VideoStream>(mediaEngine_.get(), true, true);
  }
  setUpTransport(iceTransportFactory);
}

VideoSubscriber::~VideoSubscriber() {
  MERVO_LOG_INFO("VideoSubscriber dtor[%p] in room: %s  local id: %" PRId64 " remote user: %s stream: %s",
                 static_cast<void*>(this), roomId_.c_str(), localId_, remoteUserId_.c_str(), streamId_.c_str());
  unregisterRemoteSource();
  releaseTransport();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    closeRecvChannelLocked();
    videoStream_.reset();
  }
  remoteSource_.reset();
  changeState(Destroy);
}

void VideoSubscriber::subscribe() {
  if (!beginSubscribe()) return;
  cname_ = crovik::createUniqueId();
  crovik::SubscribeVideoParams params;
  const int32_t layer = simulcastType_.load();
  params.rid = isLayer(layer) ? static_cast<crovik::SimulcastRid>(layer) : crovik::SimulcastRid::kNone;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    videoStream_->setCNAME(cname_);
  }
  initLocalOfferSdp();
  localOffer_->Serialize(&params.sdp);

  if (!remoteSource_) {
    remoteSource_ = std::make_shared<RemoteVideoSource>(remoteUserId_, remoteSourceKey_);
    MediaRegistry::GetInstance().addRemoteVideoSource(remoteSourceKey_, remoteSource_);
  }

  params.streamId = streamId_;
  if (!signallingClient_) {
    MERVO_LOG_ERROR("subscribe video[%" PRId64 "]: no signalling client", localId_);
    return;
  }
  subscriptionId_ = signallingClient_->subscribeStream(
      roomId_, remoteUserId_, localId_, StreamKind::kVideo, params,
      replyCallback(),
      updateCallback());
}

void VideoSubscriber::addOfferCodecs(const std::vector<VideoCodecInfo>& table, sdp::MediaParams* media) {
  int payloadType = kFirstOfferPayloadType;
  for (const VideoCodecInfo& codec : table) {
    media->codecs.push_back(sdp::CodecInfo{std::to_string(payloadType), codec.name, "", "", codec.fmtp});
    media->rtx.push_back(sdp::RtxInfo{std::to_string(payloadType + 1), "", "", std::to_string(payloadType)});
    payloadType += 2;
  }
}

void VideoSubscriber::initLocalOfferSdp() {
  sdp::OfferParams offer;
  offer.audio = false;
  offer.video = true;
  offer.direction = "recvonly";
  offer.alpha = true;
  sdp::MediaParams& media = offer.videoParams;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    media.ssrc = std::to_string(videoStream_->getSsrc());
    media.rtxSsrc = std::to_string(videoStream_->getRtxSsrc());
  }
  media.cname = cname_;
  addOfferCodecs(MediaEngine::getVideoCodecs(), &media);
  fillOfferTransport(*iceTransport_, transportPolicy_, mediaSecurity_, &media);
  localOffer_ = sdp::CreateOfferDescription(offer);
}

void VideoSubscriber::onReceivedRtcp(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (videoStream_) videoStream_->incomingRtcp(data, length);
}

void VideoSubscriber::onReceivedRtp(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (videoStream_ && hasRecvChannel_) videoStream_->incomingRtp(recvChannel_, data, length, 0);
}

Status VideoSubscriber::readAnswer(const std::string& answer, AnswerValues* values) const {
  Status read = readSubscribeAnswer(answer, candidateChoice_ != 0, dtlsStream_ != nullptr, SubscribeMedia::kVideo,
                                    "VideoSubscriber", values);
  if (!read.ok()) return read;
  if (values->rtxSsrc) {
    // RTX needs a payload type of its own to tell its packets by; without
    // one the stream runs without RTX.
    const std::optional<uint8_t> rtxPayloadType = sdp::ParsePayloadType(values->info.videoRtx.payloadType);
    if (rtxPayloadType) {
      values->rtxPayloadType = *rtxPayloadType;
    } else {
      values->rtxSsrc.reset();
      values->mediaSsrc.reset();
    }
  }
  return Status::OK();
}

void VideoSubscriber::onSubscribeStreamEndInLoop(const std::string&, const std::string& subscriptionId,
                                                 const Status& status, const std::string& answer) {
  if (!acceptReply(subscriptionId, status)) return;
  AnswerValues values;
  const Status read = readAnswer(answer, &values);
  if (!read.ok()) {
    refuseAnswer(read);
    return;
  }
  remoteMediaInfo_ = values.info;
  applyDtlsParameters(values.info);

  const std::optional<VideoCodecInfo> codec = MediaEngine::findVideoCodecByName(values.info.videoCodec.name);
  if (!codec) MERVO_LOG_ERROR("VideoSubscriber: Codec mismatched!!!");
  if (!codec || !initStream(*codec, values)) {
    // Nothing can be decoded: the room hears so instead of waiting.
    postSubscribeFailure(Status(kStatusNoUsableAnswer, kStatusNoUsableAnswerText));
    abandon();
    return;
  }
  startIceChecks(values);
  MERVO_LOG_INFO("room: %s subscribe video[%" PRId64 "] sdp communicate success, start ice negotiate...",
                 roomId_.c_str(), localId_);
  postSubscribeSuccess(codec->kind);
}

bool VideoSubscriber::initStream(const VideoCodecInfo& codec, const AnswerValues& values) {
  VideoChannelConfig config;
  config.width = kRecvWidth;
  config.height = kRecvHeight;
  config.payloadType = values.payloadType;
  config.payloadName = values.info.videoCodec.name;
  config.mainType = static_cast<VideoCodecMainType>(codec.kind);
  config.subType = MediaEngine::getVideoDecodeSubType(config.mainType, decodeType_);
  config.hasAlphaChannel = values.info.alpha;

  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!videoStream_) return false;
  const int channel = videoStream_->createReceiveChannel(config, remoteUserId_.c_str());
  if (channel < 0) {
    MERVO_LOG_ERROR("room(%s) subscribe userid(%s) video: the engine refused the receive channel", roomId_.c_str(),
                    remoteUserId_.c_str());
    return false;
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
    videoStream_->enableReceiveRtpHeaderExtension(recvChannel_, extension.second, id);
  }
  configureRtxLocked(values);
  recvConfig_ = config;
  if (isVideoDecodeEnabled()) {
    videoStream_->enableDecode();
  } else {
    videoStream_->disableDecode();
  }
  videoStream_->registerRenderFrameCallback(
      recvChannel_, WeakCallback<StreamSubscriber, const uint8_t*, int, int, int, VideoStream::FrameType>(
                        weak_from_this(), [](StreamSubscriber* base, const uint8_t* data, int width, int height,
                                             int size, VideoStream::FrameType type) {
                          static_cast<VideoSubscriber*>(base)->onDecodedFrameNeedRender(data, width, height, size,
                                                                                        type);
                        }));
  videoStream_->startRecvChannel(recvChannel_);
  return true;
}

void VideoSubscriber::configureRtxLocked(const AnswerValues& values) {
  const sdp::RemoteMediaInfo& info = values.info;
  if (!values.rtxSsrc) {
    MERVO_LOG_WARN("room(%s) subscribe userid(%s) video RTX is OFF after negotiation with the server !!!",
                   roomId_.c_str(), remoteUserId_.c_str());
    return;
  }
  if (!videoStream_ || !hasRecvChannel_) return;
  videoStream_->setRecvRtxConfigure(recvChannel_, values.payloadType, *values.mediaSsrc, *values.rtxSsrc,
                                    values.rtxPayloadType);
  MERVO_LOG_WARN("room(%s) subscribe userid(%s) video RTX is ON after negotiation with the server !!!",
                 roomId_.c_str(), remoteUserId_.c_str());
  MERVO_LOG_INFO("room(%s) userid(%s) rtx info: original_ssrc(%s) original_pltype(%s) rtx_ssrc(%s:%ld) rtx(%s)",
                 roomId_.c_str(), remoteUserId_.c_str(), info.videoSsrc.c_str(),
                 info.videoRtx.associatedPayloadType.c_str(), info.videoRtxSsrc.c_str(),
                 static_cast<long>(*values.rtxSsrc), info.videoRtx.payloadType.c_str());
}

void VideoSubscriber::onSubscribeStreamUpdateInLoop(const std::string&, const std::string& subscriptionId,
                                                    const Status&, const std::string& answer) {
  if (!acceptUpdate(subscriptionId, answer)) return;
  AnswerValues values;
  const Status read = readAnswer(answer, &values);
  if (!read.ok()) {
    MERVO_LOG_ERROR("subscriber %s parse sdp failed: %s, maybe cause ice abnormal", subscriptionId_.c_str(),
                    read.toString().c_str());
    return;
  }
  remoteMediaInfo_ = values.info;
  applyDtlsParameters(values.info);
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    configureRtxLocked(values);
  }
  startIceChecks(values);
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

void VideoSubscriber::closeRecvChannelLocked() {
  if (!videoStream_ || !hasRecvChannel_) return;
  videoStream_->stopRecvChannel(recvChannel_);
  videoStream_->destroyRecvChannel(recvChannel_);
  hasRecvChannel_ = false;
  recvChannel_ = -1;
}

void VideoSubscriber::unsubscribe(bool localOnly) {
  if (!beginUnsubscribe()) return;
  unregisterRemoteSource();
  endTransport(localOnly);
  std::lock_guard<std::mutex> lock(streamMutex_);
  closeRecvChannelLocked();
}

void VideoSubscriber::requestRemoteKeyFrame() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Engine channel 0 may be another subscription's on the shared stream.
  if (videoStream_ && hasRecvChannel_) videoStream_->requestRemoteKeyFrame(recvChannel_);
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
  if (!videoStream_ || !hasRecvChannel_) return;
  recvConfig_.subType = MediaEngine::getVideoDecodeSubType(recvConfig_.mainType, decodeType_);
  videoStream_->setRecvCodecPayload(recvChannel_, recvConfig_);
}

void VideoSubscriber::getRecvQosStatistics(StreamStatistics* statistics) {
  if (!statistics) return;
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (videoStream_ && hasRecvChannel_) videoStream_->getRecvQosStatistics(recvChannel_, statistics);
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
  receivedKbps_.push_back(bytesToKbps(receivedBytes_.exchange(0)));
  renderedKbps_.push_back(bytesToKbps(renderedBytes_.exchange(0)));
  renderedFrameSamples_.push_back(renderedFrames_.exchange(0));
  if (receivedKbps_.size() < kStatisticsSampleCount) return;

  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) subscribe userid(%s) %d %s recv%skbps render%skbps fps%s", roomId_.c_str(),
                   remoteUserId_.c_str(), simulcastType_.load(), "video", sampleListText(receivedKbps_).c_str(),
                   sampleListText(renderedKbps_).c_str(), sampleListText(renderedFrameSamples_).c_str());
  }
  receivedKbps_.clear();
  renderedKbps_.clear();
  renderedFrameSamples_.clear();
}

}  // namespace mervo
