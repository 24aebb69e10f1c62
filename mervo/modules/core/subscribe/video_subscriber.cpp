/*
 * Carries the camera-specific half of a subscription on top of VideoChannelSubscriber: it sends
 * the request with the wanted layer, passes layer and decoder changes on, and posts the outcomes
 * to the room callback. A key-frame request or a layer switch is noted in keyFrameRepeat_ and arms
 * a one-shot timer on the owner loop. Packets and decoded pictures that arrive meanwhile are noted
 * in the same object, and the timer asks once more if it still holds an unanswered request.
 * Requests, the statistics line and the first-frame report share the layer in simulcastType_.
 */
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

#include <chrono>
#include <cinttypes>
#include <utility>

namespace mervo {

namespace {

// The rid extensions name a sender's layers; a receive channel needs neither.
constexpr const char* kRtpStreamIdUri = "rtp-stream-id";

// A steady clock, so a change of the wall clock cannot shorten or stretch the wait for a key
// frame. Times given to keyFrameRepeat_ must come from this clock.
int64_t steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Guards the casts to SimulcastRid: 1 to 3 pass, while a value such as 0 or 4 is sent as kNone.
bool isLayer(int32_t layer) {
  return layer >= static_cast<int32_t>(SimulcastType::kBig) && layer <= static_cast<int32_t>(SimulcastType::kSmall);
}

}  // namespace

VideoSubscriber::VideoSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                 const VideoSubscriberConfig& config, IceTransportFactory iceTransportFactory)
    : VideoChannelSubscriber(roomLoop, iceLoop, streamSubscriberConfigOf(config, "video", "VideoSubscriber"),
                             config.mediaEngine, config.decodeType, true, iceTransportFactory),
      simulcastType_(static_cast<int32_t>(config.simulcastType)) {}

void VideoSubscriber::subscribe() {
  if (!beginSubscribe()) return;
  crovik::SubscribeVideoParams params;
  // Loaded once, so the range check and the cast see the same value.
  const int32_t layer = simulcastType_.load();
  params.rid = isLayer(layer) ? static_cast<crovik::SimulcastRid>(layer) : crovik::SimulcastRid::kNone;
  sendSubscribe(StreamKind::kVideo, &params);
}

// Runs while the receive channel is being set up: stream_ is used unchecked, so it must exist by
// then.
void VideoSubscriber::enableRecvExtensionsLocked(const SubscribeAnswer& values) {
  for (const sdp::HeaderExtension& extension : values.info.videoHeaderExtensions) {
    // Checked by readAnswer.
    const uint8_t id = sdp::ParseExtensionId(extension.first).value_or(0);
    // The id is tested before the URI, so a rid extension under an unknown id is warned about as
    // well.
    if (!kVideoRtpExtensions.count(id)) {
      MERVO_LOG_WARN("local video not support rtp extmapinfo: %d %s", id, extension.second.c_str());
      continue;
    }
    // A substring match, which also catches "repaired-rtp-stream-id".
    if (extension.second.find(kRtpStreamIdUri) != std::string::npos) continue;
    stream_->enableReceiveRtpHeaderExtension(recvChannel_, extension.second, id);
  }
}

void VideoSubscriber::logUpdateNotRead(const Status& read) const {
  MERVO_LOG_ERROR("subscriber %s parse sdp failed: %s, maybe cause ice abnormal", subscriptionId_.c_str(),
                  read.toString().c_str());
}

void VideoSubscriber::updateSimulcastType(SimulcastType layer) {
  const int32_t wanted = static_cast<int32_t>(layer);
  if (wanted == simulcastType_.load()) {
    MERVO_LOG_WARN("room(%s) subscribe userid(%s) video simulcast type is already <%d> ,no need update",
                   roomId_.c_str(), remoteUserId_.c_str(), wanted);
    return;
  }
  // Stored before the client is looked at, so without a client a later subscribe() still asks for
  // this layer.
  simulcastType_.store(wanted);
  crovik::SubscribeControlSimulcastParams params;
  params.rid = isLayer(wanted) ? static_cast<crovik::SimulcastRid>(wanted) : crovik::SimulcastRid::kNone;
  if (signallingClient_)
    signallingClient_->subscribeControl(roomId_, subscriptionId_, localId_, crovik::SubscribeControlType::kSimulcast,
                                        params);
  // The media server asks the sender for the new layer's key frame once.
  keyFrameRepeat_.noteLayerSwitch(steadyNowMs());
  armKeyFrameRequestRepeat();
}

