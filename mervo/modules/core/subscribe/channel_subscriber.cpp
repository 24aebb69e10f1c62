#include "mervo/modules/core/subscribe/channel_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"

#include <cinttypes>

namespace mervo {

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::sendSubscribe(StreamKind kind, crovik::SubscribeParams* params) {
  cname_ = crovik::createUniqueId();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream_->setCNAME(cname_);
  }
  initLocalOfferSdp();
  localOffer_->Serialize(&params->sdp);
  registerRemoteSource();

  params->streamId = streamId_;
  if (!signallingClient_) {
    MERVO_LOG_ERROR("subscribe %s[%" PRId64 "]: no signalling client", kind_, localId_);
    return;
  }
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

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::onReceivedRtcp(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) stream_->incomingRtcp(data, length);
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::onReceivedRtp(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // The last argument is unused on a receive channel: empty of its type.
  if (stream_ && hasRecvChannel_) stream_->incomingRtp(recvChannel_, data, length, {});
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
Status ChannelSubscriber<StreamHolder, Values, kMedia>::readCommonAnswer(const std::string& answer,
                                                                        Values* values) const {
  return readSubscribeAnswer(answer, candidateChoice_ != 0, dtlsStream_ != nullptr, kMedia, className_, values);
}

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

  const std::optional<int> codecKind = initStream(values);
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

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::configureRtxLocked(const Values& values) {
  const sdp::RemoteMediaInfo& info = values.info;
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
  MERVO_LOG_INFO("room(%s) userid(%s) rtx info: original_ssrc(%s) original_pltype(%s) rtx_ssrc(%s:%ld) rtx(%s)",
                 roomId_.c_str(), remoteUserId_.c_str(), (audio ? info.audioSsrc : info.videoSsrc).c_str(),
                 rtx.associatedPayloadType.c_str(), (audio ? info.audioRtxSsrc : info.videoRtxSsrc).c_str(),
                 static_cast<long>(*values.rtxSsrc), rtx.payloadType.c_str());
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::onSubscribeStreamUpdateInLoop(const std::string&,
                                                                                   const std::string& subscriptionId,
                                                                                   const Status&,
                                                                                   const std::string& answer) {
  if (!acceptUpdate(subscriptionId, answer)) return;
  Values values;
  const Status read = takeAnswer(answer, &values);
  if (!read.ok()) {
    logUpdateNotRead(read);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    configureRtxLocked(values);
  }
  startIceChecks(values);
  logUpdateApplied();
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::closeRecvChannelLocked() {
  if (!stream_ || !hasRecvChannel_) return;
  stream_->stopRecvChannel(recvChannel_);
  stream_->destroyRecvChannel(recvChannel_);
  hasRecvChannel_ = false;
  recvChannel_ = -1;
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::unsubscribe(bool localOnly) {
  if (!beginUnsubscribe()) return;
  unregisterRemoteSource();
  endTransport(localOnly);
  std::lock_guard<std::mutex> lock(streamMutex_);
  closeRecvChannelLocked();
}

template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
void ChannelSubscriber<StreamHolder, Values, kMedia>::getRecvQosStatistics(StreamStatistics* statistics) {
  if (!statistics) return;
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_ && hasRecvChannel_) stream_->getRecvQosStatistics(recvChannel_, statistics);
}

template class ChannelSubscriber<std::shared_ptr<AudioStream>, AudioSubscriber::AnswerValues, SubscribeMedia::kAudio>;
template class ChannelSubscriber<std::unique_ptr<VideoStream>, SubscribeAnswer, SubscribeMedia::kVideo>;

}  // namespace mervo
