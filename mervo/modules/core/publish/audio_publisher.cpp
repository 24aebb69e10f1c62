/*
 * Takes one local audio stream from offer to running send channel and back down again. publish()
 * moves the state to Publishing, builds the SDP offer and sends it; the result comes back in
 * onPublishStreamEndInLoop(), which reads the answer, stores it, creates the engine channel and
 * then passes on the remote ICE values. unpublish() and the destructor undo this, and the state
 * decides which of them still has work to do. The audio stream is shared between threads under
 * streamMutex_, the pre-processed source under processedFrameMutex_, and where both are needed the
 * latter is locked first.
 */
#include "mervo/modules/core/publish/audio_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/sdp_numbers.h"

#include <utility>

namespace mervo {

namespace {

// int64_t is plain long on some platforms, while the %lld in the log lines needs long long.
long long idOf(int64_t id) { return static_cast<long long>(id); }

const char* channelNameOf(AudioSourceType type) {
  switch (type) {
    case AudioSourceType::kMic:
      return "mic audio";
    case AudioSourceType::kScreen:
      return "screen audio";
    // An unknown type is logged and still gets a usable name, so channel creation goes on;
    // acquirePreProcessedSourceLocked() gives up on the same input instead.
    default:
      MERVO_LOG_ERROR("invalid type:%d", static_cast<int>(type));
      return "mic audio";
  }
}

}  // namespace

AudioPublisher::AudioPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const AudioPublisherConfig& config,
                               IceTransportFactory iceTransportFactory)
    : StreamPublisher(roomLoop, iceLoop, config.roomId, config.userId, config.publishId, config.roomCallback,
                      config.signallingClient, config.callbackPool, config.serverAddressIsIpv4),
      encodeParam_(config.encodeParam),
      muteAtPublish_(config.startMuted),
      sourceType_(config.sourceType),
      mediaEngine_(config.mediaEngine),
      audioProcessConfig_(config.audioProcessing),
      mute_(config.startMuted),
      inputConsumer_(config.consumer) {
  MERVO_LOG_INFO("AudioPublisher ctor[%p] in room: %s  local id: %lld source_type: %d", static_cast<void*>(this),
                 roomId_.c_str(), idOf(publishId_), static_cast<int>(sourceType_));
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // The stream takes a raw engine pointer. mediaEngine_ is declared before audioStream_, so it
    // is destroyed after it.
    audioStream_ = std::make_shared<AudioStream>(mediaEngine_.get(), sourceType_, false);
  }
  setUpTransports(iceTransportFactory, static_cast<MediaTransportMode>(config.transportPolicy), config.mediaSecurity,
                  config.secureType, LogNames{"AudioPublisher", "audio", MERVO_LOG_LINE_SENDER});
}

AudioPublisher::~AudioPublisher() {
  MERVO_LOG_INFO("AudioPublisher dtor[%p] in room: %s  local id: %lld", static_cast<void*>(this), roomId_.c_str(),
                 idOf(publishId_));
  detachDtlsStream();
  {
    std::lock_guard<std::mutex> lock(processedFrameMutex_);
    releasePreProcessedSourceLocked();
  }
  // A timer left by a media start after unpublish goes too.
  cancelStatisticsTimer();
  // Read before the change to Destroy below, because the branch depends on how far the publication
  // got. Publishing or Published means that unpublish() has not run, so the transport, consumers
  // and send channel are all taken down here; in other states only the transport is left to
  // release.
  const StreamPublisherState current = state();
  if (current == StreamPublisherState::Publishing || current == StreamPublisherState::Published) {
    stopTransportForGood();
    releaseConsumers();
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (audioStream_) {
      audioStream_->stopSendChannel();
      audioStream_->destroySendChannel();
      audioStream_.reset();
    }
  } else {
    releaseTransport();
  }
  // Unpublished ones have let their consumers go already; this covers one
  // never published.
  releaseConsumers();
  changeState(StreamPublisherState::Destroy);
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Does nothing when the branch above has already dropped the stream; otherwise this lets go of
  // the object that unpublish() left in place.
  audioStream_.reset();
}

