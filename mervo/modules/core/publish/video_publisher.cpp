#include "mervo/modules/core/publish/video_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/sdp_log_mask.h"
#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/srtp/dtls_stream.h"

#include <utility>

namespace mervo {

namespace {

constexpr const char* kRemoteDtlsRole = "server";
constexpr const char* kRtpStreamIdUri = "sdes:rtp-stream-id";
constexpr const char* kRepairedRtpStreamIdUri = "sdes:repaired-rtp-stream-id";

long long idOf(int64_t id) { return static_cast<long long>(id); }

VideoChannelConfig initialSendConfig() {
  VideoChannelConfig config;
  config.mainType = VideoCodecMainType::kH264;
  config.subType = kVideoCodecSubTypeDefault;
  config.preference = 0;
  return config;
}

}  // namespace

VideoPublisher::VideoPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const VideoPublisherConfig& config,
                               IceTransportFactory iceTransportFactory)
    : StreamPublisher(roomLoop, iceLoop, config.roomId, config.userId, config.publishId, config.roomCallback,
                      config.signallingClient, config.callbackPool, config.serverAddressIsIpv4),
      muteAtPublish_(config.startMuted),
      qosPreference_(config.qosParam.preference),
      mediaSecurity_(config.mediaSecurity),
      secureType_(config.secureType),
      transportPolicy_(static_cast<MediaTransportMode>(config.transportPolicy)),
      mediaEngine_(config.mediaEngine),
      mute_(config.startMuted) {
  static constexpr const char* kNames[kLayerCount] = {"big", "middle", "small"};
  static constexpr const char* kChannelNames[kLayerCount] = {"camera video", "camera video(middle)",
                                                            "camera video(small)"};
  for (size_t i = 0; i < kLayerCount; ++i) {
    Layer& layer = layers_[i];
    layer.name = kNames[i];
    layer.rid = kSimulcastLayerNames[i].at(0);
    layer.channelName = kChannelNames[i];
    layer.rtxSsrcOffset = static_cast<uint32_t>(i);
    layer.sendConfig = initialSendConfig();
  }
  layers_[kBig].param = config.encodeParam;
  layers_[kBig].consumer = config.consumer;

  MERVO_LOG_INFO("VideoPublisher ctor[%p] in room: %s  local id: %lld", static_cast<void*>(this), roomId_.c_str(),
                 idOf(publishId_));
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // Big first: by the adapter's reuse rule it may get the room's held stream.
    for (Layer& layer : layers_) layer.stream = std::make_unique<VideoStream>(mediaEngine_.get(), false, false);
  }
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    iceTransport_ = iceTransportFactory ? iceTransportFactory(iceLoop_, transportPolicy_)
                                        : std::make_shared<IceMixedTransportClient>(iceLoop_, transportPolicy_);
  }
  if (!mediaSecurity_) {
    MERVO_LOG_WARN("room: %s publish video[%lld]: media security is off, its media go unprotected", roomId_.c_str(),
                   idOf(publishId_));
    return;
  }
  if (secureType_ != kSecureTypeOpenssl) {
    // Refused at publish: running the media unprotected is not what was asked.
    if (secureType_ == kSecureTypeGmssl) MERVO_LOG_ERROR("This platform not support gmssl!!!");
    return;
  }
  dtlsStream_ = std::make_shared<DtlsStream>(iceLoop_);
  dtlsStream_->SetDtlsSrtp(true);
  // Plain pointers: the DTLS stream calls them holding its own lock, which
  // the destructor takes (through the setters) to empty them first; the
  // outcomes then hop to the room loop weakly.
  dtlsStream_->SetConnectedCallback([this] { onDtlsTransportConnected(); });
  dtlsStream_->SetFailedCallback([this] { onDtlsTransportFailed(); });
  dtlsStream_->SetClosedCallback([this] { onDtlsTransportClosed(); });
  dtlsStream_->SetSendDataCallback([this](const uint8_t* data, int32_t length) { onDtlsTransportSendData(data, length); });
}

