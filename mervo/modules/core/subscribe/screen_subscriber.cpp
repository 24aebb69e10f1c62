/*
 * Adapts the shared video channel subscription to a remote screen share: the base class runs the
 * flow, and the overrides here supply what differs. Subscribing passes the base's check and then
 * sends a request without a simulcast layer. Outcomes and the first frame go to the room callback
 * as tasks on the report pool, while a timer gathers samples into one log line per full window.
 */
#include "mervo/modules/core/subscribe/screen_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"

#include <cinttypes>

namespace mervo {

namespace {

StreamSubscriberConfig baseConfigOf(const ScreenSubscriberConfig& config) {
  // The name "screen" goes in first and the media kind is overwritten afterwards, so the two
  // differ on purpose. Wrong-data warnings, for instance, still say "video".
  StreamSubscriberConfig base = streamSubscriberConfigOf(config, "screen", "ScreenSubscriber");
  // Its packets and RTX are those of any video stream.
  base.media = "video";
  return base;
}

}  // namespace

ScreenSubscriber::ScreenSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                   const ScreenSubscriberConfig& config, IceTransportFactory iceTransportFactory)
    : VideoChannelSubscriber(roomLoop, iceLoop, baseConfigOf(config), config.mediaEngine, config.decodeType, false,
                             iceTransportFactory) {}

void ScreenSubscriber::subscribe() {
  // When the base declines to begin, nothing is sent.
  if (!beginSubscribe()) return;
  // A screen share has no layers to choose from.
  crovik::SubscribeVideoParams params;
  params.rid = crovik::SimulcastRid::kNone;
  sendSubscribe(StreamKind::kVideo, &params);
}

void ScreenSubscriber::logUpdateNotRead(const Status& read) const {
  MERVO_LOG_ERROR("subscriber[%" PRId64 "] %s parse sdp failed: %s, maybe cause ice abnormal", localId_,
                  subscriptionId_.c_str(), read.toString().c_str());
}

void ScreenSubscriber::updateVideoDecodeType(VideoDecodeType decodeType) {
  MERVO_LOG_INFO("sub[%" PRId64 "]ScreenSubscriber updateVideoDecodeType  %d", localId_, decodeType_);
  if (decodeType == decodeType_) {
    MERVO_LOG_INFO("sub[%" PRId64 "]ScreenSubscriber updateVideoDecodeType: no need changee", localId_);
    return;
  }
  // Reached for a real change alone; asking for the current type returns above and leaves the
  // decoder undisturbed.
  applyDecodeType(decodeType);
}

void ScreenSubscriber::postSubscribeSuccess(int codecKind) {
  // The task runs later on the pool, so it captures copies of the id and user instead of this, and
  // does not depend on the subscriber still existing.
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
  // False until the window is full, which is at the fifth one-second sample.
  if (!addStatisticsSample()) return;
  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) subscribe userid(%s) %s recv %s kbps render %skbps fps%s", roomId_.c_str(),
                   remoteUserId_.c_str(), "screen", sampleListText(samples_.receivedKbps).c_str(),
                   sampleListText(samples_.mediaKbps).c_str(), sampleListText(samples_.frames).c_str());
  }
  // Outside the level check, so the window restarts even when the line is not logged.
  samples_.clear();
}

}  // namespace mervo