AudioPublisher::WeakSelf AudioPublisher::weakSelf() { return WeakSelf(weak_from_this()); }

void AudioPublisher::publish() {
  // The state change is the gate: if it is refused, no ICE is started and no request goes out.
  if (!changeState(StreamPublisherState::Publishing)) return;
  MERVO_LOG_INFO("publish audio[%lld] in room: %s", idOf(publishId_), roomId_.c_str());

  if (!secureTypeAccepted() || !startIce()) return;

  // Must be set before initLocalOfferSdp(), which copies it into the offer; the stream gets the
  // same value, so both name one source.
  cname_ = crovik::createUniqueId();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    audioStream_->setCNAME(cname_);
  }
  initLocalOfferSdp();
  crovik::PublishAudioParams params;
  localOffer_->Serialize(&params.sdp);
  params.audioSource = sourceType_;
  // The request carries the mute value fixed at construction, while initStream() applies the
  // current mute_, so a change made while the answer is awaited still reaches the channel.
  params.muted = muteAtPublish_;
  params.floor = false;
  sendPublishRequest(StreamKind::kAudio, params);
}

void AudioPublisher::initLocalOfferSdp() {
  MERVO_LOG_INFO("init local offer sdp for audio[%lld] in room: %s", idOf(publishId_), roomId_.c_str());
  const AudioCodecInfo codec = MediaEngine::matchAudioCodec(encodeParam_.codecKind);

  sdp::OfferParams offer;
  offer.audio = true;
  offer.video = false;
  offer.direction = "sendonly";
  sdp::MediaParams& media = offer.audioParams;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    media.ssrc = std::to_string(audioStream_->getSsrc());
    media.rtxSsrc = std::to_string(audioStream_->getRtxSsrc());
  }
  media.cname = cname_;
  // The room's fmtp replaces the codec's as a whole when it is not empty; the two are not merged.
  media.codecs.push_back(sdp::CodecInfo{std::to_string(kOfferPayloadType), codec.name, std::to_string(codec.channels),
                                        std::to_string(codec.clockRate),
                                        encodeParam_.fmtp.empty() ? codec.fmtp : encodeParam_.fmtp});
  // The last field ties RTX to the stream it repeats: payload type 112 refers back to 111.
  media.rtx.push_back(sdp::RtxInfo{std::to_string(kOfferRtxPayloadType), std::to_string(codec.channels),
                                   std::to_string(codec.clockRate), std::to_string(kOfferPayloadType)});

  fillOfferTransport(&media, transportPolicy_, mediaSecurity_);

  for (const auto& [id, uri] : kAudioRtpExtensions) media.headerExtensions.emplace_back(std::to_string(id), uri);

  localOffer_ = sdp::CreateOfferDescription(offer);
}

void AudioPublisher::incomingRtcp(uint8_t* data, size_t length) {
  // Held through the call, so the stream cannot be reset on another thread while it handles the
  // packet.
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->incomingRtcp(data, length);
}

// Writes to values and to no member, so an answer that fails to read leaves the remote fields as
// they were until keepAnswer() is called.
Status AudioPublisher::readAnswer(const std::string& answer, AnswerValues* values) const {
  return readPublishAnswer(answer, serverAddressIsIpv4_, static_cast<bool>(dtlsStream_), PublishAnswerMedia::kAudio,
                           MediaEngine::matchAudioCodec(encodeParam_.codecKind).name, values);
}

void AudioPublisher::keepAnswer(const AnswerValues& values) {
  remoteMediaInfo_ = values.info;
  remoteRtxPayloadType_ = values.rtxPayloadType;
}