VideoPublisher::~VideoPublisher() {
  MERVO_LOG_INFO("VideoPublisher dtor[%p] in room: %s  local id: %lld", static_cast<void*>(this), roomId_.c_str(),
                 idOf(publishId_));
  if (dtlsStream_) {
    dtlsStream_->SetSendDataCallback({});
    dtlsStream_->SetConnectedCallback({});
    dtlsStream_->SetFailedCallback({});
    dtlsStream_->SetClosedCallback({});
  }
  if (statisticsTimer_) {
    roomLoop_->cancel(*statisticsTimer_);
    statisticsTimer_.reset();
  }
  // No frame may reach the publication from here on, in any state.
  for (size_t i = 0; i < kLayerCount; ++i) releaseConsumer(i);
  const StreamPublisherState current = state();
  if (current == StreamPublisherState::Publishing || current == StreamPublisherState::Published) {
    std::shared_ptr<IceMixedTransportClient> transport;
    {
      std::lock_guard<std::mutex> lock(transportMutex_);
      transport = std::move(iceTransport_);
    }
    if (transport) transport->stop();
    transport.reset();
    std::lock_guard<std::mutex> lock(streamMutex_);
    for (Layer& layer : layers_) {
      if (!layer.stream) continue;
      layer.stream->stopSendChannel();
      layer.stream->destroySendChannel();
      layer.stream.reset();
    }
  } else {
    std::lock_guard<std::mutex> lock(transportMutex_);
    iceTransport_.reset();
  }
  changeState(StreamPublisherState::Destroy);
  std::lock_guard<std::mutex> lock(streamMutex_);
  for (Layer& layer : layers_) layer.stream.reset();
}

std::shared_ptr<VideoPublisher> VideoPublisher::self() {
  return std::static_pointer_cast<VideoPublisher>(shared_from_this());
}

VideoPublisher::WeakSelf VideoPublisher::weakSelf() { return WeakSelf(weak_from_this()); }

PublisherReportTarget VideoPublisher::reportTarget(const char* sender) const {
  return PublisherReportTarget{callbackPool_, roomCallback_, publishId_, sender};
}

void VideoPublisher::publish() {
  if (!changeState(StreamPublisherState::Publishing)) return;
  MERVO_LOG_INFO("publish video[%lld] in room: %s", idOf(publishId_), roomId_.c_str());

  if (mediaSecurity_ && secureType_ != kSecureTypeOpenssl) {
    MERVO_LOG_ERROR("publish id[%lld], secure type %d not supported, nothing is published", idOf(publishId_),
                    secureType_);
    postPublishFailureReport(reportTarget(MERVO_LOG_LINE_SENDER),
                             Status(kStatusSecureTypeNotSupported, kStatusSecureTypeNotSupportedText));
    changeState(StreamPublisherState::Destroy);
    return;
  }

  const Status started = iceTransport_->start();
  const std::shared_ptr<VideoPublisher> owner = self();
  iceTransport_->SetConnectResultCallback(makeWeakCallback(owner, &VideoPublisher::onIceConnect));
  iceTransport_->SetCompletedCallback(makeWeakCallback(owner, &VideoPublisher::onIceCompleted));
  iceTransport_->SetDisconnectedCallback(makeWeakCallback(owner, &VideoPublisher::onIceDisconnected));
  iceTransport_->SetDataCallback(makeWeakCallback(owner, &VideoPublisher::onIceDataReceived));
  if (!started.ok()) {
    MERVO_LOG_ERROR("publish id[%lld],  start ice failed!", idOf(publishId_));
    // The room waits for an outcome: it gets the transport's.
    postPublishFailureReport(reportTarget(MERVO_LOG_LINE_SENDER), started);
    abandon();
    return;
  }

  cname_ = crovik::createUniqueId();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (layers_[kBig].stream) layers_[kBig].stream->setCNAME(cname_);
  }
  initLocalOfferSdp();
  crovik::PublishVideoParams params;
  localOffer_->Serialize(&params.sdp);
  params.videoSource = VideoSourceType::kCamera;
  params.muted = muteAtPublish_;
  params.floor = false;
  params.hasSimulcast = true;
  params.layers = layerList();
  if (!signallingClient_) {
    MERVO_LOG_ERROR("publish video[%lld]: no signalling client", idOf(publishId_));
    return;
  }
  streamId_ = signallingClient_->publishStream(roomId_, StreamType::kForward, StreamKind::kVideo, publishId_, params,
                                               makeWeakCallback(owner, &VideoPublisher::onPublishStreamEnd),
                                               makeWeakCallback(owner, &VideoPublisher::onPublishStreamUpdate));
  // The request just sent carries the current layers.
  layerChangePending_ = false;
}

