/*
 * Carries one remote stream's receiving side from the subscribe request to its end: it offers a
 * receive-only session, reads the answer, opens a receive channel on the engine stream and feeds
 * it the decrypted RTP and RTCP. The template holds the steps both media share and calls virtual
 * hooks for codecs, remote source and channel set-up; VideoChannelSubscriber fills those hooks for
 * video and passes decoded frames to the remote source. On a reply the channel is opened before
 * the ICE checks start, so that arriving media finds a place to go. Packets, statistics and
 * room-loop steps meet at the stream and its channel under streamMutex_, and methods ending in
 * Locked expect the caller to hold it.
 */
#include "mervo/modules/core/subscribe/channel_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"

#include <cinttypes>

namespace mervo {

// Needs stream_ and iceTransport_ to exist already, since both are dereferenced here or in
// initLocalOfferSdp without a check.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::sendSubscribe(StreamKind kind, crovik::SubscribeParams* params) {
  // The one name goes both to the engine stream and, through cname_, into the offer, so it has to
  // be made before the offer is built.
  cname_ = crovik::createUniqueId();
  {
    // The block ends the lock before initLocalOfferSdp, which takes the same non-recursive mutex
    // and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream_->setCNAME(cname_);
  }
  initLocalOfferSdp();
  localOffer_->Serialize(&params->sdp);
  registerRemoteSource();

  params->streamId = streamId_;
  // By now the name, the offer and the remote source exist, so a subscriber without a client still
  // has them; only the request and its subscription id are left out.
  if (!signallingClient_) {
    MERVO_LOG_ERROR("subscribe %s[%" PRId64 "]: no signalling client", kind_, localId_);
    return;
  }
  // The id is kept because each reply and update brings one along, which acceptReply and
  // acceptUpdate are given before anything else is done with the answer.
  subscriptionId_ =
      signallingClient_->subscribeStream(roomId_, remoteUserId_, localId_, kind, *params, replyCallback(), updateCallback());
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::initLocalOfferSdp() {
  constexpr bool audio = kMedia == SubscribeMedia::kAudio;
  sdp::OfferParams offer;
  offer.audio = audio;
  offer.video = !audio;
  offer.direction = "recvonly";
  // A reference, not a copy: what is filled in below lands directly in the offer that is
  // serialized later.
  sdp::MediaParams& media = audio ? offer.audioParams : offer.videoParams;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    media.ssrc = std::to_string(stream_->getSsrc());
    media.rtxSsrc = std::to_string(stream_->getRtxSsrc());
  }
  media.cname = cname_;
  addOfferMedia(&offer, &media);
  fillOfferTransport(*iceTransport_, transportPolicy_, mediaSecurity_, &media);
  localOffer_ = sdp::CreateOfferDescription(offer);
}

// RTCP is given to the stream as a whole and so needs no receive channel, unlike RTP below;
// without a stream the packet is dropped.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::onReceivedRtcp(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) stream_->incomingRtcp(data, length);
}

// RTP that comes before initStream has opened a channel, or after the channel was closed, is
// dropped here, as recvChannel_ is then -1.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::onReceivedRtp(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // The last argument is unused on a receive channel: empty of its type.
  if (stream_ && hasRecvChannel_) stream_->incomingRtp(recvChannel_, data, length, {});
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
Status ChannelSubscriber<StreamHolder, Values, kMedia>::readCommonAnswer(const std::string& answer, Values* values,
                                                                        bool usesExtensions) const {
  return readSubscribeAnswer(answer, candidateChoice_ != 0, dtlsStream_ != nullptr, kMedia, usesExtensions,
                             className_, values);
}