void AudioPublisher::onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId,
                                              const Status& status, const std::string& answer) {
  // Comes before the status check, so failed results pass through it too. unpublish() later sends
  // streamId_ to the server.
  adoptStreamId(lead, streamId, false);
  if (!status.ok()) {
    // After unpublish the room no longer waits for an outcome.
    if (state() == StreamPublisherState::Publishing) postPublishReport(status);
    return;
  }
  // A refused change drops the answer, so a late success cannot create a channel for a publication
  // that has moved on.
  if (!changeState(StreamPublisherState::Published)) return;
  MERVO_LOG_INFO("publish audio[%lld]: %s in room: %s success", idOf(publishId_), streamId_.c_str(), lead.c_str());

  AnswerValues values;
  const Status read = readAnswer(answer, &values);
  if (!read.ok()) {
    refuseAnswer(read, "audio publisher");
    return;
  }
  // The order matters: initStream() reads the payload types and extensions stored by keepAnswer(),
  // and the send channel exists before the remote ICE values are handed over.
  keepAnswer(values);
  applyRemoteParameters(values);
  initStream();
  setRemoteIce(values);
  MERVO_LOG_INFO("room: %s publish audio[%lld] sdp communicate success, start ice negotiate...", roomId_.c_str(),
                 idOf(publishId_));
  postPublishReport(status);
}

void AudioPublisher::initStream() {
  const AudioCodecInfo codec = MediaEngine::matchAudioCodec(encodeParam_.codecKind);
  AudioChannelConfig config;
  config.codecKind = codec.kind;
  config.clockRate = codec.clockRate;
  config.channels = codec.channels;
  config.packetTime = codec.packetTime;
  config.encodeRate = encodeParam_.encodeRate;
  // Checked by readAnswer.
  config.payloadType = sdp::ParsePayloadType(remoteMediaInfo_.audioCodec.payloadType).value_or(0);
  config.payloadName = remoteMediaInfo_.audioCodec.name;
  config.opusFec = codec.kind == 0;
  const char* channelName = channelNameOf(sourceType_);

  // Same order as everywhere else; taking the stream lock first could deadlock against a thread
  // that holds the frame lock.
  std::lock_guard<std::mutex> frameLock(processedFrameMutex_);
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!audioStream_) return;
  audioStream_->createSendChannel(config, audioProcessConfig_, channelName);
  audioStream_->setSendMute(mute_.load());

  // Processed frames may have been asked for before there was a channel; that wish is carried out
  // now. A source acquired earlier is kept and only started.
  if (processedFrameWanted_) {
    audioStream_->setLocalRecordStatus(true);
    if (!preProcessedSource_) acquirePreProcessedSourceLocked();
  }
  if (preProcessedSource_) startPreProcessedSourceLocked();

  for (const sdp::HeaderExtension& extension : remoteMediaInfo_.audioHeaderExtensions) {
    const std::optional<uint8_t> id = sdp::ParseExtensionId(extension.first);
    // An id that does not parse, or that was not in the offer, is skipped and the rest still
    // apply.
    if (id && kAudioRtpExtensions.count(*id)) audioStream_->enableSendRtpHeaderExtension(*id);
  }

  // The answer's RTX SSRC serves only as a switch; the channel is given the local stream's own.
  if (!remoteMediaInfo_.audioRtxSsrc.empty()) {
    MERVO_LOG_WARN("room: %s publish audio[id] RTX is ON after negotiation with the server !!!", roomId_.c_str());
    // The server's RTX payload type where its answer names one; an answer
    // that pairs the SSRCs only gets the codec's type on the RTX stream.
    const int rtxPayloadType = remoteRtxPayloadType_ ? *remoteRtxPayloadType_ : config.payloadType;
    // With media type 111, an answer naming 112 gives RTX type 112, and one naming none gives 111.
    audioStream_->setSendRtxConfigure(config.payloadType, audioStream_->getRtxSsrc(), rtxPayloadType);
  } else {
    MERVO_LOG_WARN("room: %s publish audio[id] RTX is OFF after negotiation with the server !!!", roomId_.c_str());
  }

  if (sourceType_ == AudioSourceType::kScreen) {
    MERVO_LOG_INFO("audio publish[%lld] %s  initStream: %d register rtp/rtcp callback", idOf(publishId_),
                   streamId_.c_str(), static_cast<int>(sourceType_));
    // The stream stores these callbacks and the publisher owns the stream, so a strong pointer
    // here would form a cycle and keep both alive. Packets that come after the publisher is gone
    // are dropped.
    const WeakSelf weak = weakSelf();
    const AudioSourceType type = sourceType_;
    audioStream_->setRtpRtcpDataNeedSendCallback(
        [weak, type](const uint8_t* packet, uint64_t length) {
          if (auto owner = weak.lock()) owner->sendRtp(type, packet, static_cast<size_t>(length));
        },
        [weak](const uint8_t* packet, uint64_t length) {
          if (auto owner = weak.lock()) owner->sendRtcpPacket(packet, static_cast<size_t>(length));
        });
  }
  // Started last, so mute, extensions, RTX and the packet callbacks are in place before the first
  // packet.
  audioStream_->startSendChannel();
}

