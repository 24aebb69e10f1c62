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

constexpr int32_t kSecureTypeOpenssl = 1;
constexpr int32_t kSecureTypeGmssl = 2;
constexpr const char* kRemoteDtlsRole = "server";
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
  return base;
}

bool isLayer(int32_t layer) {
  return layer >= static_cast<int32_t>(SimulcastType::kBig) && layer <= static_cast<int32_t>(SimulcastType::kSmall);
}

}  // namespace

VideoSubscriber::VideoSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                 const VideoSubscriberConfig& config, IceTransportFactory iceTransportFactory)
    : StreamSubscriber(roomLoop, iceLoop, baseConfigOf(config)),
      mediaSecurity_(config.mediaSecurity),
      secureType_(config.secureType),
      transportPolicy_(static_cast<MediaTransportMode>(config.transportPolicy)),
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
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    iceTransport_ = iceTransportFactory ? iceTransportFactory(iceLoop_, transportPolicy_)
                                        : std::make_shared<IceMixedTransportClient>(iceLoop_, transportPolicy_);
  }
  if (!mediaSecurity_) {
    MERVO_LOG_WARN("room: %s subscribe video[%" PRId64 "]: media security is off, its media come unprotected",
                   roomId_.c_str(), localId_);
    return;
  }
  if (secureType_ != kSecureTypeOpenssl) {
    // Refused at subscribe: receiving unprotected is not what was asked.
    if (secureType_ == kSecureTypeGmssl) MERVO_LOG_ERROR("This platform not support gmssl!!!");
    return;
  }
  dtlsStream_ = std::make_shared<DtlsStream>(iceLoop_);
  dtlsStream_->SetDtlsSrtp(true);
  // Plain pointers: the destructor empties all four (under the DTLS
  // stream's lock, which its calls hold) before anything goes. What must
  // reach the room loop hops there weakly.
  dtlsStream_->SetConnectedCallback([this] { onDtlsTransportConnected(); });
  dtlsStream_->SetFailedCallback([this] { onDtlsTransportFailed(); });
  dtlsStream_->SetClosedCallback([this] { onDtlsTransportClosed(); });
  dtlsStream_->SetSendDataCallback([this](const uint8_t* data, int32_t length) { onDtlsTransportSendData(data, length); });
}

VideoSubscriber::~VideoSubscriber() {
  MERVO_LOG_INFO("VideoSubscriber dtor[%p] in room: %s  local id: %" PRId64 " remote user: %s stream: %s",
                 static_cast<void*>(this), roomId_.c_str(), localId_, remoteUserId_.c_str(), streamId_.c_str());
  if (dtlsStream_) {
    dtlsStream_->SetSendDataCallback({});
    dtlsStream_->SetConnectedCallback({});
    dtlsStream_->SetFailedCallback({});
    dtlsStream_->SetClosedCallback({});
  }
  unregisterRemoteSource();
  cancelStatisticsTimer();
  const State current = state();
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    transport = std::move(iceTransport_);
  }
  if (transport && (current == Subscribing || current == Subscribed)) transport->stop();
  transport.reset();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    closeRecvChannelLocked();
    videoStream_.reset();
  }
  remoteSource_.reset();
  changeState(Destroy);
}

std::shared_ptr<VideoSubscriber> VideoSubscriber::self() {
  return std::static_pointer_cast<VideoSubscriber>(shared_from_this());
}

