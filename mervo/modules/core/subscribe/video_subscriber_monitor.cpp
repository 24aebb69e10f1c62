#include "mervo/modules/core/subscribe/video_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/srtp/dtls_stream.h"

#include <cinttypes>

namespace mervo {

void VideoSubscriber::onIceCompletedInLoop() {
  if (state() != Subscribed) {
    MERVO_LOG_WARN("room(%s) subscribe  %s has been unpublished, so exit OnIceCompleted proc", roomId_.c_str(),
                   subscriptionId_.c_str());
    return;
  }
  MERVO_LOG_INFO("room(%s) subscribe %s ice connect success", roomId_.c_str(), subscriptionId_.c_str());
  if (dtlsStream_) {
    // Local role client: the media start follows the DTLS connection.
    dtlsStream_->OnIceCompleted();
    return;
  }
  startMedia("room(%s) has been unsubscribed,so exit OnIceCompleted proc");
  checkMediaConnectionStatusNeedToReport(false);
}

// The three DTLS outcomes hop to the room loop: the subscription id, the
// state and the timer belong to it.
void VideoSubscriber::onDtlsTransportConnected() {
  MERVO_LOG_INFO("VideoSubscriber::onDtlsTransportConnected");
  runOnOwnerLoop(&VideoSubscriber::onDtlsTransportConnectedInLoop);
}

void VideoSubscriber::onDtlsTransportFailed() { runOnOwnerLoop(&VideoSubscriber::onDtlsTransportFailedInLoop); }

void VideoSubscriber::onDtlsTransportClosed() { runOnOwnerLoop(&VideoSubscriber::onDtlsTransportClosedInLoop); }

void VideoSubscriber::onDtlsTransportConnectedInLoop() {
  // A loss reported before ends with this connection, as without DTLS.
  if (startMedia("room(%s) has been unsubscribed,so exit OnDtlsTransportConnected proc"))
    checkMediaConnectionStatusNeedToReport(false);
}

bool VideoSubscriber::startMedia(const char* endedWarning) {
  ownerLoop_->assertInLoopThread();
  // After unsubscribe nothing may start again, not even the timer that
  // unsubscribe has cancelled.
  if (state() != Subscribed) {
    MERVO_LOG_WARN(endedWarning, roomId_.c_str());
    return false;
  }
  if (!statisticsTimer_) {
    statisticsTimer_ = ownerLoop_->runEvery(
        kStatisticsIntervalSeconds, WeakCallback<StreamSubscriber>(weak_from_this(), [](StreamSubscriber* base) {
          static_cast<VideoSubscriber*>(base)->onStatisticsTimer();
        }));
  }
  return true;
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
