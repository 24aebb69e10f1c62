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
