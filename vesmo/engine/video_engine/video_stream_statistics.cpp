/*
 * Counts what a video stream captures, encodes, sends, receives and renders, and turns the counts
 * into rates, averages, a quality level and log lines. Each event is added to two blocks: the
 * interval block is closed by a periodic sample that goes into a series for the log, the report
 * block by a caller's read, so reading never disturbs the log. No timer drives the sampling: a
 * captured frame triggers it on the send side, a rendered frame on the receive side. The sides
 * have separate locks, and no function here takes both at once. A record must be created before
 * its events count.
 */
#include "vesmo/engine/video_engine/video_stream_statistics.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <utility>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/common/engine_channel_counter.h"

namespace ime {
namespace {

// Loss is counted in 256ths, as in an RTCP report block; dividing by this gives a fraction, so 64
// becomes 0.25.
constexpr float kLossScale = 256.0f;

std::string Address(const void* p) {
  std::ostringstream out;
  out << "0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(p);
  return out.str();
}

// Both helpers divide by ms, so callers must pass a period above zero. The result is cut to a
// whole number: 45 frames in 3000 ms give 15.
uint32_t PerSecond(uint64_t count, int64_t ms) { return static_cast<uint32_t>(count * 1000 / ms); }
// Bits per millisecond equal kilobits per second, so no factor of 1000 is needed: 75000 bytes in
// 3000 ms give 200.
uint32_t Kbps(uint64_t bytes, int64_t ms) { return static_cast<uint32_t>(bytes * 8 / ms); }

}  // namespace

// Starts a new period but carries the running frame total over, because DeleteSendRecord works out
// the average frame rate from it over the record's whole life.
void VideoStatisticsBlock::Clear() {
  const uint64_t total = totalInFrames;
  *this = VideoStatisticsBlock();
  totalInFrames = total;
}

void CopyToQOSStatistics(const VideoStatisticsBlock& block, bool receive, VideoQOSStatistics* out) {
  // Fields not copied below read as zero, including the freeze rate when receive is false.
  std::memset(out, 0, sizeof(*out));
  out->infps = block.infps;
  out->inkbps = block.inkbps;
  out->outfps = block.outfps;
  out->outkbps = block.outkbps;
  out->rtt = block.rtt;
  out->loss = block.loss;
  out->qualityLevel = block.qualityLevel;
  out->width = block.width;
  out->height = block.height;
  if (receive) out->videoFreezeRate = block.videoFreezeRate;
}

// Grades from 1 (best) to 5; 0 means a negative input. fractionLost is in 256ths, not a scaled
// fraction. Both values must fit a row, so the worse one decides: 80 ms with loss 10 fails the
// first row on delay and gets 2, while 20 ms with loss 30 fails three rows on loss and gets 4.
uint32_t VideoQualityLevel(int64_t rttMs, int32_t fractionLost) {
  if (rttMs < 0 || fractionLost < 0) return 0;
  struct Limit {
    int64_t maxRttMs;
    int32_t lossBelow;
  };
  static constexpr Limit kLimits[] = {{69, 5}, {99, 12}, {149, 25}, {249, 50}};
  uint32_t level = 1;
  for (const Limit& limit : kLimits) {
    if (rttMs <= limit.maxRttMs && fractionLost < limit.lossBelow) return level;
    ++level;
  }
  return level;
}

VideoStreamStatistics::VideoStreamStatistics(vesmo::Clock* clock, const void* owner, RecvChannelQualitySource* channels)
    : clock_(clock), owner_(owner), channels_(channels) {}

VideoStreamStatistics::~VideoStreamStatistics() = default;

void VideoStreamStatistics::SetStreamQualityCallback(StreamQualityCallback callback) {
  // The callback is called with this lock held, so swapping it here cannot overlap a call.
  vesmo::CritScope lock(&send_lock_);
  quality_callback_ = std::move(callback);
}

std::string VideoStreamStatistics::This(const char* operation) const {
  return std::string(operation) + ", this:" + Address(owner_);
}

size_t VideoStreamStatistics::SeriesLength() { return EngineChannelCounter::StatisticsSeriesLength(); }

// ---------------------------------------------------------------- send side

void VideoStreamStatistics::CreateSendRecord(const std::string& channelName) {
  // An existing send record is replaced and its counts are dropped. The read time starts at
  // creation, so the first read already covers a real period, unlike on the receive side.
  vesmo::CritScope lock(&send_lock_);
  send_ = std::make_unique<VideoSendStatisticsRecord>();
  send_->creationTimeMs = clock_->TimeInMilliseconds();
  send_->lastReadTimeMs = send_->creationTimeMs;
  send_->name = channelName;
}

void VideoStreamStatistics::DeleteSendRecord() {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  const uint64_t frames = send_->interval.totalInFrames;
  const int64_t seconds = (clock_->TimeInMilliseconds() - send_->creationTimeMs) / 1000;
  // Whole seconds are used, and a life under one second reports 0 instead of dividing by zero. 450
  // frames in 30.9 s count as 30 s and give 15.
  const uint64_t fps = seconds > 0 ? frames / static_cast<uint64_t>(seconds) : 0;
  RTC_LOG(LS_INFO) << "DeleteSendChannel dtor, incoming total frames cnt:" << frames << ", total.time:" << seconds
                   << "sec, fps:" << fps;
  // Samples not yet logged go with the record; LogRemainingSeries has to run earlier if they are
  // wanted.
  send_.reset();
}

void VideoStreamStatistics::CountCapturedFrame() {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  // The lifetime total is kept in the interval block only, where DeleteSendRecord reads it.
  ++send_->interval.totalInFrames;
  ++send_->interval.inFrames;
  ++send_->report.inFrames;
  const int64_t now = clock_->TimeInMilliseconds();
  // Zero means that no frame has come yet: the first one only starts the period. If capture
  // pauses, the next frame closes one long period, and the rates are spread over its true length.
  if (send_->lastSampleTimeMs == 0) {
    send_->lastSampleTimeMs = now;
  } else if (now - send_->lastSampleTimeMs >= EngineChannelCounter::StatisticsSampleIntervalMs()) {
    TakeSendSampleLocked(now);
  }
}

// Needs send_lock_ held and lastSampleTimeMs still at the old period's start. It turns the sums in
// the interval block into rates and means in place, stores a copy, then clears the block.
void VideoStreamStatistics::TakeSendSampleLocked(int64_t now) {
  VideoStatisticsBlock& b = send_->interval;
  const int64_t t = now - send_->lastSampleTimeMs;
  b.infps = PerSecond(b.inFrames, t);
  b.inkbps = Kbps(b.inBytes, t);
  b.outfps = PerSecond(b.outFrameCnt, t);
  b.outkbps = Kbps(b.outBytes, t);
  // Without a network report there is nothing to average: rtt and loss stay zero and the callback
  // is not called.
  if (b.reportCnt > 0) {
    const uint32_t n = b.reportCnt;
    b.rtt /= n;
    const float meanLoss = b.loss / static_cast<float>(n);
    b.loss = meanLoss / kLossScale;
    b.targetkbps /= n;
    if (quality_callback_) {
      // The callback gets the mean loss still in 256ths, while the series gets the fraction:
      // reports of 10 and 20 pass 15 here and store about 0.059. It runs on the thread that
      // delivered the frame, under send_lock_, so a slow callback holds up the other send
      // counters.
      quality_callback_(static_cast<uint8_t>(std::clamp(meanLoss, 0.0f, 255.0f)), b.rtt);
    }
  }
  // The delay is a sum over sent packets; the lower bound of 1 covers a period in which none was
  // sent.
  b.delay /= std::max<uint32_t>(b.rtpCnt, 1);
  send_->series.push_back(b);
  b.Clear();
  send_->lastSampleTimeMs = now;
  if (send_->series.size() >= SeriesLength()) {
    LogSeries("Send", send_->name, send_->series);
    send_->series.clear();
  }
}

void VideoStreamStatistics::CountCapturedBytes(size_t bytes) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  send_->interval.inBytes += static_cast<uint32_t>(bytes);
  send_->report.inBytes += static_cast<uint32_t>(bytes);
}