void VideoSubscriber::subscribe() {
  if (!changeState(Subscribing)) return;
  MERVO_LOG_INFO("subscribe video[%" PRId64 "] from remote user: %s stream: %s in room: %s", localId_,
                 remoteUserId_.c_str(), streamId_.c_str(), roomId_.c_str());

  if (mediaSecurity_ && secureType_ != kSecureTypeOpenssl) {
    MERVO_LOG_ERROR("sub id[%" PRId64 "], secure type %d not supported, nothing is subscribed", localId_,
                    secureType_);
    postSubscribeReport(Status(kStatusSecureTypeNotSupported, kStatusSecureTypeNotSupportedText), 0);
    changeState(Destroy);
    return;
  }

  const Status started = iceTransport_->start();
  const std::shared_ptr<VideoSubscriber> owner = self();
  iceTransport_->SetConnectResultCallback(makeWeakCallback(owner, &VideoSubscriber::onIceConnect));
  iceTransport_->SetCompletedCallback(makeWeakCallback(owner, &VideoSubscriber::onIceCompleted));
  iceTransport_->SetDisconnectedCallback(makeWeakCallback(owner, &VideoSubscriber::onIceDisconnected));
  iceTransport_->SetDataCallback(makeWeakCallback(owner, &VideoSubscriber::onIceDataReceived));
  if (!started.ok()) {
    MERVO_LOG_ERROR("sub id[%" PRId64 "], start ice failed!", localId_);
    // The room waits for an outcome: it gets the transport's.
    postSubscribeReport(started, 0);
    changeState(Destroy);
    std::shared_ptr<IceMixedTransportClient> transport;
    {
      std::lock_guard<std::mutex> lock(transportMutex_);
      transport = std::move(iceTransport_);
    }
    transport->stop();
    return;
  }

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
      makeWeakCallback(owner, &VideoSubscriber::onSubscribeStreamEnd),
      makeWeakCallback(owner, &VideoSubscriber::onSubscribeStreamUpdate));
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

void VideoSubscriber::onIceConnect(IceClient::ConnectResult result) {
  runOnOwnerLoop(&VideoSubscriber::onIceConnectInLoop, result);
}

void VideoSubscriber::onIceCompleted() { runOnOwnerLoop(&VideoSubscriber::onIceCompletedInLoop); }

void VideoSubscriber::onIceDisconnected(IceClient::DisconnectedCause cause) {
  runOnOwnerLoop(&VideoSubscriber::onIceDisconnectedInLoop, cause);
}

void VideoSubscriber::onIceDataReceived(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint&) {
  if (!data || length <= 0) return;
  receivedBytes_.fetch_add(length, std::memory_order_relaxed);
  auto* bytes = reinterpret_cast<uint8_t*>(data.get());
  size_t size = static_cast<size_t>(length);
  // Data arrive through a weak callback on the ICE loop, so the transport
  // is not released while this runs: no lock needed to read it.
  switch (takeReceivedPacket(dtlsStream_.get(), mediaSecurity_, iceTransport_.get(), bytes, &size)) {
    case ReceivedPacket::kRtcp: {
      std::lock_guard<std::mutex> lock(streamMutex_);
      if (videoStream_) videoStream_->incomingRtcp(bytes, size);
      return;
    }
    case ReceivedPacket::kRtp: {
      std::lock_guard<std::mutex> lock(streamMutex_);
      if (videoStream_ && hasRecvChannel_) videoStream_->incomingRtp(recvChannel_, bytes, size, 0);
      return;
    }
    case ReceivedPacket::kUnknown:
      MERVO_LOG_WARN("room(%s) userid(%s) wrong video data, not rtp or rtcp!", roomId_.c_str(),
                     remoteUserId_.c_str());
      return;
    case ReceivedPacket::kDtlsTaken:
    case ReceivedPacket::kDropped:
      return;
  }
}

void VideoSubscriber::onSubscribeStreamEnd(const std::string& lead, const std::string& subscriptionId,
                                           const Status& status, const std::string& answer) {
  runOnOwnerLoop(&VideoSubscriber::onSubscribeStreamEndInLoop, lead, subscriptionId, status, answer);
}