void VideoPublisher::abandon() {
  changeState(StreamPublisherState::Destroy);
  iceTransport_->stop();
}

void VideoPublisher::initLocalOfferSdp() {
  VideoEncodeParam big;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    big = layers_[kBig].param;
  }
  const VideoCodecInfo codec = MediaEngine::matchVideoCodec(big.mainType);

  sdp::OfferParams offer;
  offer.audio = false;
  offer.video = true;
  offer.direction = "sendonly";
  sdp::MediaParams& media = offer.videoParams;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    VideoStream& stream = *layers_[kBig].stream;
    media.ssrc = std::to_string(stream.getSsrc());
    media.rtxSsrc = std::to_string(stream.getRtxSsrc());
  }
  media.cname = cname_;
  media.codecs.push_back(sdp::CodecInfo{std::to_string(kOfferPayloadType), codec.name, "", "",
                                        big.fmtp.empty() ? codec.fmtp : big.fmtp});
  media.rtx.push_back(sdp::RtxInfo{std::to_string(kOfferRtxPayloadType), "", "", std::to_string(kOfferPayloadType)});

  fillOfferTransport(&media, transportPolicy_, mediaSecurity_);

  for (const auto& [id, uri] : kVideoRtpExtensions) media.headerExtensions.emplace_back(std::to_string(id), uri);
  offer.rids = kSimulcastLayerNames;
  offer.alpha = big.alpha;

  localOffer_ = sdp::CreateOfferDescription(offer);
}

void VideoPublisher::onIceConnect(IceClient::ConnectResult result) {
  hopToRoomLoop(&VideoPublisher::onIceConnectInLoop, result);
}

void VideoPublisher::onIceCompleted() { hopToRoomLoop(&VideoPublisher::onIceCompletedInLoop); }

void VideoPublisher::onIceDisconnected(IceClient::DisconnectedCause cause) {
  hopToRoomLoop(&VideoPublisher::onIceDisconnectedInLoop, cause);
}

void VideoPublisher::onIceDataReceived(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint&) {
  if (!data || length <= 0) return;
  auto* bytes = reinterpret_cast<uint8_t*>(data.get());
  if (dtlsStream_ && isDtlsRecordForUs(bytes, length)) {
    dtlsStream_->InputDtlsData(bytes, static_cast<size_t>(length));
    return;
  }
  size_t size = static_cast<size_t>(length);
  if (dtlsStream_ && !dtlsStream_->DecryptRtcp(bytes, size)) return;
  const int layer = getSimulcastTypeBySsrc(bytes, static_cast<int>(size));
  if (layer < 1 || layer > static_cast<int>(kLayerCount)) {
    MERVO_LOG_WARN("get rtcp stream failed,ignore current rtcp pk!!!");
    return;
  }
  std::lock_guard<std::mutex> lock(streamMutex_);
  const std::unique_ptr<VideoStream>& stream = layers_[static_cast<size_t>(layer - 1)].stream;
  if (stream) stream->incomingRtcp(bytes, size);
}

void VideoPublisher::onPublishStreamEnd(const std::string& lead, const std::string& streamId, const Status& status,
                                        const std::string& answer) {
  hopToRoomLoop(&VideoPublisher::onPublishStreamEndInLoop, lead, streamId, status, answer);
}

void VideoPublisher::onPublishStreamUpdate(const std::string& lead, const std::string& streamId,
                                           const Status& status, const std::string& answer) {
  hopToRoomLoop(&VideoPublisher::onPublishStreamUpdateInLoop, lead, streamId, status, answer);
}

Status VideoPublisher::readAnswer(const std::string& answer, PublishAnswer* values) const {
  int mainType = 0;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    mainType = layers_[kBig].param.mainType;
  }
  return readPublishAnswer(answer, serverAddressIsIpv4_, static_cast<bool>(dtlsStream_), PublishAnswerMedia::kVideo,
                           MediaEngine::matchVideoCodec(mainType).name, values);
}