// Asks first, then notes the time and arms the check. Each call arms its own timer; takeRepeat
// decides which of them may ask again.
void VideoSubscriber::requestRemoteKeyFrame() {
  VideoChannelSubscriber::requestRemoteKeyFrame();
  keyFrameRepeat_.noteRequest(steadyNowMs());
  armKeyFrameRequestRepeat();
}

// The key frame is noted before the packet goes on, so the note is there when its picture reaches
// onPictureDecoded.
void VideoSubscriber::onReceivedRtp(const uint8_t* data, size_t length) {
  if (isH264KeyFrameRtp(data, length)) keyFrameRepeat_.noteKeyFrame();
  VideoChannelSubscriber::onReceivedRtp(data, length);
}

void VideoSubscriber::onPictureDecoded(int width, int height) { keyFrameRepeat_.notePicture(width, height); }

void VideoSubscriber::armKeyFrameRequestRepeat() {
  // A little after the due time, so the check never comes early.
  constexpr double kCheckAfterSeconds = (KeyFrameRequestRepeat::kRepeatAfterMs + 10) / 1000.0;
  // The timer holds only a weak pointer: it does not keep a dropped subscriber alive, and does
  // nothing once that is gone.
  ownerLoop_->runAfter(kCheckAfterSeconds, [weak = weak_from_this()] {
    if (auto owner = weak.lock()) static_cast<VideoSubscriber*>(owner.get())->onKeyFrameRequestRepeatDue(steadyNowMs());
  });
}

void VideoSubscriber::onKeyFrameRequestRepeatDue(int64_t nowMs) {
  if (!keyFrameRepeat_.takeRepeat(nowMs)) return;
  MERVO_LOG_INFO("sub[%" PRId64 "] no key frame after the request, asking once more", localId_);
  // The base version on purpose: the override would note a new request and arm another timer, and
  // an unanswered request would repeat without end.
  VideoChannelSubscriber::requestRemoteKeyFrame();
}

void VideoSubscriber::updateVideoDecodeType(VideoDecodeType decodeType) {
  // Logs the type still held, not the requested one.
  MERVO_LOG_INFO("sub[%" PRId64 "] VideoSubscriber updateVideoDecodeType %d ", localId_, decodeType_);
  if (decodeType == decodeType_) {
    MERVO_LOG_INFO("sub[%" PRId64 "] VideoSubscriber updateVideoDecodeType: no need changee", localId_);
    return;
  }
  applyDecodeType(decodeType);
}

void VideoSubscriber::postSubscribeSuccess(int codecKind) {
  // Copied out, so the task on the report pool does not touch the subscriber. Both callbacks sit
  // in one task, which keeps onSubscribe ahead of the encoder report on the same thread.
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on sub[%" PRId64 "] success in threadloop", id),
             [id, user = remoteUserId_, codecKind](RoomCallback& callback) {
               callback.onSubscribe(Status::OK(), id);
               callback.onRemoteUserVideoStreamEncoder(user, VideoSourceType::kCamera,
                                                       static_cast<VideoCodecMainType>(codecKind));
             });
}

void VideoSubscriber::postFirstFrameReport(int width, int height) {
  // Captured by value: a layer switch before the task runs must not change what is reported.
  const int64_t id = localId_;
  // The layer held when the frame came.
  const int32_t layer = simulcastType_.load();
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("sub[%" PRId64 "] onFirstRemoteVideoFrame in threadloop", id),
             [id, layer, width, height](RoomCallback& callback) {
               callback.onFirstRemoteVideoFrame(id, static_cast<SimulcastType>(layer), width, height);
             });
}

void VideoSubscriber::onStatisticsTimer() {
  if (!addStatisticsSample()) return;
  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) subscribe userid(%s) %d %s recv%skbps render%skbps fps%s", roomId_.c_str(),
                   remoteUserId_.c_str(), simulcastType_.load(), "video", sampleListText(samples_.receivedKbps).c_str(),
                   sampleListText(samples_.mediaKbps).c_str(), sampleListText(samples_.frames).c_str());
  }
  // Cleared even when info logging is off, or the lists would keep growing.
  samples_.clear();
}

}  // namespace mervo
