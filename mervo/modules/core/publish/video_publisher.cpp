/*
 * Publishes one camera video as up to three simulcast layers, with big mandatory and middle and
 * small optional. publish() builds an SDP offer and sends it with the layer list; the reply
 * arrives in onPublishStreamEndInLoop, which reads the answer, sets up a send channel for each
 * enabled layer and hands over the remote ICE values. Captured frames come from a layer's consumer
 * through a gate into its stream. Layers can be switched at any time, but changes made while the
 * request is pending are remembered and sent after the reply. streamMutex_ guards the streams and
 * their settings; helpers take it themselves, so callers must not hold it.
 */
#include "mervo/modules/core/publish/video_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/sdp_numbers.h"

#include <utility>

namespace mervo {

namespace {

// Both texts are searched for inside the negotiated URIs. The "sdes:" prefix keeps them apart:
// "rtp-stream-id" alone would also be found in the repaired variant.
constexpr const char* kSdesRtpStreamIdUri = "sdes:rtp-stream-id";
constexpr const char* kRepairedRtpStreamIdUri = "sdes:repaired-rtp-stream-id";

// int64_t is not long long on every platform, so ids are converted to match the %lld in the log
// formats.
long long videoPublishIdOf(int64_t id) { return static_cast<long long>(id); }

// Gives each layer a valid configuration before negotiation, because the frame path reads
// sendConfig and may run before initStream has replaced it.
VideoChannelConfig initialSendConfig() {
  VideoChannelConfig config;
  config.mainType = VideoCodecMainType::kH264;
  config.subType = kVideoCodecSubTypeDefault;
  config.preference = 0;
  return config;
}

}  // namespace

// Creates the streams of all layers at once, including the optional ones, but no send channel:
// those wait for the answer. The muted flag is kept twice. muteAtPublish_ goes into the publish
// request, while mute_ is applied to each channel as it is set up.
VideoPublisher::VideoPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const VideoPublisherConfig& config,
                               IceTransportFactory iceTransportFactory)
    : StreamPublisher(roomLoop, iceLoop, config.roomId, config.userId, config.publishId, config.roomCallback,
                      config.signallingClient, config.callbackPool, config.serverAddressIsIpv4),
      muteAtPublish_(config.startMuted),
      qosPreference_(config.qosParam.preference),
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
    // Big gets offset 0, middle 1 and small 2. initStream adds this to the stream's own RTX SSRC,
    // so for big the value stays the one written into the offer.
    layer.rtxSsrcOffset = static_cast<uint32_t>(i);
    layer.sendConfig = initialSendConfig();
  }
  // Only big has parameters and a consumer from the start. The optional layers receive theirs in
  // enableLayer.
  layers_[kBig].param = config.encodeParam;
  layers_[kBig].consumer = config.consumer;

  MERVO_LOG_INFO("VideoPublisher ctor[%p] in room: %s  local id: %lld", static_cast<void*>(this), roomId_.c_str(),
                 videoPublishIdOf(publishId_));
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // Big first: by the adapter's reuse rule it may get the room's held stream.
    for (Layer& layer : layers_) layer.stream = std::make_unique<VideoStream>(mediaEngine_.get(), false, false);
  }
  setUpTransports(iceTransportFactory, static_cast<MediaTransportMode>(config.transportPolicy), config.mediaSecurity,
                  config.secureType, LogNames{"VideoPublisher", "video", MERVO_LOG_LINE_SENDER});
}

// Can run in any state, also without a preceding unpublish. Frame sources are cut off first,
// because the gates call back through a raw this pointer; only then are transport and streams
// taken down.
VideoPublisher::~VideoPublisher() {
  MERVO_LOG_INFO("VideoPublisher dtor[%p] in room: %s  local id: %lld", static_cast<void*>(this), roomId_.c_str(),
                 videoPublishIdOf(publishId_));
  detachDtlsStream();
  cancelStatisticsTimer();
  // No frame may reach the publication from here on, in any state.
  for (size_t i = 0; i < kLayerCount; ++i) releaseConsumer(i);
  const StreamPublisherState current = state();
  // In these two states unpublish has not run, so the transport and the send channels are stopped
  // here. In the other states only the transport has to be released.
  if (current == StreamPublisherState::Publishing || current == StreamPublisherState::Published) {
    stopTransportForGood();
    // Taken after releaseConsumer has finished, since that locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(streamMutex_);
    for (Layer& layer : layers_) {
      if (!layer.stream) continue;
      layer.stream->stopSendChannel();
      layer.stream->destroySendChannel();
      layer.stream.reset();
    }
  } else {
    releaseTransport();
  }
  changeState(StreamPublisherState::Destroy);
  std::lock_guard<std::mutex> lock(streamMutex_);
  for (Layer& layer : layers_) layer.stream.reset();
}