void AudioPublisher::acquirePreProcessedSourceLocked() {
  std::shared_ptr<AudioSource> source;
  switch (sourceType_) {
    case AudioSourceType::kMic:
      source = MediaRegistry::GetInstance().getPreProcessedMicAudioSource(makeMicAudioKey(userId_));
      break;
    case AudioSourceType::kScreen:
      source = MediaRegistry::GetInstance().getPreProcessedScreenAudioSource(makeShareAudioKey(userId_));
      break;
    default:
      MERVO_LOG_ERROR("source type is error!!!!");
      return;
  }
  // The cast gives null for a missing source or one of another type; initStream() then starts
  // nothing.
  preProcessedSource_ = std::dynamic_pointer_cast<PreProcessedAudioSource>(source);
}

void AudioPublisher::startPreProcessedSourceLocked() {
  if (!preProcessedSource_) return;
  // A publication gone during a tick fills nothing: the source must not
  // push the previous block again.
  preProcessedSource_->SetPullDataCb([weak = std::weak_ptr<AudioPublisher>(self())](AudioFrame* frame,
                                                                                   uint32_t* moreData) {
    // The locked pointer keeps the publisher alive for the whole call.
    if (auto owner = weak.lock()) return owner->onProcessedFrameRequest(frame, moreData);
    if (frame) frame->length_ = 0;
  });
  preProcessedSource_->Start();
}

void AudioPublisher::releasePreProcessedSourceLocked() {
  // Makes a second release harmless, as when the destructor follows unpublish().
  if (!preProcessedSource_) return;
  preProcessedSource_->Stop();
  preProcessedSource_->RemovePullDataCb();
  preProcessedSource_.reset();
}

void AudioPublisher::unpublish(bool roomExiting) {
  if (!changeState(StreamPublisherState::Unpublishing)) return;
  MERVO_LOG_INFO("room: %s unpublish audio[%lld]: %s", roomId_.c_str(), idOf(publishId_), streamId_.c_str());
  {
    std::lock_guard<std::mutex> lock(processedFrameMutex_);
    releasePreProcessedSourceLocked();
  }
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (audioStream_) audioStream_->setLocalRecordStatus(false);
  }
  // Leaving the room skips only this request; the local teardown below runs either way.
  if (!roomExiting && signallingClient_) signallingClient_->unpublishStream(roomId_, streamId_, publishId_);
  cancelStatisticsTimer();
  if (iceTransport_) iceTransport_->stop();
  // Done before the channel is destroyed, since no consumer frame reaches the publication once
  // this returns.
  releaseConsumers();
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) {
    audioStream_->setLocalRecordStatus(false);
    audioStream_->stopSendChannel();
    // Only the channel goes; audioStream_ stays set until the destructor, so code that tests the
    // pointer still finds an object after unpublish.
    audioStream_->destroySendChannel();
  }
}

}  // namespace mervo