// An answer that does not read leaves remoteMediaInfo_ and the DTLS parameters as the last good
// answer set them; the caller decides whether the subscription goes on.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
Status ChannelSubscriber<StreamHolder, Values, kMedia>::takeAnswer(const std::string& answer, Values* values) {
  const Status read = readAnswer(answer, values);
  if (!read.ok()) return read;
  remoteMediaInfo_ = values->info;
  applyDtlsParameters(values->info);
  return read;
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::onSubscribeStreamEndInLoop(const std::string&,
                                                                                const std::string& subscriptionId,
                                                                                const Status& status,
                                                                                const std::string& answer) {
  if (!acceptReply(subscriptionId, status)) return;
  Values values;
  const Status read = takeAnswer(answer, &values);
  if (!read.ok()) {
    refuseAnswer(read);
    return;
  }

  // The channel comes before the ICE checks: once a path is up, packets can arrive on the ICE
  // loop, and onReceivedRtp drops them while there is no channel.
  const std::optional<int> codecKind = initStream(values);
  // This tests whether there is a value, not what it is: a codec kind of 0 is still a success.
  if (!codecKind) {
    // Nothing can be received: the room hears so instead of waiting.
    postSubscribeFailure(Status(kStatusNoUsableAnswer, kStatusNoUsableAnswerText));
    abandon();
    return;
  }
  startIceChecks(values);
  MERVO_LOG_INFO("room: %s subscribe %s[%" PRId64 "] sdp communicate success, start ice negotiate...",
                 roomId_.c_str(), kind_, localId_);
  postSubscribeSuccess(*codecKind);
}

// Called with a fresh channel from the video initStream and with a running one from
// applyUpdatedAnswer. An answer that has an RTX SSRC must have a media SSRC too, because both are
// dereferenced for the engine.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::configureRtxLocked(const Values& values) {
  const sdp::RemoteMediaInfo& info = values.info;
  // Without an RTX SSRC the engine is not called at all, so the channel's RTX setting stays as it
  // was.
  if (!values.rtxSsrc) {
    MERVO_LOG_WARN("room(%s) subscribe userid(%s) %s RTX is OFF after negotiation with the server !!!",
                   roomId_.c_str(), remoteUserId_.c_str(), media_);
    return;
  }
  if (!stream_ || !hasRecvChannel_) return;
  stream_->setRecvRtxConfigure(recvChannel_, values.payloadType, *values.mediaSsrc, *values.rtxSsrc,
                               values.rtxPayloadType);
  MERVO_LOG_WARN("room(%s) subscribe userid(%s) %s RTX is ON after negotiation with the server !!!", roomId_.c_str(),
                 remoteUserId_.c_str(), media_);
  constexpr bool audio = kMedia == SubscribeMedia::kAudio;
  const sdp::RtxInfo& rtx = audio ? info.audioRtx : info.videoRtx;
  // The rtx_ssrc pair shows the answer's own text first and then the number that was handed to the
  // engine.
  MERVO_LOG_INFO("room(%s) userid(%s) rtx info: original_ssrc(%s) original_pltype(%s) rtx_ssrc(%s:%ld) rtx(%s)",
                 roomId_.c_str(), remoteUserId_.c_str(), (audio ? info.audioSsrc : info.videoSsrc).c_str(),
                 rtx.associatedPayloadType.c_str(), (audio ? info.audioRtxSsrc : info.videoRtxSsrc).c_str(),
                 static_cast<long>(*values.rtxSsrc), rtx.payloadType.c_str());
}

// Unlike the reply, an update is judged by its answer first: the status is consulted only when the
// answer does not read, to choose the reason the application hears.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::onSubscribeStreamUpdateInLoop(const std::string&,
                                                                                   const std::string& subscriptionId,
                                                                                   const Status& status,
                                                                                   const std::string& answer) {
  if (!acceptUpdate(subscriptionId, answer)) return;
  Values values;
  const Status read = takeAnswer(answer, &values);
  if (!read.ok()) {
    logUpdateNotRead(read);
    // No new media path: the subscription is over, and the application
    // hears why (the service's code when it refused the resubscribe).
    endOnItsOwn(status.ok() ? read : status);
    return;
  }
  // Done before the new ICE checks for the same reason as in the reply: the channel should fit the
  // new answer by the time its media arrives.
  applyUpdatedAnswer(values);
  startIceChecks(values);
  logUpdateApplied();
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::applyUpdatedAnswer(const Values& values) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  configureRtxLocked(values);
}

// Stops the channel before destroying it, then resets the flag and the number together. A second
// call does nothing, which lets both unsubscribe and the destructor use it. The stream itself
// stays, so a new channel can be opened on it afterwards.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::closeRecvChannelLocked() {
  if (!stream_ || !hasRecvChannel_) return;
  stream_->stopRecvChannel(recvChannel_);
  stream_->destroyRecvChannel(recvChannel_);
  hasRecvChannel_ = false;
  recvChannel_ = -1;
}