VideoPublisher::WeakSelf VideoPublisher::weakSelf() { return WeakSelf(weak_from_this()); }

// The state change is the gate: a call in a state that cannot go to Publishing does nothing. The
// offer is built only after ICE has started, and cname_ is set before it because both the big
// stream and the offer use it.
void VideoPublisher::publish() {
  if (!changeState(StreamPublisherState::Publishing)) return;
  MERVO_LOG_INFO("publish video[%lld] in room: %s", videoPublishIdOf(publishId_), roomId_.c_str());

  if (!secureTypeAccepted() || !startIce()) return;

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
  // Lists only the layers enabled at this moment. The offer itself names all simulcast rids, so
  // this list is what tells which of them are in use.
  params.layers = layerList();
  if (!sendPublishRequest(StreamKind::kVideo, params)) return;
  // The request just sent carries the current layers.
  layerChangePending_ = false;
}

// Describes a send-only video with one codec and its RTX companion. Only the big layer's SSRCs are
// written; the other layers appear through their rids. Settings are copied under short locks, so
// the SDP is built without holding the mutex.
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
  // An fmtp from the encoder settings wins; if it is empty, the default of the matched codec is
  // used.
  media.codecs.push_back(sdp::CodecInfo{std::to_string(kOfferPayloadType), codec.name, "", "",
                                        big.fmtp.empty() ? codec.fmtp : big.fmtp});
  // The last value ties the RTX payload type to the video payload type it retransmits.
  media.rtx.push_back(sdp::RtxInfo{std::to_string(kOfferRtxPayloadType), "", "", std::to_string(kOfferPayloadType)});

  fillOfferTransport(&media, transportPolicy_, mediaSecurity_);

  for (const auto& [id, uri] : kVideoRtpExtensions) media.headerExtensions.emplace_back(std::to_string(id), uri);
  offer.rids = kSimulcastLayerNames;
  offer.alpha = big.alpha;

  localOffer_ = sdp::CreateOfferDescription(offer);
}

// Routes a packet to the layer whose SSRC it concerns. The lookup counts from 1, so 1 is big at
// index 0 and 3 is small at index 2. Anything outside the range is dropped with a warning.
void VideoPublisher::incomingRtcp(uint8_t* bytes, size_t size) {
  const int layer = getSimulcastTypeBySsrc(bytes, static_cast<int>(size));
  if (layer < 1 || layer > static_cast<int>(kLayerCount)) {
    MERVO_LOG_WARN("get rtcp stream failed,ignore current rtcp pk!!!");
    return;
  }
  std::lock_guard<std::mutex> lock(streamMutex_);
  const std::unique_ptr<VideoStream>& stream = layers_[static_cast<size_t>(layer - 1)].stream;
  if (stream) stream->incomingRtcp(bytes, size);
}

// Copies the codec type under the lock and parses without it. The parser is also told whether a
// DTLS stream exists, and the result goes to the caller's values, leaving answer_ untouched until
// keepAnswer.
Status VideoPublisher::readAnswer(const std::string& answer, PublishAnswer* values) const {
  int mainType = 0;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    mainType = layers_[kBig].param.mainType;
  }
  return readPublishAnswer(answer, serverAddressIsIpv4_, static_cast<bool>(dtlsStream_), PublishAnswerMedia::kVideo,
                           MediaEngine::matchVideoCodec(mainType).name, values);
}

void VideoPublisher::keepAnswer(const PublishAnswer& values) { answer_ = values; }