void VideoPublisher::applyRemoteParameters(const PublishAnswer& values) {
  const sdp::RemoteMediaInfo& info = values.info;
  MERVO_LOG_DEBUG("video publisher[%lld]: remote ufrag: %s, candidate: %s:%s", idOf(publishId_),
                  info.iceUfrag.c_str(), info.remoteAddress.c_str(), info.remotePort.c_str());
  if (dtlsStream_) dtlsStream_->SetRemoteDtlsParameters(kRemoteDtlsRole, info.fingerprintValue, info.fingerprintAlgorithm);
}

void VideoPublisher::onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId,
                                              const Status& status, const std::string& answer) {
  if (!streamId.empty() && streamId != streamId_) {
    MERVO_LOG_INFO("room: %s publish video[%lld]: stream id change frome %s to %s", lead.c_str(), idOf(publishId_),
                   streamId_.c_str(), streamId.c_str());
    streamId_ = streamId;
  }
  if (!status.ok()) {
    // After unpublish the room no longer waits for an outcome.
    if (state() != StreamPublisherState::Publishing) return;
    postPublishResultReport(reportTarget(MERVO_LOG_LINE_SENDER), status);
  } else {
    if (!changeState(StreamPublisherState::Published)) return;
    MERVO_LOG_INFO("publish video[%lld]: %s in room: %s success", idOf(publishId_), streamId_.c_str(), lead.c_str());

    PublishAnswer values;
    const Status read = readAnswer(answer, &values);
    if (!read.ok()) {
      MERVO_LOG_WARN("VideoPublisher[%lld]: %s parse sdp failed: %s, maybe cause ice abnormal", idOf(publishId_),
                     streamId_.c_str(), read.toString().c_str());
      postPublishFailureReport(reportTarget(MERVO_LOG_LINE_SENDER), read);
      // The service holds the publication it answered; let it go there too.
      if (signallingClient_) signallingClient_->unpublishStream(roomId_, streamId_, publishId_);
      abandon();
      return;
    }
    answer_ = values;
    applyRemoteParameters(values);
    initStream(kBig, qosPreference_);
    if (layers_[kMiddle].enabled.load()) initStream(kMiddle, kOptionalLayerPreference);
    if (layers_[kSmall].enabled.load()) initStream(kSmall, kOptionalLayerPreference);
    iceTransport_->SetRemoteIceInfo(values.info.iceUfrag, values.info.icePwd, values.info.remoteAddress,
                                    values.remotePort, values.candidateIsTcp ? 1 : 0);
    MERVO_LOG_INFO("room: %s publish video[%lld] sdp communicate success, start ice negotiate...", roomId_.c_str(),
                   idOf(publishId_));
    postPublishResultReport(reportTarget(MERVO_LOG_LINE_SENDER), status);
  }
  if (!layerChangePending_) return;
  sendPublishControl();
  if (!mediaStarted_) return;
  if (layers_[kSmall].enabled.load() && layers_[kSmall].consumer) {
    MERVO_LOG_INFO("VideoPublisher set callback for small video consumer");
    setConsumerCallback(kSmall);
  }
  if (layers_[kMiddle].enabled.load() && layers_[kMiddle].consumer) {
    MERVO_LOG_INFO("VideoPublisher set callback for middle video consumer");
    setConsumerCallback(kMiddle);
  }
}

