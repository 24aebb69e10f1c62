/*
 * Starts an audio publication's media once its connection stands, then reports and measures it.
 * ICE completion enters on the room loop and leads to the media start, which hooks up the input,
 * starts the statistics timer and posts the connection reports. Packets come in separately through
 * the send path, which bumps atomic counters that the timer drains into sample lists and writes
 * out as rate lines. The mutex and the two flags it guards keep the first-packet report behind the
 * first-connection report, whichever side gets there first.
 */
#include "mervo/modules/core/publish/audio_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/publish/publisher_reports.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_consumer/audio_consumer.h"

#include <cinttypes>
#include <utility>

namespace mervo {

namespace {

constexpr double kAudioMonitorBitsPerByte = 8.0;
// Kilobits are counted in 1024 here, not 1000, so 128000 bytes in one tick give 128000 * 8 / 1024
// = 1000.0.
constexpr double kAudioMonitorBitsPerKilobit = 1024.0;

}  // namespace

bool AudioPublisher::isByteCounter(size_t counter) {
  // These counters are turned into kilobits when sampled and when printed; the others stay plain
  // counts per tick. A new byte counter has to be added here or it is logged as a count.
  return counter == kBytesSent || counter == kMicBytes || counter == kScreenBytes || counter == kMusicBytes;
}

void AudioPublisher::onIceCompletedInLoop() {
  // The state may have changed between ICE completing and this task running, so it is checked here
  // on the room loop.
  if (state() != StreamPublisherState::Published) {
    MERVO_LOG_WARN("room: %s publish[%" PRId64 "]: %s has been unpublished, so exit OnIceCompleted proc",
                   roomId_.c_str(), publishId_, streamId_.c_str());
    return;
  }
  MERVO_LOG_INFO("room: %s publish[%" PRId64 "]: %s ice completed", roomId_.c_str(), publishId_, streamId_.c_str());
  startMediaAfterIce();
}

void AudioPublisher::startMedia() {
  roomLoop_->assertInLoopThread();
  // After unpublish nothing may start again: no frames, and no timer that
  // unpublish has already cancelled.
  if (state() == StreamPublisherState::Published) {
    if (inputConsumer_) inputConsumer_->SetCallback(inputFrameCallback());
    startStatisticsTimer(&AudioPublisher::onStatisticsTimer);
  }
  // Held until the flags are settled. A sender that takes the lock earlier leaves its packet
  // pending, and one that takes it later finds the media started; either way its report follows
  // the first-connection report.
  std::lock_guard<std::mutex> lock(mediaStatusMutex_);
  reportMediaStatusLocked(false);
  const SourceType kind = sourceType_ == AudioSourceType::kScreen ? SourceType::kScreenAudio : SourceType::kMicAudio;
  // Posted on each media start, not just once per publication; a second ICE completion reports it
  // again.
  postFirstConnectedReport(reportTarget(MERVO_LOG_LINE_SENDER), kind, "audio");
  mediaStarted_ = true;
  if (firstPacketPending_) {
    // Cleared before posting, so a later media start does not report the same packet again.
    firstPacketPending_ = false;
    postFirstPacketReport();
  }
}

void AudioPublisher::onStatisticsTimer() {
  for (size_t i = 0; i < kCounterCount; ++i) {
    // Reading and resetting in one atomic step keeps bytes that a sending thread adds at that
    // moment; they fall into this tick or the next.
    const int32_t value = counters_[i].exchange(0);
    samples_[i].push_back(isByteCounter(i) ? value * kAudioMonitorBitsPerByte / kAudioMonitorBitsPerKilobit : static_cast<double>(value));
  }
  // The lists grow by one entry per tick together, so the length of one stands for all of them.
  if (samples_[kBytesSent].size() < kStatisticsSampleCount) return;

  // Skips building the strings when the lines would not be written; the samples are dropped below
  // all the same.
  if (kLogInfo <= logLevel()) {
    const auto text = [this](StatisticsCounter counter) {
      return sampleListText(samples_[counter], kStatisticsSampleCount, isByteCounter(counter));
    };
    const std::string sent = text(kBytesSent);
    if (sourceType_ == AudioSourceType::kMic) {
      MERVO_LOG_INFO("room(%s) publish audio send%s kbps capture%skbps fps%s", roomId_.c_str(), sent.c_str(),
                     text(kMicBytes).c_str(), text(kMicFrames).c_str());
    } else if (sourceType_ == AudioSourceType::kScreen) {
      MERVO_LOG_INFO("room(%s) publish (screen) audio send%s kbps capture%skbps fps%s", roomId_.c_str(),
                     sent.c_str(), text(kScreenBytes).c_str(), text(kScreenFrames).c_str());
    }
    if (musicConsumer_) {
      MERVO_LOG_INFO("room(%s) user(%s) publish (music) audio send%s kbps capture%skbps fps%s", roomId_.c_str(),
                     userId_.c_str(), sent.c_str(), text(kMusicBytes).c_str(), text(kMusicFrames).c_str());
    }
  }
  // Outside the level check on purpose: otherwise the lists would grow while the logger is quiet,
  // and stale samples would trigger a line on the first tick after it is turned up.
  clearSamples();
}

void AudioPublisher::clearSamples() {
  for (std::vector<double>& list : samples_) list.clear();
}

void AudioPublisher::sendRtp(AudioSourceType type, const uint8_t* data, size_t length) {
  if (type != sourceType_) return;
  xlogRegisterThread(nullptr);
  // Only a packet that really leaves is counted and can be the first one.
  if (!sendRtpOnTransport(data, length)) return;
  // The plain load spares later packets the costlier exchange. If several threads pass it
  // together, the exchange lets a single one through to report.
  if (!firstPacketSent_.load(std::memory_order_relaxed) && !firstPacketSent_.exchange(true)) {
    // Packets leave as soon as the transport allows, a little before the
    // room loop has made the media start; the room hears of the first
    // connection first.
    std::lock_guard<std::mutex> lock(mediaStatusMutex_);
    if (mediaStarted_) {
      postFirstPacketReport();
    } else {
      // startMedia() picks this up and posts the report right after the first-connection one.
      firstPacketPending_ = true;
    }
  }
  counters_[kBytesSent].fetch_add(static_cast<int32_t>(length), std::memory_order_relaxed);
}

void AudioPublisher::postMediaReport(std::string line, void (RoomCallback::*report)()) {
  // The member pointer is captured by value, so the report does not depend on this call's stack
  // when the pool runs it.
  postReport(callbackPool_, roomCallback_, MERVO_LOG_LINE_SENDER, std::move(line),
             [report](RoomCallback& callback) { (callback.*report)(); });
}

void AudioPublisher::postFirstPacketReport() {
  if (sourceType_ == AudioSourceType::kMic) {
    postMediaReport(reportLine("pub[%" PRId64 "] onSendFirstLocalAudioFrame in threadloop", publishId_),
                    &RoomCallback::onSendFirstLocalAudioFrame);
  } else if (sourceType_ == AudioSourceType::kScreen) {
    postMediaReport(reportLine("pub[%" PRId64 "] onSendFirstLocalScreenAudioFrame in threadloop", publishId_),
                    &RoomCallback::onSendFirstLocalScreenAudioFrame);
  }
}

void AudioPublisher::postPublishReport(const Status& status) {
  postPublishResultReport(reportTarget(MERVO_LOG_LINE_SENDER), status);
}

}  // namespace mervo