void VideoStreamStatistics::CountEncodedFrame(uint32_t width, uint32_t height) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  for (VideoStatisticsBlock* b : {&send_->interval, &send_->report}) {
    ++b->outFrameCnt;
    // The size is not summed: the last encoded frame of the period sets it.
    b->width = width;
    b->height = height;
  }
}

void VideoStreamStatistics::CountNetworkReport(uint32_t targetBitrateBps, uint8_t fractionLost, int64_t rttMs) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  for (VideoStatisticsBlock* b : {&send_->interval, &send_->report}) {
    // Adds up bits per second despite the field's name; the mean stays in that unit until
    // LogSeries divides it by 1000.
    b->targetkbps += targetBitrateBps;
    b->loss += fractionLost;
    b->rtt += static_cast<uint32_t>(rttMs);
    ++b->reportCnt;
  }
}

void VideoStreamStatistics::CountSentRtp(size_t length, int64_t captureTimeMs) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  const int64_t now = clock_->TimeInMilliseconds();
  for (VideoStatisticsBlock* b : {&send_->interval, &send_->report}) {
    ++b->rtpCnt;
    b->outBytes += static_cast<uint32_t>(length);
    // A packet with no positive capture time adds nothing to the delay sum.
    if (captureTimeMs > 0) b->delay += static_cast<uint32_t>(now - captureTimeMs);
  }
}