void VideoSubscriber::onSubscribeStreamUpdate(const std::string& lead, const std::string& subscriptionId,
                                              const Status& status, const std::string& answer) {
  runOnOwnerLoop(&VideoSubscriber::onSubscribeStreamUpdateInLoop, lead, subscriptionId, status, answer);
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

void VideoSubscriber::applyDtlsParameters(const sdp::RemoteMediaInfo& info) {
  MERVO_LOG_DEBUG("video subscriber[%" PRId64 "]: remote ufrag: %s, candidate: %s:%s", localId_,
                  info.iceUfrag.c_str(), info.remoteAddress.c_str(), info.remotePort.c_str());
  if (dtlsStream_) dtlsStream_->SetRemoteDtlsParameters(kRemoteDtlsRole, info.fingerprintValue, info.fingerprintAlgorithm);
}

void VideoSubscriber::onSubscribeStreamEndInLoop(const std::string&, const std::string& subscriptionId,
                                                 const Status& status, const std::string& answer) {
  if (!subscriptionId.empty() && subscriptionId != subscriptionId_) {
    MERVO_LOG_INFO("room: %s subscribe video[%" PRId64 "]: subscription id change frome %s to %s", roomId_.c_str(),
                   localId_, subscriptionId_.c_str(), subscriptionId.c_str());
    subscriptionId_ = subscriptionId;
  }
  if (!status.ok()) {
    postSubscribeReport(status, 0);
    return;
  }
  if (!changeState(Subscribed)) return;
  MERVO_LOG_INFO("subscribe video[%" PRId64 "] from remote user: %s stream: %s in room: %s success", localId_,
                 remoteUserId_.c_str(), streamId_.c_str(), roomId_.c_str());

  AnswerValues values;
  const Status read = readAnswer(answer, &values);
  if (!read.ok()) {
    MERVO_LOG_WARN("VideoSubscriber[%" PRId64 "]: %s parse sdp failed: %s, maybe cause ice abnormal", localId_,
                   subscriptionId_.c_str(), read.toString().c_str());
    postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
               reportLine("on sub[%" PRId64 "] error in threadloop", localId_),
               [read, id = localId_](RoomCallback& callback) { callback.onSubscribe(read, id); });
    abandon();
    return;
  }
  remoteMediaInfo_ = values.info;
  applyDtlsParameters(values.info);

  const std::optional<VideoCodecInfo> codec = MediaEngine::findVideoCodecByName(values.info.videoCodec.name);
  if (!codec) MERVO_LOG_ERROR("VideoSubscriber: Codec mismatched!!!");
  if (!codec || !initStream(*codec, values)) {
    // Nothing can be decoded: the room hears so instead of waiting.
    postSubscribeReport(Status(kStatusNoUsableAnswer, kStatusNoUsableAnswerText), 0);
    abandon();
    return;
  }
  iceTransport_->SetRemoteIceInfo(values.info.iceUfrag, values.info.icePwd, values.info.remoteAddress,
                                  values.remotePort, values.candidateIsTcp ? 1 : 0);
  MERVO_LOG_INFO("room: %s subscribe video[%" PRId64 "] sdp communicate success, start ice negotiate...",
                 roomId_.c_str(), localId_);
  postSubscribeReport(Status::OK(), codec->kind);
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
  if (!subscriptionId.empty() && subscriptionId != subscriptionId_) {
    MERVO_LOG_INFO("room: %s subscribe update video[%" PRId64 "]: subscription id change frome %s to %s",
                   roomId_.c_str(), localId_, subscriptionId_.c_str(), subscriptionId.c_str());
    subscriptionId_ = subscriptionId;
  }
  if (state() != Subscribed) return;
  MERVO_LOG_INFO("room: %s video subscriber[%" PRId64 "]: %s need update ice, new sdp is %s", roomId_.c_str(),
                 localId_, subscriptionId_.c_str(), sdp::MaskSdpSecrets(answer).c_str());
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
  iceTransport_->SetRemoteIceInfo(values.info.iceUfrag, values.info.icePwd, values.info.remoteAddress,
                                  values.remotePort, values.candidateIsTcp ? 1 : 0);
}

void VideoSubscriber::onDtlsTransportSendData(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(transportMutex_);
  if (iceTransport_) iceTransport_->SendData(data, length);
}

void VideoSubscriber::sendRtcpPacket(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(transportMutex_);
  sendSubscriberRtcp(iceTransport_.get(), dtlsStream_.get(), data, length);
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
  if (!changeState(Unsubscribing)) return;
  MERVO_LOG_INFO("room: %s unsubscribe video[%" PRId64 "]: %s", roomId_.c_str(), localId_, subscriptionId_.c_str());
  unregisterRemoteSource();
  if (!localOnly && signallingClient_) signallingClient_->unsubscribeStream(roomId_, subscriptionId_, localId_);
  cancelStatisticsTimer();
  stopIceTransport();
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

void VideoSubscriber::postSubscribeReport(const Status& status, int codecKind) {
  const int64_t id = localId_;
  if (!status.ok()) {
    postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
               reportLine("on sub[%" PRId64 "] error: %d in threadloop", id, status.code()),
               [status, id](RoomCallback& callback) { callback.onSubscribe(status, id); });
    return;
  }
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on sub[%" PRId64 "] success in threadloop", id),
             [status, id, user = remoteUserId_, codecKind](RoomCallback& callback) {
               callback.onSubscribe(status, id);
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

}  // namespace mervo