// Finishes a publish request on success or failure. The stream id is adopted first, before the
// outcome is examined, so later steps and log lines can use it.
void VideoPublisher::onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId,
                                              const Status& status, const std::string& answer) {
  adoptStreamId(lead, streamId, false);
  if (!status.ok()) {
    // After unpublish the room no longer waits for an outcome.
    if (state() != StreamPublisherState::Publishing) return;
    postPublishResultReport(reportTarget(MERVO_LOG_LINE_SENDER), status);
  } else {
    // Fails when the publisher has left Publishing in the meantime, for example through unpublish.
    // The late answer must then not start any stream.
    if (!changeState(StreamPublisherState::Published)) return;
    MERVO_LOG_INFO("publish video[%lld]: %s in room: %s success", videoPublishIdOf(publishId_), streamId_.c_str(), lead.c_str());

    PublishAnswer values;
    const Status read = readAnswer(answer, &values);
    // An unreadable answer ends here, before any channel is created or the remote ICE values are
    // used.
    if (!read.ok()) {
      refuseAnswer(read, "VideoPublisher");
      return;
    }
    // Must come before initStream, which takes payload types, codec name and header extensions
    // from answer_.
    keepAnswer(values);
    applyRemoteParameters(values);
    initStream(kBig, qosPreference_);
    if (layers_[kMiddle].enabled.load()) initStream(kMiddle, kOptionalLayerPreference);
    if (layers_[kSmall].enabled.load()) initStream(kSmall, kOptionalLayerPreference);
    setRemoteIce(values);
    MERVO_LOG_INFO("room: %s publish video[%lld] sdp communicate success, start ice negotiate...", roomId_.c_str(),
                   videoPublishIdOf(publishId_));
    postPublishResultReport(reportTarget(MERVO_LOG_LINE_SENDER), status);
  }
  // Layers switched while the request was under way were not part of it. If small is enabled in
  // that time, enableLayer only sets this flag; small's channel is created above and the new layer
  // list goes out here.
  if (!layerChangePending_) return;
  sendPublishControl();
  if (!mediaStarted_) return;
  // enableLayer attaches no callback while Publishing, so it is made up for here, provided media
  // is already running.
  if (layers_[kSmall].enabled.load() && layers_[kSmall].consumer) {
    MERVO_LOG_INFO("VideoPublisher set callback for small video consumer");
    setConsumerCallback(kSmall);
  }
  if (layers_[kMiddle].enabled.load() && layers_[kMiddle].consumer) {
    MERVO_LOG_INFO("VideoPublisher set callback for middle video consumer");
    setConsumerCallback(kMiddle);
  }
}

// Creates and starts the send channel of one layer from its encoder settings and the stored
// answer. It may be called again for a layer that is already set up, which replaces the channel.
// The order is fixed: create, configure extensions and callbacks, then start.
void VideoPublisher::initStream(size_t index, int32_t preference) {
  Layer& layer = layers_[index];
  const int type = static_cast<int>(layerType(index));
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!layer.stream) return;
  VideoStream& stream = *layer.stream;
  MERVO_LOG_INFO("publish[%lld] %s  initStream: %d", videoPublishIdOf(publishId_), streamId_.c_str(), type);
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
  // Sending starts at the minimum bitrate, not the maximum. With a minimum of 300 and a maximum of
  // 1500, the channel begins at 300.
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
  // Applies the current mute state, so a layer enabled after a mute does not start out sending.
  stream.setMute(mute_.load());
  layer.sendConfig = config;
  layer.setUp = true;
  {
    // Nested inside streamMutex_. Code that needs both locks must take them in this order, or two
    // threads could block each other. The entry maps the stream's SSRC back to its layer.
    std::lock_guard<std::mutex> ssrcLock(ssrcMutex_);
    ssrcLayers_[stream.getSsrc()] = layerType(index);
  }

  for (const sdp::HeaderExtension& extension : answer_.info.videoHeaderExtensions) {
    // Checked by readAnswer.
    const uint8_t id = sdp::ParseExtensionId(extension.first).value_or(0);
    const std::string& uri = extension.second;
    // The id must be one that was offered; an extension with another id is skipped and the rest
    // are still applied.
    if (!kVideoRtpExtensions.count(id)) {
      MERVO_LOG_WARN("local video not support rtp extmapinfo: %d %s", static_cast<int>(id), uri.c_str());
      continue;
    }
    if (uri.find(kRepairedRtpStreamIdUri) != std::string::npos) {
      // Without a negotiated RTX payload type there is nothing to retransmit on, so neither the
      // repaired stream id nor RTX is configured.
      if (!answer_.rtxPayloadType) continue;
      stream.setSendRepairedRtpStreamId(layer.rid, id);
      stream.setSendRtxConfigure(answer_.payloadType, rtxSsrc, *answer_.rtxPayloadType);
    } else if (uri.find(kSdesRtpStreamIdUri) != std::string::npos) {
      stream.setSendRtpStreamId(layer.rid, id);
    }
  }

  if (index != kBig) {
    MERVO_LOG_INFO("publish[%lld] %s  initStream: %d register rtp/rtcp callback", videoPublishIdOf(publishId_),
                   streamId_.c_str(), type);
    // The callbacks hold only a weak reference. They neither keep the publisher alive nor touch it
    // after its last owner has gone; a packet arriving then is dropped.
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
  // Started last, so that the first packet already finds its extensions and, for the optional
  // layers, its send callbacks.
  stream.startSendChannel();
}

// Stops and destroys the channel but keeps the stream object, so the layer can be set up again
// later. For a layer without a channel the teardown is skipped and ssrc stays 0. An optional layer
// is also marked disabled.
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
  // Taken only after streamMutex_ has been released, so the two locks are not held together here.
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

