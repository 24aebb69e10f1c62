/*
 * Connects the playout pull once media can flow and turns the traffic counters into a log line
 * after each five one-second ticks. Other threads add to the counters while the room loop's timer
 * drains them. The samples in between belong to that timer, so they need no lock.
 */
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

bool AudioSubscriber::startMedia(const char* noSourceWarning) {
  if (!StreamSubscriber::startMedia(noSourceWarning)) return false;
  if (!remoteSource_) {
    MERVO_LOG_WARN(noSourceWarning, roomId_.c_str());
    return false;
  }
  // Bound weakly, so the registered source does not keep the subscriber alive. The weak pointer is
  // to the base class, hence the cast.
  remoteSource_->SetPullDataCb(WeakCallback<StreamSubscriber, uint8_t*, int32_t, int32_t*, int32_t*>(
      weak_from_this(), [](StreamSubscriber* base, uint8_t* data, int32_t length, int32_t* samples, int32_t* channels) {
        static_cast<AudioSubscriber*>(base)->getFrameFromeMediaEngine(data, length, samples, channels);
      }));
  return true;
}

void AudioSubscriber::onStatisticsTimer() {
  // Swapping in zero leaves bytes that arrive meanwhile to the next tick. The first four ticks
  // return here.
  if (!samples_.add(receivedBytes_.exchange(0), playedBytes_.exchange(0), pulledFrames_.exchange(0),
                    kStatisticsSampleCount))
    return;
  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) subscribe userid %s %s recv%skbps playback%skbps fps%s", roomId_.c_str(),
                   remoteUserId_.c_str(), sourceType_ == AudioSourceType::kScreen ? "screen audio" : "mic audio",
                   sampleListText(samples_.receivedKbps).c_str(), sampleListText(samples_.mediaKbps).c_str(),
                   sampleListText(samples_.frames).c_str());
  }
  // Outside the level check, so the next window starts empty even when nothing was logged.
  samples_.clear();
}

}  // namespace mervo