void VideoPublisher::initStream(size_t index, int32_t preference) {
  Layer& layer = layers_[index];
  const int type = static_cast<int>(layerType(index));
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!layer.stream) return;
  VideoStream& stream = *layer.stream;
  MERVO_LOG_INFO("publish[%lld] %s  initStream: %d", idOf(publishId_), streamId_.c_str(), type);
  if (layer.setUp) {
    // A second send channel on the same stream would leave the first one
    // running beside it.
    stream.stopSendChannel();
    stream.destroySendChannel();
    layer.setUp = false;
  }
  const VideoEncodeParam& param = layer.param;
  const uint32_t rtxSsrc = stream.getRtxSsrc() + layer.rtxSsrcOffset;
  MERVO_LOG_INFO("stream: %d, Codec mainType: %d, subType: %d, gopSize: %d, fmtp: %s", type, param.mainType,
                 param.subType, param.gopSize, param.fmtp.c_str());

  VideoChannelConfig config;
  config.mainType = static_cast<VideoCodecMainType>(param.mainType);
  config.width = static_cast<uint16_t>(resolutionWidth(param.resolutionMode, param.resolution));
  config.height = static_cast<uint16_t>(resolutionHeight(param.resolutionMode, param.resolution));
  config.startBitrate = static_cast<uint32_t>(param.minBitrate);
  config.maxBitrate = static_cast<uint32_t>(param.bitrate);
  config.minBitrate = static_cast<uint32_t>(param.minBitrate);
  config.subType = param.subType;
  config.hasAlphaChannel = param.alpha;
  config.payloadType = answer_.payloadType;
  config.payloadName = answer_.info.videoCodec.name;
  config.enableNack = 1;
  config.enableFec = 0;
  config.fecPayloadType = kNoFecPayloadType;
  config.redPayloadType = kNoFecPayloadType;
  config.preference = preference;
  stream.createSendChannel(config, layer.channelName);
  stream.setMute(mute_.load());
  layer.sendConfig = config;
  layer.setUp = true;
  {
    std::lock_guard<std::mutex> ssrcLock(ssrcMutex_);
    ssrcLayers_[stream.getSsrc()] = layerType(index);
  }

  for (const sdp::HeaderExtension& extension : answer_.info.videoHeaderExtensions) {
    // Checked by readAnswer.
    const uint8_t id = sdp::ParseExtensionId(extension.first).value_or(0);
    const std::string& uri = extension.second;
    if (!kVideoRtpExtensions.count(id)) {
      MERVO_LOG_WARN("local video not support rtp extmapinfo: %d %s", static_cast<int>(id), uri.c_str());
      continue;
    }
    if (uri.find(kRepairedRtpStreamIdUri) != std::string::npos) {
      if (!answer_.rtxPayloadType) continue;
      stream.setSendRepairedRtpStreamId(layer.rid, id);
      stream.setSendRtxConfigure(answer_.payloadType, rtxSsrc, *answer_.rtxPayloadType);
    } else if (uri.find(kRtpStreamIdUri) != std::string::npos) {
      stream.setSendRtpStreamId(layer.rid, id);
    }
  }

  if (index != kBig) {
    MERVO_LOG_INFO("publish[%lld] %s  initStream: %d register rtp/rtcp callback", idOf(publishId_),
                   streamId_.c_str(), type);
    const WeakSelf weak = weakSelf();
    const SimulcastType simulcastType = layerType(index);
    stream.setRtpRtcpDataNeedSendCallback(
        [weak, simulcastType](const uint8_t* packet, uint64_t length) {
          if (auto owner = weak.lock()) owner->sendRtp(simulcastType, packet, static_cast<size_t>(length));
        },
        [weak](const uint8_t* packet, uint64_t length) {
          if (auto owner = weak.lock()) owner->sendRtcpPacket(packet, static_cast<size_t>(length));
        });
  }
  stream.startSendChannel();
}

void VideoPublisher::destroyStream(size_t index) {
  Layer& layer = layers_[index];
  uint32_t ssrc = 0;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (layer.stream && layer.setUp) {
      layer.stream->stopSendChannel();
      layer.stream->destroySendChannel();
      ssrc = layer.stream->getSsrc();
    }
    layer.setUp = false;
    if (index != kBig) layer.enabled.store(false);
  }
  std::lock_guard<std::mutex> lock(ssrcMutex_);
  ssrcLayers_.erase(ssrc);
}

void VideoPublisher::enableMiddleVideo(const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer) {
  enableLayer(kMiddle, param, std::move(consumer));
}

void VideoPublisher::enableSmallVideo(const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer) {
  enableLayer(kSmall, param, std::move(consumer));
}

void VideoPublisher::disableMiddleVideo() { disableLayer(kMiddle); }

void VideoPublisher::disableSmallVideo() { disableLayer(kSmall); }