// Ends the registration, then the transport, then the channel. The transport is ended before the
// stream lock is taken, because that lock must not be held together with the transport lock. The
// stream and the remote source stay until destruction.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::unsubscribe(bool localOnly) {
  if (!beginUnsubscribe()) return;
  unregisterRemoteSource();
  endTransport(localOnly);
  std::lock_guard<std::mutex> lock(streamMutex_);
  closeRecvChannelLocked();
}

// With no channel the statistics are left exactly as the caller passed them, so the caller should
// initialise them first.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::getRecvQosStatistics(StreamStatistics* statistics) {
  if (!statistics) return;
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_ && hasRecvChannel_) stream_->getRecvQosStatistics(recvChannel_, statistics);
}

// The template's members are defined in this file only, so other files can link just the
// combinations instantiated here; a further medium needs its own line.
template class ChannelSubscriber<std::shared_ptr<AudioStream>, AudioSubscriber::AnswerValues, SubscribeMedia::kAudio>;
template class ChannelSubscriber<std::unique_ptr<VideoStream>, SubscribeAnswer, SubscribeMedia::kVideo>;

// The source key is built from the local user and the stream id, so two subscriptions of one
// stream by the same user share it; unregisterRemoteSource allows for that.
VideoChannelSubscriber::VideoChannelSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                               const StreamSubscriberConfig& config,
                                               std::shared_ptr<MediaEngine> mediaEngine, VideoDecodeType decodeType,
                                               bool alphaChannel, const IceTransportFactory& iceTransportFactory)
    : ChannelSubscriber(roomLoop, iceLoop, config),
      mediaEngine_(std::move(mediaEngine)),
      remoteSourceKey_(makeRemoteSourceKey(config.localUserId, config.streamId)),
      alphaChannel_(alphaChannel),
      decodeType_(decodeType) {
  logLifetime("ctor");
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // The screen flag changes nothing for a receiving stream.
    stream_ = std::make_unique<VideoStream>(mediaEngine_.get(), true, true);
  }
  // Comes after the stream is made, so that packets the transport brings find one.
  setUpTransport(iceTransportFactory);
}

// Takes things down from the outside in: registry entry, transport, channel, stream, and only then
// the remote source.
VideoChannelSubscriber::~VideoChannelSubscriber() {
  logLifetime("dtor");
  unregisterRemoteSource();
  releaseTransport();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    closeRecvChannelLocked();
    stream_.reset();
  }
  // Released after the stream is gone, because the decoding thread reads this pointer without a
  // lock.
  remoteSource_.reset();
  changeState(Destroy);
}

// A second call does nothing. Since unregistering keeps remoteSource_, that also holds after
// unsubscribe.
void VideoChannelSubscriber::registerRemoteSource() {
  if (remoteSource_) return;
  remoteSource_ = std::make_shared<RemoteVideoSource>(remoteUserId_, remoteSourceKey_);
  MediaRegistry::GetInstance().addRemoteVideoSource(remoteSourceKey_, remoteSource_);
}

// Only the registry entry goes; remoteSource_ itself is kept, as a frame may still be on its way
// through the decoding thread.
void VideoChannelSubscriber::unregisterRemoteSource() {
  if (!remoteSource_) return;
  // The key names the stream, not this subscriber: a later subscription of
  // the same stream may hold it by now.
  MediaRegistry& registry = MediaRegistry::GetInstance();
  if (registry.getRemoteVideoSource(remoteSourceKey_) == remoteSource_) registry.removeRemoteVideoSource(remoteSourceKey_);
}

// Each codec takes two consecutive numbers in table order, and its RTX entry names the codec's
// number last. For a table of two: codec 98 with RTX 99 for 98, then codec 100 with RTX 101 for
// 100. RTP payload types have seven bits, so fifteen codecs fit, the last with 126 and 127.
void VideoChannelSubscriber::addOfferCodecs(const std::vector<VideoCodecInfo>& table, sdp::MediaParams* media) {
  int payloadType = kFirstOfferPayloadType;
  for (const VideoCodecInfo& codec : table) {
    media->codecs.push_back(sdp::CodecInfo{std::to_string(payloadType), codec.name, "", "", codec.fmtp});
    media->rtx.push_back(sdp::RtxInfo{std::to_string(payloadType + 1), "", "", std::to_string(payloadType)});
    payloadType += 2;
  }
}