void VideoStreamStatistics::CountSentRtcp() {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  ++send_->interval.rtcpCnt;
  ++send_->report.rtcpCnt;
}

// Reports the period since the last successful read and starts a new one. Returns -1 with a zeroed
// result when there is no send record.
int32_t VideoStreamStatistics::GetVideoQOSStatistics(VideoStatisticsBlock* out) {
  vesmo::CritScope lock(&send_lock_);
  *out = VideoStatisticsBlock();
  if (!send_) return -1;
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t t = now - send_->lastReadTimeMs;
  // Two reads within the same millisecond give zeros and success; the counts stay in place for the
  // next read.
  if (t <= 0) return 0;
  VideoStatisticsBlock& b = send_->report;
  b.infps = PerSecond(b.inFrames, t);
  b.inkbps = Kbps(b.inBytes, t);
  b.outfps = PerSecond(b.outFrameCnt, t);
  b.outkbps = Kbps(b.outBytes, t);
  if (b.reportCnt > 0) {
    const uint32_t n = b.reportCnt;
    b.rtt /= n;
    b.loss /= static_cast<float>(n);
    b.targetkbps /= n;
  }
  // Must come before the loss is scaled: the level compares 256ths, and a fraction below 1 would
  // be cut to 0 here. With no reports, rtt and loss are zero and the level is 1.
  b.qualityLevel = VideoQualityLevel(b.rtt, static_cast<int32_t>(b.loss));
  if (b.qualityLevel == 5) {
    RTC_LOG(LS_INFO) << "WebRTCVideoSendChannelAPI::GetVideoQOSStatistics - this:" << Address(owner_)
                     << ". avg_rtt:" << b.rtt << ", loss:" << b.loss;
  }
  b.loss /= kLossScale;
  send_->lastReadTimeMs = now;
  *out = b;
  b.Clear();
  return 0;
}

// ------------------------------------------------------------- receive side

void VideoStreamStatistics::CreateRecvRecord(int32_t channelId, const std::string& channelName) {
  vesmo::CritScope lock(&recv_lock_);
  auto record = std::make_unique<VideoRecvStatisticsRecord>();
  record->name = channelName;
  // Creating a channel id again replaces its record, so counts and the learned frame interval
  // start over.
  recv_[channelId] = std::move(record);
}

void VideoStreamStatistics::DeleteRecvRecord(int32_t channelId) {
  vesmo::CritScope lock(&recv_lock_);
  if (recv_.erase(channelId) == 0) {
    RTC_LOG(LS_WARNING) << This("DeleteRecvChannel") << ", Can not find channel[" << channelId << "] in recv stat.";
  }
}

int32_t VideoStreamStatistics::CountIncomingRtp(int32_t channelId, size_t length) {
  vesmo::CritScope lock(&recv_lock_);
  auto it = recv_.find(channelId);
  if (it == recv_.end()) {
    RTC_LOG(LS_WARNING) << This("IncomingRTP") << ", Can not find channel[" << channelId << "]";
    return -1;
  }
  for (VideoStatisticsBlock* b : {&it->second->interval, &it->second->report}) {
    b->inBytes += static_cast<uint32_t>(length);
    ++b->rtpCnt;
    ++b->rtcpCnt;
  }
  return 0;
}