void VideoPublisher::enableLayer(size_t index, const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer) {
  Layer& layer = layers_[index];
  MERVO_LOG_INFO("enable %s video for video[%lld]: %s in room: %s", layer.name, idOf(publishId_), streamId_.c_str(),
                 roomId_.c_str());
  if (layer.enabled.load() && !consumer) {
    MERVO_LOG_INFO("%s video has enabled for video[%lld]: %s in room: %s", layer.name, idOf(publishId_),
                   streamId_.c_str(), roomId_.c_str());
    return;
  }
  releaseConsumer(index);
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    layer.param = param;
    layer.ownConsumer.store(static_cast<bool>(consumer));
    layer.enabled.store(true);
  }
  layer.consumer = std::move(consumer);

  switch (state()) {
    case StreamPublisherState::Publishing:
      layerChangePending_ = true;
      break;
    case StreamPublisherState::Published:
      initStream(index, kOptionalLayerPreference);
      sendPublishControl();
      if (mediaStarted_ && layer.consumer) {
        MERVO_LOG_INFO("VideoPublisher set callback for %s video consumer", layer.name);
        setConsumerCallback(index);
      }
      break;
    default:
      break;
  }
}

void VideoPublisher::disableLayer(size_t index) {
  Layer& layer = layers_[index];
  if (!layer.enabled.load()) {
    MERVO_LOG_INFO("%s video has disabled for video[%lld]: %s in room: %s", layer.name, idOf(publishId_),
                   streamId_.c_str(), roomId_.c_str());
    return;
  }
  MERVO_LOG_INFO("disable %s video for video[%lld]: %s in room: %s", layer.name, idOf(publishId_), streamId_.c_str(),
                 roomId_.c_str());
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    layer.enabled.store(false);
  }
  releaseConsumer(index);

  switch (state()) {
    case StreamPublisherState::Publishing:
      layerChangePending_ = true;
      break;
    case StreamPublisherState::Published:
      destroyStream(index);
      sendPublishControl();
      break;
    default:
      break;
  }
}

std::vector<crovik::SimulcastLayer> VideoPublisher::layerList() const {
  std::vector<crovik::SimulcastLayer> list;
  std::lock_guard<std::mutex> lock(streamMutex_);
  for (size_t i = 0; i < kLayerCount; ++i) {
    const Layer& layer = layers_[i];
    if (i != kBig && !layer.enabled.load()) continue;
    crovik::SimulcastLayer entry;
    entry.rid = static_cast<crovik::SimulcastRid>(layerType(i));
    entry.maxWidth = static_cast<uint32_t>(resolutionWidth(layer.param.resolutionMode, layer.param.resolution));
    entry.maxHeight = static_cast<uint32_t>(resolutionHeight(layer.param.resolutionMode, layer.param.resolution));
    list.push_back(entry);
  }
  return list;
}

void VideoPublisher::sendPublishControl() {
  const StreamPublisherState current = state();
  if (current != StreamPublisherState::Publishing && current != StreamPublisherState::Published) return;
  if (!signallingClient_) return;
  crovik::PublishControlSimulcastParams params;
  params.layers = layerList();
  signallingClient_->publishControl(roomId_, streamId_, publishId_, crovik::PublishControlType::kSimulcast, params);
}

void VideoPublisher::onMiddleVideoDataInput(const VideoFrame* frame) { onLayerVideoDataInput(kMiddle, frame); }

void VideoPublisher::onSmallVideoDataInput(const VideoFrame* frame) { onLayerVideoDataInput(kSmall, frame); }

void VideoPublisher::onLayerVideoDataInput(size_t index, const VideoFrame* frame) {
  if (!frame) return;
  xlogRegisterThread("ctid");
  Layer& layer = layers_[index];
  layer.bytesCaptured.fetch_add(frame->length_, std::memory_order_relaxed);
  layer.framesCaptured.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!layer.stream) return;
  VideoChannelConfig& config = layer.sendConfig;
  if (frame->format_ == kPlatformFrameKind && config.mainType == VideoCodecMainType::kH264 &&
      config.subType != kPlatformFrameSubType) {
    config.subType = kPlatformFrameSubType;
    if (index == kSmall) {
      config.startBitrate = kSmallPlatformBitrateKbps;
      config.maxBitrate = kSmallPlatformBitrateKbps;
      config.minBitrate = kSmallPlatformBitrateKbps;
    }
    layer.stream->updateSendChannel(config);
  }
  if (layer.enabled.load() && layer.ownConsumer.load()) layer.stream->incomingCaptureData(*frame);
}