// Stores the new settings in any state, but acts on them according to the state: while Publishing
// the change is only noted, when Published the channel is created and the server told at once. In
// other states the stored values wait for a later publish.
void VideoPublisher::enableLayer(size_t index, const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer) {
  Layer& layer = layers_[index];
  MERVO_LOG_INFO("enable %s video for video[%lld]: %s in room: %s", layer.name, videoPublishIdOf(publishId_), streamId_.c_str(),
                 roomId_.c_str());
  // Without a consumer, a repeated call is ignored, including its new parameters. With one it
  // continues, replaces the consumer and, when Published, rebuilds the channel.
  if (layer.enabled.load() && !consumer) {
    MERVO_LOG_INFO("%s video has enabled for video[%lld]: %s in room: %s", layer.name, videoPublishIdOf(publishId_),
                   streamId_.c_str(), roomId_.c_str());
    return;
  }
  // Detaches the former consumer before the new one is stored. It also clears ownConsumer, so it
  // has to come before that flag is set below.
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

// Cuts off frames before the channel goes. While Publishing, clearing the flag is enough, since
// the answer handler sets up only enabled layers.
void VideoPublisher::disableLayer(size_t index) {
  Layer& layer = layers_[index];
  if (!layer.enabled.load()) {
    MERVO_LOG_INFO("%s video has disabled for video[%lld]: %s in room: %s", layer.name, videoPublishIdOf(publishId_),
                   streamId_.c_str(), roomId_.c_str());
    return;
  }
  MERVO_LOG_INFO("disable %s video for video[%lld]: %s in room: %s", layer.name, videoPublishIdOf(publishId_), streamId_.c_str(),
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
      // Sent after the flag was cleared, so the layer is missing from the list, which is how the
      // server learns of its end.
      sendPublishControl();
      break;
    default:
      break;
  }
}

// Big is included regardless of its enabled flag. With only small enabled besides, the result is
// big and small, in that order.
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

// Sends the complete current layer list, not just the difference. Outside Publishing and Published
// it does nothing.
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

// Runs for each captured frame of an optional layer. The counters rise even when the frame is not
// passed on. The lock is held while the stream takes the frame, so destroyStream cannot remove the
// channel halfway.
void VideoPublisher::onLayerVideoDataInput(size_t index, const VideoFrame* frame) {
  if (!frame) return;
  xlogRegisterThread("ctid");
  Layer& layer = layers_[index];
  layer.bytesCaptured.fetch_add(frame->length_, std::memory_order_relaxed);
  layer.framesCaptured.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!layer.stream) return;
  VideoChannelConfig& config = layer.sendConfig;
  // The first platform frame on an H.264 channel switches its subtype. As the stored config is
  // changed too, the following frames skip this step until initStream writes a new config.
  if (frame->format_ == kPlatformFrameKind && config.mainType == VideoCodecMainType::kH264 &&
      config.subType != kPlatformFrameSubType) {
    config.subType = kPlatformFrameSubType;
    if (index == kSmall) {
      // Start, maximum and minimum are set to the same value, which pins the small layer to a
      // fixed bitrate.
      config.startBitrate = kSmallPlatformBitrateKbps;
      config.maxBitrate = kSmallPlatformBitrateKbps;
      config.minBitrate = kSmallPlatformBitrateKbps;
    }
    layer.stream->updateSendChannel(config);
  }
  // Both flags are needed: the layer must be enabled and must have been given a consumer of its
  // own.
  if (layer.enabled.load() && layer.ownConsumer.load()) layer.stream->incomingCaptureData(*frame);
}

// Connects a consumer through a new gate and closes the former one first, so frames still arriving
// by the old callback are stopped. The lambda holds a raw this, so the gate must be closed before
// the publisher is destroyed; releaseConsumer does that.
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

// Closes the gate before clearing the callback, so a frame already on its way through the consumer
// is held back as well. Calling it again, or for a layer without a consumer, does no harm. It
// locks streamMutex_ for optional layers.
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

// Ends the publication once; a second call fails at the state change. When the whole room is being
// left, no separate request is sent for this stream. Transport and consumers are stopped before
// the channels, so nothing feeds a channel during its teardown.
void VideoPublisher::unpublish(bool roomExiting) {
  if (!changeState(StreamPublisherState::Unpublishing)) return;
  MERVO_LOG_INFO("room: %s unpublish video[%lld]: %s", roomId_.c_str(), videoPublishIdOf(publishId_), streamId_.c_str());
  if (!roomExiting && signallingClient_) signallingClient_->unpublishStream(roomId_, streamId_, publishId_);
  cancelStatisticsTimer();
  if (iceTransport_) iceTransport_->stop();
  for (size_t i = 0; i < kLayerCount; ++i) releaseConsumer(i);
  destroyStream(kBig);
  // destroyStream clears the enabled flag of an optional layer, so after this both are off and
  // would have to be enabled anew.
  if (layers_[kMiddle].enabled.load()) destroyStream(kMiddle);
  if (layers_[kSmall].enabled.load()) destroyStream(kSmall);
}

}  // namespace mervo