void VideoChannelSubscriber::addOfferMedia(sdp::OfferParams* offer, sdp::MediaParams* media) {
  offer->alpha = alphaChannel_;
  addOfferCodecs(MediaEngine::getVideoCodecs(), media);
}

Status VideoChannelSubscriber::readAnswer(const std::string& answer, SubscribeAnswer* values) const {
  Status read = readCommonAnswer(answer, values, usesRecvExtensions());
  if (!read.ok()) return read;
  // Runs only on an answer that has passed the shared checks.
  takeVideoRtxPayloadType(values);
  return Status::OK();
}

// Serves both the first reply and an update with another SSRC. It takes the stream lock itself, so
// callers must not hold it.
std::optional<int> VideoChannelSubscriber::initStream(const SubscribeAnswer& values) {
  const std::optional<VideoCodecInfo> codec = MediaEngine::findVideoCodecByName(values.info.videoCodec.name);
  if (!codec) {
    MERVO_LOG_ERROR("%s: Codec mismatched!!!", className_);
    return std::nullopt;
  }
  VideoChannelConfig config;
  config.width = kRecvWidth;
  config.height = kRecvHeight;
  config.payloadType = values.payloadType;
  config.payloadName = values.info.videoCodec.name;
  config.mainType = static_cast<VideoCodecMainType>(codec->kind);
  config.subType = MediaEngine::getVideoDecodeSubType(config.mainType, decodeType_);
  // Alpha needs both sides: this subscription must have asked for it and the answer must grant it.
  config.hasAlphaChannel = alphaChannel_ && values.info.alpha;

  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_) return std::nullopt;
  const int channel = stream_->createReceiveChannel(config, remoteUserId_.c_str());
  // Only a negative number is a refusal. Returning here leaves hasRecvChannel_ false, so packets
  // and later calls go on treating the channel as absent.
  if (channel < 0) {
    MERVO_LOG_ERROR("room(%s) subscribe userid(%s) %s: the engine refused the receive channel", roomId_.c_str(),
                    remoteUserId_.c_str(), kind_);
    return std::nullopt;
  }
  // Must be set before configureRtxLocked below, which returns early while the flag is false and
  // would leave the new channel without RTX.
  hasRecvChannel_ = true;
  recvChannel_ = channel;
  // Remembered so that applyUpdatedAnswer can tell the same stream from a new one.
  recvSsrc_ = values.mediaSsrc;
  enableRecvExtensionsLocked(values);
  configureRtxLocked(values);
  stream_->setRecvKeyFrameRequest(recvChannel_, keyFrameRequestOf(values.info.videoRtcpFeedback));
  // Kept for applyDecodeType, which changes the sub type and hands the whole configuration over
  // again.
  recvConfig_ = config;
  if (isVideoDecodeEnabled()) {
    stream_->enableDecode();
  } else {
    stream_->disableDecode();
  }
  // Registered before the channel starts, so the first decoded frame already has a receiver. The
  // callback holds the subscriber weakly and therefore does not keep it alive.
  stream_->registerRenderFrameCallback(
      recvChannel_, WeakCallback<StreamSubscriber, const uint8_t*, int, int, int, VideoStream::FrameType>(
                        weak_from_this(), [](StreamSubscriber* base, const uint8_t* data, int width, int height,
                                             int size, VideoStream::FrameType type) {
                          // The weak pointer is typed to the base class; the downcast holds
                          // because the callback is bound to this very object.
                          static_cast<VideoChannelSubscriber*>(base)->onDecodedFrameNeedRender(data, width, height,
                                                                                               size, type);
                        }));
  // Started last, with RTX, extensions, key-frame requests, the decoder switch and the frame
  // callback all in place.
  stream_->startRecvChannel(recvChannel_);
  return codec->kind;
}

