#include "mervo/modules/core/subscribe/audio_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/srtp/dtls_stream.h"

#include <cinttypes>
#include <utility>

namespace mervo {

void AudioSubscriber::onIceCompletedInLoop() {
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
  if (startMedia("room(%s) has been unsubscribed,so exit OnIceCompleted proc"))
    checkMediaConnectionStatusNeedToReport(false);
}

// The three DTLS outcomes hop to the room loop: the subscription id, the
// state, the timer and the remote source belong to it.
void AudioSubscriber::onDtlsTransportConnected() {
  MERVO_LOG_INFO("AudioSubscriber::onDtlsTransportConnected");
  runOnOwnerLoop(&AudioSubscriber::onDtlsTransportConnectedInLoop);
}

void AudioSubscriber::onDtlsTransportFailed() { runOnOwnerLoop(&AudioSubscriber::onDtlsTransportFailedInLoop); }

void AudioSubscriber::onDtlsTransportClosed() { runOnOwnerLoop(&AudioSubscriber::onDtlsTransportClosedInLoop); }

void AudioSubscriber::onDtlsTransportConnectedInLoop() {
  // A loss reported before ends with this connection, as without DTLS.
  if (startMedia("room(%s) has been unsubscribed,so exit OnDtlsTransportConnected proc"))
    checkMediaConnectionStatusNeedToReport(false);
}

bool AudioSubscriber::startMedia(const char* noSourceWarning) {
  ownerLoop_->assertInLoopThread();
  // After unsubscribe nothing may start again: no pull into a source that
  // left the registry, and no timer that unsubscribe has already cancelled.
  if (state() != Subscribed) {
    MERVO_LOG_WARN(noSourceWarning, roomId_.c_str());
    return false;
  }
  if (!statisticsTimer_) {
    statisticsTimer_ = ownerLoop_->runEvery(
        kStatisticsIntervalSeconds, WeakCallback<StreamSubscriber>(weak_from_this(), [](StreamSubscriber* base) {
          static_cast<AudioSubscriber*>(base)->onStatisticsTimer();
        }));
  }
  if (!remoteSource_) {
    MERVO_LOG_WARN(noSourceWarning, roomId_.c_str());
    return false;
  }
  remoteSource_->SetPullDataCb(WeakCallback<StreamSubscriber, uint8_t*, int32_t, int32_t*, int32_t*>(
      weak_from_this(), [](StreamSubscriber* base, uint8_t* data, int32_t length, int32_t* samples, int32_t* channels) {
        static_cast<AudioSubscriber*>(base)->getFrameFromeMediaEngine(data, length, samples, channels);
      }));
  return true;
}

void AudioSubscriber::onStatisticsTimer() {
  receivedKbps_.push_back(bytesToKbps(receivedBytes_.exchange(0)));
  playbackKbps_.push_back(bytesToKbps(playedBytes_.exchange(0)));
  pulledFrameSamples_.push_back(pulledFrames_.exchange(0));
  if (receivedKbps_.size() < kStatisticsSampleCount) return;

  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) subscribe userid %s %s recv%skbps playback%skbps fps%s", roomId_.c_str(),
                   remoteUserId_.c_str(), sourceType_ == AudioSourceType::kScreen ? "screen audio" : "mic audio",
                   sampleListText(receivedKbps_).c_str(), sampleListText(playbackKbps_).c_str(),
                   sampleListText(pulledFrameSamples_).c_str());
  }
  receivedKbps_.clear();
  playbackKbps_.clear();
  pulledFrameSamples_.clear();
}

}  // namespace mervo