int32_t VideoStreamStatistics::OnRenderFrame(int32_t channelId, uint32_t width, uint32_t height, int64_t renderTimeMs,
                                             int64_t ntpTimeMs) {
  vesmo::CritScope lock(&recv_lock_);
  auto it = recv_.find(channelId);
  if (it == recv_.end()) {
    RTC_LOG(LS_WARNING) << This("OnRenderFrame") << ", Can not find channel[" << channelId << "]";
    return -1;
  }
  VideoRecvStatisticsRecord& r = *it->second;
  // The frame's NTP stamp is on the NTP time line, so the delay is measured
  // against the clock's NTP time; a frame without a stamp adds none.
  const int64_t delay = ntpTimeMs > 0 ? clock_->CurrentNtpInMilliseconds() - ntpTimeMs : -1;
  for (VideoStatisticsBlock* b : {&r.interval, &r.report}) {
    ++b->outFrameCnt;
    // Counts the size of the decoded picture as I420, 12 bits per pixel, not its compressed size:
    // 640x360 adds 345600 bytes.
    b->outBytes += width * height * 3 / 2;
    b->width = width;
    b->height = height;
    if (delay >= 0) b->delay += static_cast<uint32_t>(delay);
  }

  if (r.hasPreviousFrame) {
    const int64_t e = renderTimeMs - r.previousRenderTimeMs;
    // A mean of zero means the usual gap is still being learned. Gaps are summed until they reach
    // kFrameIntervalLearningMs, then their average is fixed as the yardstick. Gaps seen while
    // learning do not enter the freeze figures.
    if (r.meanFrameIntervalMs == 0) {
      r.learningSumMs += e;
      ++r.learningCount;
      if (r.learningSumMs >= kFrameIntervalLearningMs) {
        // At least 1 ms, so a burst of zero gaps cannot make every gap a freeze.
        r.meanFrameIntervalMs = std::max<int64_t>(r.learningSumMs / r.learningCount, 1);
      }
    } else {
      for (VideoStatisticsBlock* b : {&r.interval, &r.report}) {
        b->frameIntervalSum += static_cast<uint32_t>(e);
        // A gap that counts as a freeze is added whole, not just the part beyond the usual
        // interval.
        if (e >= kFreezeFactor * r.meanFrameIntervalMs) b->freezeTimeSum += static_cast<uint32_t>(e);
      }
    }
  }
  r.hasPreviousFrame = true;
  r.previousRenderTimeMs = renderTimeMs;

  const int64_t now = clock_->TimeInMilliseconds();
  // This time is shared by all receive channels, so whichever channel renders first after the
  // interval has passed samples every one of them.
  if (last_recv_sample_ms_ == 0) {
    last_recv_sample_ms_ = now;
  } else if (now - last_recv_sample_ms_ >= EngineChannelCounter::StatisticsSampleIntervalMs()) {
    SampleRecvChannelsLocked(now);
    // Set only after sampling, since SampleRecvChannelsLocked measures its period from the old
    // value.
    last_recv_sample_ms_ = now;
  }

  // Only the rendering channel's series is checked, but all are logged and cleared together, so
  // their lines cover the same stretch of time. A channel added later simply has fewer entries.
  if (r.series.size() >= SeriesLength()) {
    for (auto& [id, record] : recv_) {
      LogSeries("Recv", record->name, record->series);
      record->series.clear();
    }
  }
  return 0;
}

// Needs recv_lock_ held. A channel that rendered nothing still gets an entry, which keeps the
// series in step.
void VideoStreamStatistics::SampleRecvChannelsLocked(int64_t now) {
  const int64_t t = now - last_recv_sample_ms_;
  for (auto& [id, record] : recv_) {
    VideoStatisticsBlock& b = record->interval;
    if (b.outFrameCnt > 0) b.delay /= b.outFrameCnt;
    int32_t lost = 0;
    int64_t rtt = 0;
    // Without an answer from the source, both values are set back to zero, so nothing half filled
    // in is stored.
    if (!channels_ || !channels_->GetRecvChannelQuality(id, &lost, &rtt)) {
      lost = 0;
      rtt = 0;
    }
    if (b.frameIntervalSum > 0) {
      // Percentage of the watched time spent in freezes: 300 ms out of 1200 ms give 25. The
      // product is taken in 64 bits so a large sum cannot wrap before the division.
      b.videoFreezeRate = static_cast<uint32_t>(static_cast<uint64_t>(b.freezeTimeSum) * 100 / b.frameIntervalSum);
    }
    b.rtt = static_cast<uint32_t>(rtt);
    b.loss = static_cast<float>(lost) / kLossScale;
    b.inkbps = Kbps(b.inBytes, t);
    b.outkbps = Kbps(b.outBytes, t);
    b.outfps = PerSecond(b.outFrameCnt, t);
    record->series.push_back(b);
    b.Clear();
  }
}