void VideoPublisher::setConsumerCallback(size_t index) {
  Layer& layer = layers_[index];
  if (!layer.consumer) return;
  if (layer.gate) layer.gate->close();
  using Input = void (VideoPublisher::*)(const VideoFrame*);
  static constexpr Input kInputs[kLayerCount] = {&VideoPublisher::onVideoDataInput,
                                                 &VideoPublisher::onMiddleVideoDataInput,
                                                 &VideoPublisher::onSmallVideoDataInput};
  const Input input = kInputs[index];
  layer.gate = std::make_shared<FrameGate<VideoFrame>>([this, input](const VideoFrame* frame) { (this->*input)(frame); });
  layer.consumer->SetCallback(FrameGate<VideoFrame>::callbackThrough(layer.gate));
}

void VideoPublisher::releaseConsumer(size_t index) {
  Layer& layer = layers_[index];
  if (layer.gate) layer.gate->close();
  layer.gate.reset();
  if (layer.consumer) layer.consumer->SetCallback({});
  layer.consumer.reset();
  if (index != kBig) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    layer.ownConsumer.store(false);
  }
}

// The three DTLS outcomes hop to the room loop: the stream id, the state
// and the consumers belong to it.
void VideoPublisher::onDtlsTransportConnected() {
  MERVO_LOG_INFO("VideoPublisher::onDtlsTransportConnected");
  hopToRoomLoop(&VideoPublisher::startMedia);
}

void VideoPublisher::onDtlsTransportFailed() {
  roomLoop_->runInLoop([weak = weakSelf()] {
    auto owner = weak.lock();
    if (owner && owner->dtlsEndIsLoss(false, MERVO_LOG_LINE_SENDER)) owner->checkMediaConnectionStatusNeedToReport(true);
  });
}

void VideoPublisher::onDtlsTransportClosed() {
  roomLoop_->runInLoop([weak = weakSelf()] {
    auto owner = weak.lock();
    if (owner && owner->dtlsEndIsLoss(true, MERVO_LOG_LINE_SENDER)) owner->checkMediaConnectionStatusNeedToReport(true);
  });
}

void VideoPublisher::onDtlsTransportSendData(const uint8_t* data, int32_t length) { sendOnTransport(data, length); }

void VideoPublisher::onPublishStreamUpdateInLoop(const std::string& lead, const std::string& streamId,
                                                 const Status&, const std::string& answer) {
  if (!streamId.empty() && streamId != streamId_) {
    MERVO_LOG_INFO("room: %s publish update video[%lld]: stream id change frome %s to %s", lead.c_str(),
                   idOf(publishId_), streamId_.c_str(), streamId.c_str());
    streamId_ = streamId;
  }
  if (state() != StreamPublisherState::Published) return;
  MERVO_LOG_INFO("room: %s publish video[%lld]: %s need update ice, new sdp is %s", lead.c_str(), idOf(publishId_),
                 streamId.c_str(), sdp::MaskSdpSecrets(answer).c_str());
  PublishAnswer values;
  const Status read = readAnswer(answer, &values);
  if (!read.ok()) {
    MERVO_LOG_ERROR("publish video[%lld]: %s parse updateed sdp failed: %s, maybe cause ice abnormal",
                    idOf(publishId_), streamId_.c_str(), read.toString().c_str());
    return;
  }
  answer_ = values;
  applyRemoteParameters(values);
  iceTransport_->SetRemoteIceInfo(values.info.iceUfrag, values.info.icePwd, values.info.remoteAddress,
                                  values.remotePort, values.candidateIsTcp ? 1 : 0);
}

void VideoPublisher::unpublish(bool roomExiting) {
  if (!changeState(StreamPublisherState::Unpublishing)) return;
  MERVO_LOG_INFO("room: %s unpublish video[%lld]: %s", roomId_.c_str(), idOf(publishId_), streamId_.c_str());
  if (!roomExiting && signallingClient_) signallingClient_->unpublishStream(roomId_, streamId_, publishId_);
  if (statisticsTimer_) {
    roomLoop_->cancel(*statisticsTimer_);
    statisticsTimer_.reset();
  }
  if (iceTransport_) iceTransport_->stop();
  for (size_t i = 0; i < kLayerCount; ++i) releaseConsumer(i);
  destroyStream(kBig);
  if (layers_[kMiddle].enabled.load()) destroyStream(kMiddle);
  if (layers_[kSmall].enabled.load()) destroyStream(kSmall);
}

}  // namespace mervo