// Chooses between keeping the channel and replacing it. With a channel made for SSRC 1111, an
// answer with 1111 or with no SSRC only refreshes RTX and the key-frame request, while 2222 closes
// the channel and opens another. If the first answer had no SSRC, one that has it counts as a
// change, and the log shows the old value as 0.
void VideoChannelSubscriber::applyUpdatedAnswer(const SubscribeAnswer& values) {
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // The same sender's stream: the channel goes on with its new RTX values.
    if (!hasRecvChannel_ || !values.mediaSsrc || values.mediaSsrc == recvSsrc_) {
      configureRtxLocked(values);
      // The answer may come from another server, which listens for its own
      // kind of key-frame request.
      if (stream_ && hasRecvChannel_)
        stream_->setRecvKeyFrameRequest(recvChannel_, keyFrameRequestOf(values.info.videoRtcpFeedback));
      return;
    }
    // Another stream (a resubscription's): its sequence numbers and
    // timestamps start elsewhere, and the channel's jitter buffer would take
    // them for old packets and drop them. A fresh channel starts from the new
    // stream's next key frame.
    MERVO_LOG_INFO("room(%s) subscribe userid(%s) %s: the stream's ssrc changed from %u to %u, new receive channel",
                   roomId_.c_str(), remoteUserId_.c_str(), kind_, recvSsrc_.value_or(0), *values.mediaSsrc);
    closeRecvChannelLocked();
  }
  // Outside the block above because initStream locks streamMutex_ again. RTP arriving between the
  // two locks finds no channel and is dropped.
  if (!initStream(values)) {
    MERVO_LOG_ERROR("room(%s) subscribe userid(%s) %s: no receive channel for the new stream", roomId_.c_str(),
                    remoteUserId_.c_str(), kind_);
  }
}

// Kind 0 and kinds without a case of their own go out as I420.
int32_t VideoChannelSubscriber::pixelFormatOf(VideoStream::FrameType type) {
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

void VideoChannelSubscriber::onDecodedFrameNeedRender(const uint8_t* data, int width, int height, int size,
                                                      VideoStream::FrameType type) {
  if (!remoteSource_) {
    MERVO_LOG_WARN("room(%s) userid(%s) video has already be unscribed!", roomId_.c_str(), remoteUserId_.c_str());
    return;
  }
  // The source hands the bytes on without writing them.
  remoteSource_->onFrame(const_cast<uint8_t*>(data), size, width, height, 0, pixelFormatOf(type));
  // Relaxed order is enough: these are independent sums that addStatisticsSample collects, and no
  // other data depends on when they become visible.
  renderedBytes_.fetch_add(size, std::memory_order_relaxed);
  renderedFrames_.fetch_add(1, std::memory_order_relaxed);
  onPictureDecoded(width, height);
  // The exchange returns the old value, so just the first frame gets past it. A new channel after
  // an SSRC change does not report a first frame again.
  if (!firstFrameReported_.exchange(true)) postFirstFrameReport(width, height);
}

// A request made without a channel is not remembered; the caller has to ask again once there is
// one.
void VideoChannelSubscriber::requestRemoteKeyFrame() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Engine channel 0 may be another subscription's on the shared stream.
  if (stream_ && hasRecvChannel_) stream_->requestRemoteKeyFrame(recvChannel_);
}

// The choice is stored even when there is no channel, and initStream then uses it for the channel
// it opens.
void VideoChannelSubscriber::applyDecodeType(VideoDecodeType decodeType) {
  decodeType_ = decodeType;
  // The channel and its configuration are written on the room loop only.
  if (!stream_ || !hasRecvChannel_) return;
  recvConfig_.subType = MediaEngine::getVideoDecodeSubType(recvConfig_.mainType, decodeType_);
  stream_->setRecvCodecPayload(recvChannel_, recvConfig_);
}

// Each exchange reads a sum and zeroes it in one step, so a frame counted meanwhile falls into
// this sample or the next and is never lost. Three frames of 1000 bytes give 3000 rendered bytes
// and 3 frames, and the next tick counts from 0.
bool VideoChannelSubscriber::addStatisticsSample() {
  return samples_.add(receivedBytes_.exchange(0), renderedBytes_.exchange(0), renderedFrames_.exchange(0),
                      kStatisticsSampleCount);
}

}  // namespace mervo