int32_t VideoStreamStatistics::GetVideoRecvQOSStatistics(int32_t channelId, VideoStatisticsBlock* out) {
  *out = VideoStatisticsBlock();
  int32_t lost = 0;
  int64_t rtt = 0;
  // Loss and rtt are the source's current values, not means over the period as on the send side.
  // It is asked before recv_lock_ is taken, and a failure leaves the record untouched.
  if (!channels_ || !channels_->GetRecvChannelQuality(channelId, &lost, &rtt)) {
    RTC_LOG(LS_WARNING) << This("GetVideoRecvQOSStatistics") << ", Can not find channel[" << channelId << "]";
    return -1;
  }
  vesmo::CritScope lock(&recv_lock_);
  auto it = recv_.find(channelId);
  if (it == recv_.end()) {
    RTC_LOG(LS_WARNING) << This("GetVideoRecvQOSStatistics") << ", Can not find channel[" << channelId << "]";
    return -1;
  }
  VideoRecvStatisticsRecord& r = *it->second;
  const int64_t now = clock_->TimeInMilliseconds();
  // The first read only marks the start of the period and returns -1. What was counted before it
  // stays in the block and is included in the second read.
  if (r.lastReadTimeMs == 0) {
    r.lastReadTimeMs = now;
    return -1;
  }
  const int64_t t = now - r.lastReadTimeMs;
  if (t <= 0) return -1;
  VideoStatisticsBlock& b = r.report;
  b.inkbps = Kbps(b.inBytes, t);
  b.outkbps = Kbps(b.outBytes, t);
  b.outfps = PerSecond(b.outFrameCnt, t);
  // Takes the unscaled loss, for the same reason as on the send side.
  b.qualityLevel = VideoQualityLevel(rtt, lost);
  b.loss = static_cast<float>(lost) / kLossScale;
  if (b.qualityLevel == 5) {
    RTC_LOG(LS_INFO) << "GetVideoRecvQOSStatistics - this:" << Address(owner_) << ", loss:" << b.loss;
  }
  b.rtt = static_cast<uint32_t>(rtt);
  r.lastReadTimeMs = now;
  if (b.frameIntervalSum > 0) {
    b.videoFreezeRate = static_cast<uint32_t>(static_cast<uint64_t>(b.freezeTimeSum) * 100 / b.frameIntervalSum);
  }
  *out = b;
  b.Clear();
  RTC_LOG(LS_VERBOSE) << "GetVideoRecvQOSStatistics, fraction_loss " << out->loss << " ,rtt_ms " << out->rtt;
  return 0;
}

// --------------------------------------------------------------- the lines

void VideoStreamStatistics::LogSeries(const char* kind, const std::string& name,
                                      const std::vector<VideoStatisticsBlock>& series) const {
  // The caller must hold the lock that guards the series. An empty one writes no line.
  if (series.empty()) return;
  std::ostringstream line;
  line << "V-Dump" << kind << "Info(" << name << ") - this:" << Address(owner_);
  // Writes one field across all samples, oldest first, so three samples read like ",
  // infps:[15,14,15]". Position i in every list belongs to the same sample.
  auto values = [&](const char* field, auto get) {
    line << ", " << field << ":[";
    for (size_t i = 0; i < series.size(); ++i) {
      if (i > 0) line << ",";
      get(series[i]);
    }
    line << "]";
  };
  values("infps", [&](const VideoStatisticsBlock& b) { line << b.infps; });
  values("inkbps", [&](const VideoStatisticsBlock& b) { line << b.inkbps; });
  values("outfps", [&](const VideoStatisticsBlock& b) { line << b.outfps; });
  values("outkbps", [&](const VideoStatisticsBlock& b) { line << b.outkbps; });
  values("rtt", [&](const VideoStatisticsBlock& b) { line << b.rtt; });
  // Two significant digits, not two decimals: 0.0586 is written as 0.059. The setting stays on the
  // stream, but the fields after it are whole numbers.
  values("loss", [&](const VideoStatisticsBlock& b) { line << std::setprecision(2) << b.loss; });
  values("targetkbps", [&](const VideoStatisticsBlock& b) { line << b.targetkbps / 1000; });
  values("delay", [&](const VideoStatisticsBlock& b) { line << b.delay; });
  values("rtpCnt", [&](const VideoStatisticsBlock& b) { line << b.rtpCnt; });
  values("rtcpCnt", [&](const VideoStatisticsBlock& b) { line << b.rtcpCnt; });
  values("outFrameCnt", [&](const VideoStatisticsBlock& b) { line << b.outFrameCnt; });
  values("videoFreezeRate", [&](const VideoStatisticsBlock& b) { line << b.videoFreezeRate; });
  RTC_LOG(LS_INFO) << line.str();
}

// Writes out series that have not reached full length. The send lock is released before the
// receive lock is taken. Clearing each series keeps a second call from logging the same samples
// again.
void VideoStreamStatistics::LogRemainingSeries() {
  {
    vesmo::CritScope lock(&send_lock_);
    if (send_) {
      LogSeries("Send", send_->name, send_->series);
      send_->series.clear();
    }
  }
  vesmo::CritScope lock(&recv_lock_);
  for (auto& [id, record] : recv_) {
    LogSeries("Recv", record->name, record->series);
    record->series.clear();
  }
}

}  // namespace ime
