/*
 * Counts an audio stream's captured frames, packets and playout, and turns the counts into
 * periodic log lines and on-demand quality reports. Packet counts go into two windows at once:
 * taking a snapshot empties the sample window and filling in a report empties the report window,
 * so neither reader disturbs the other. No timer drives sampling: a captured frame triggers it on
 * the send side and an incoming packet on the receive side, and snapshots gather in a series until
 * it is long enough to log. Send and receive state sit behind separate locks. The observer at the
 * end condenses receiver reports into one loss value for its sink.
 */
#include "vesmo/engine/voice_engine/audio_stream_statistics.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/common/engine_channel_counter.h"

namespace ime {
namespace {

// Fraction lost is in units of 1/256, so a value of 64 becomes 64 / 256 = 0.25.
constexpr float kLossScale = 256.0f;

std::string Address(const void* p) {
  std::ostringstream out;
  // The prefix is written by hand because std::hex prints none by default; a pointer value of 255
  // comes out as 0XFF.
  out << "0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(p);
  return out.str();
}

// Widening count to 64 bits keeps the multiplication by 1000 from wrapping. ms must be positive,
// which callers ensure by raising it to at least 1 or returning early. 100 frames in 2000 ms give
// 50.
uint32_t PerSecond(uint64_t count, int64_t ms) { return static_cast<uint32_t>(count * 1000 / ms); }
// Bits per millisecond equal kilobits per second, so no factor of 1000 is needed: 8000 bytes in
// 2000 ms give 64000 / 2000 = 32.
uint32_t Kbps(uint64_t bytes, int64_t ms) { return static_cast<uint32_t>(bytes * 8 / ms); }

// Zeroes the counters but carries startMs over, so a report read has to move startMs to the
// current time itself; otherwise the next read would divide new counts by the old, longer span.
void ClearSendWindow(AudioSendWindow* w) {
  const int64_t start = w->startMs;
  *w = AudioSendWindow();
  w->startMs = start;
}

void ClearRecvWindow(AudioRecvWindow* w) {
  const int64_t start = w->startMs;
  *w = AudioRecvWindow();
  w->startMs = start;
}

// A null source leaves the destination as it was; callers pass a zeroed array, so missing levels
// show as 0.
void CopyLevels(const int32_t* from, int32_t* to) {
  if (from) std::memcpy(to, from, 4 * sizeof(int32_t));
}

}  // namespace

int32_t AudioQualityGrade(int64_t rttMs, int32_t fractionLost) {
  struct Limit {
    int64_t maxRttMs;
    int32_t lossBelow;
  };
  // Rows run from strictest to loosest, and the first one whose two limits both hold decides. RTT
  // 80 with loss 3 misses row one on RTT and gets 2; RTT 50 with loss 30 passes every RTT limit
  // but only the last loss limit, and gets 4. With no match the grade has been raised to 5.
  static constexpr Limit kLimits[] = {{69, 5}, {99, 12}, {149, 25}, {249, 50}};
  int32_t grade = 1;
  for (const Limit& limit : kLimits) {
    if (rttMs <= limit.maxRttMs && fractionLost < limit.lossBelow) return grade;
    ++grade;
  }
  return grade;
}

int32_t AudioRecvQualityGrade(int64_t rttMs, int32_t fractionLost) {
  // A negative RTT would pass every RTT limit and be graded on loss alone, so it is caught first.
  if (rttMs < 0) return 0;
  return AudioQualityGrade(rttMs, fractionLost);
}

AudioStreamStatistics::AudioStreamStatistics(vesmo::Clock* clock, const void* owner, AudioStatisticsSource* source)
    : clock_(clock), owner_(owner), source_(source) {}

AudioStreamStatistics::~AudioStreamStatistics() = default;

std::string AudioStreamStatistics::This(const char* operation) const {
  return std::string(operation) + ", this:" + Address(owner_);
}

size_t AudioStreamStatistics::SeriesLength() { return EngineChannelCounter::StatisticsSeriesLength(); }

// ---------------------------------------------------------------- send side

void AudioStreamStatistics::CreateSendRecord(const std::string& channelName) {
  vesmo::CritScope lock(&send_lock_);
  const int64_t now = clock_->TimeInMilliseconds();
  // Replacing the whole record drops both windows and any series not yet logged.
  send_ = std::make_unique<AudioSendStatisticsRecord>();
  send_->startMs = now;
  send_->report.startMs = now;
  send_->name = channelName;
  send_->series.reserve(kSeriesReserve);
}

void AudioStreamStatistics::DeleteSendRecord() {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  // Whole seconds: a record younger than one second yields 0, and the rates below then print 0
  // instead of dividing by zero.
  const int64_t seconds = (clock_->TimeInMilliseconds() - send_->startMs) / 1000;
  const uint32_t inputs = send_->sample.captureFrames;
  const uint32_t outputs = send_->sample.rtpPackets;
  RTC_LOG(LS_INFO) << "WebRTCAudioStream::DeleteSendChannel dtor, total.time:" << seconds
                   << ", input.num:" << inputs << ", input.fps:" << (seconds > 0 ? inputs / seconds : 0)
                   << ", output.num:" << outputs << ", output.fps:" << (seconds > 0 ? outputs / seconds : 0)
                   << ", channel name:" << send_->name;
  send_.reset();
}

bool AudioStreamStatistics::HasSendRecord() {
  vesmo::CritScope lock(&send_lock_);
  return send_ != nullptr;
}

// Works in two locked steps. The first counts the frame and checks whether a sample is due; the
// second, after the levels have been fetched unlocked, takes the sample and logs a full series.
void AudioStreamStatistics::CountCapturedFrame(int32_t samplesPerChannel, int32_t channels) {
  const int32_t interval = EngineChannelCounter::StatisticsSampleIntervalMs();
  {
    vesmo::CritScope lock(&send_lock_);
    if (!send_) return;
    // Two bytes per sample: 480 samples on 2 channels are 1920 bytes.
    const uint32_t bytes = static_cast<uint32_t>(samplesPerChannel) * static_cast<uint32_t>(channels) * 2;
    for (AudioSendWindow* w : {&send_->sample, &send_->report}) {
      ++w->captureFrames;
      w->captureBytes += bytes;
    }
    const int64_t now = clock_->TimeInMilliseconds();
    // The first frame only sets the baseline, so the first sample comes one full interval later
    // rather than spanning the whole clock value.
    if (last_send_sample_ms_ == 0) last_send_sample_ms_ = now;
    // Leaving here while no sample is due keeps the level query off the per-frame path.
    if (now - last_send_sample_ms_ < interval) return;
  }
  // The levels come from the send channel under the stream's send lock,
  // which the send path holds while it counts its packets here: read them
  // without this lock held.
  int32_t levels[4] = {0, 0, 0, 0};
  const bool haveLevels = source_ && source_->GetSendLevels(levels);
  vesmo::CritScope lock(&send_lock_);
  // The lock was released in between, so the record may be gone or another thread may already have
  // taken this sample. Both conditions are tested again, with a fresh time.
  if (!send_) return;
  const int64_t now = clock_->TimeInMilliseconds();
  if (now - last_send_sample_ms_ < interval) return;
  TakeSendSampleLocked(now, haveLevels ? levels : nullptr);
  // Must follow the sampling call, which measures its period from the previous value.
  last_send_sample_ms_ = now;
  if (send_->series.size() >= SeriesLength()) {
    const std::string line = DumpLine("Send", send_->name, owner_, true, send_->series);
    if (!line.empty()) RTC_LOG(LS_INFO) << line;
    // Logged snapshots are dropped so that the next line starts anew; the vector keeps its
    // capacity.
    send_->series.clear();
  }
}

// Expects send_lock_ held and send_ set. Rates cover the time since the previous sample, and only
// the sample window is read and emptied.
void AudioStreamStatistics::TakeSendSampleLocked(int64_t now, const int32_t* levels) {
  AudioSendWindow& w = send_->sample;
  // At least 1 ms, since d is a divisor.
  const int64_t d = std::max<int64_t>(now - last_send_sample_ms_, 1);
  AudioStatisticsSnapshot s;
  s.infps = PerSecond(w.captureFrames, d);
  s.inkbps = Kbps(w.captureBytes, d);
  s.outkbps = Kbps(w.rtpBytes, d);
  // The divisor of at least 1 makes the mean 0 when no loss was reported. Losses of 10 and 20 give
  // 30 / 2 = 15, stored below as 15 / 256, about 0.059.
  const float meanLoss =
      static_cast<float>(w.fractionLostSum) / static_cast<float>(std::max<uint32_t>(w.fractionLostCount, 1));
  s.loss = meanLoss / kLossScale;
  // Without packets the delay stays at its default 0 and the division is skipped.
  if (w.rtpPackets > 0) s.delay = w.delaySumMs / w.rtpPackets;
  const int64_t rtt = source_ ? source_->StreamRttMs() : 0;
  s.rtt = static_cast<uint32_t>(rtt);
  s.rtpCnt = w.rtpPackets;
  s.rtcpCnt = w.rtcpPackets;
  // Passes on the unscaled mean. The clamp comes before the cast because converting an
  // out-of-range float to uint8_t is undefined.
  if (source_) source_->ReportStreamQuality(static_cast<uint8_t>(std::clamp(meanLoss, 0.0f, 255.0f)), rtt);
  CopyLevels(levels, s.levels);
  send_->series.push_back(s);
  ClearSendWindow(&w);
}

void AudioStreamStatistics::CountSentRtp(size_t length, int64_t captureTimeMs) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  const int64_t now = clock_->TimeInMilliseconds();
  if (send_->report.startMs == 0) send_->report.startMs = now;
  // -1 marks an unknown capture time. A capture time later than now counts as a delay of 0.
  const int64_t delay = captureTimeMs > 0 ? std::max<int64_t>(now - captureTimeMs, 0) : -1;
  for (AudioSendWindow* w : {&send_->sample, &send_->report}) {
    ++w->rtpPackets;
    w->rtpBytes += static_cast<uint32_t>(length);
    // The packet and its bytes are already counted; only the delay figures are skipped.
    if (delay < 0) continue;
    const uint32_t ms = static_cast<uint32_t>(delay);
    w->delaySumMs += ms;
    w->delayMaxMs = std::max(w->delayMaxMs, ms);
    if (w->delayMinMs == 0 || ms < w->delayMinMs) w->delayMinMs = ms;
  }
}

void AudioStreamStatistics::CountSentRtcp() {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  ++send_->sample.rtcpPackets;
  ++send_->report.rtcpPackets;
}

void AudioStreamStatistics::CountFractionLoss(uint8_t fractionLost) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return;
  for (AudioSendWindow* w : {&send_->sample, &send_->report}) {
    w->fractionLostSum += fractionLost;
    ++w->fractionLostCount;
  }
}

int32_t AudioStreamStatistics::GetAudioSendQOSStatistics(const int32_t levels[4], AudioQOSStatistics* out) {
  // Done before any early return, so a failed read hands back zeros rather than old content.
  std::memset(out, 0, sizeof(*out));
  vesmo::CritScope lock(&send_lock_);
  if (!send_) return -1;
  const int64_t now = clock_->TimeInMilliseconds();
  AudioSendWindow& w = send_->report;
  const int64_t d = now - w.startMs;
  // The window is left untouched here, so its counts go into the next successful read.
  if (d <= 0) return -1;
  AudioQOSStatistics s;
  std::memset(&s, 0, sizeof(s));
  s.firstRate = static_cast<int32_t>(PerSecond(w.captureFrames, d));
  s.inputBitrate = static_cast<int32_t>(Kbps(w.captureBytes, d));
  s.secondRate = static_cast<int32_t>(PerSecond(w.rtpPackets, d));
  s.outputBitrate = static_cast<int32_t>(Kbps(w.rtpBytes, d));
  const int64_t rtt = source_ ? source_->StreamRttMs() : 0;
  s.rtt = static_cast<int32_t>(rtt);
  // Integer division, so the mean is cut to a whole number: 30 over 4 reports gives 7. Grade and
  // loss both use this value.
  const int32_t meanLoss = static_cast<int32_t>(w.fractionLostSum / std::max<uint32_t>(w.fractionLostCount, 1));
  s.quality = AudioQualityGrade(rtt, meanLoss);
  if (s.quality == 5) {
    RTC_LOG(LS_INFO) << "WebRTCAudioStream::GetAudioSendQOSStatistics - this:" << Address(owner_)
                     << ". avg_rtt:" << rtt << ", loss:" << meanLoss;
  }
  s.loss = static_cast<float>(meanLoss) / kLossScale;
  CopyLevels(levels, s.levels);
  // Set before the clear, which preserves it. Each read therefore covers the time since the
  // previous successful one, and two independent callers would split the counts between them.
  w.startMs = now;
  ClearSendWindow(&w);
  *out = s;
  return 0;
}

// ------------------------------------------------------------- receive side

void AudioStreamStatistics::CreateRecvRecord(int32_t channelId, const std::string& channelName) {
  vesmo::CritScope lock(&recv_lock_);
  const int64_t now = clock_->TimeInMilliseconds();
  auto record = std::make_unique<AudioRecvStatisticsRecord>();
  record->startMs = now;
  record->report.startMs = now;
  record->name = channelName;
  record->series.reserve(kSeriesReserve);
  // An existing record under the same id is replaced, and its unlogged series goes with it.
  recv_[channelId] = std::move(record);
}

bool AudioStreamStatistics::DeleteRecvRecord(int32_t channelId) {
  vesmo::CritScope lock(&recv_lock_);
  // The channel's remaining series is discarded without a log line.
  return recv_.erase(channelId) > 0;
}

int32_t AudioStreamStatistics::CountIncomingRtp(int32_t channelId, size_t length) {
  vesmo::CritScope lock(&recv_lock_);
  auto it = recv_.find(channelId);
  if (it == recv_.end()) return -1;
  AudioRecvStatisticsRecord& r = *it->second;
  for (AudioRecvWindow* w : {&r.sample, &r.report}) {
    w->rtpBytes += static_cast<uint32_t>(length);
    ++w->rtpPackets;
  }
  const int64_t now = clock_->TimeInMilliseconds();
  if (last_recv_sample_ms_ == 0) last_recv_sample_ms_ = now;
  // A packet on any channel can trigger the sample, but the sample covers all of them, so silent
  // channels also get a snapshot.
  if (now - last_recv_sample_ms_ >= EngineChannelCounter::StatisticsSampleIntervalMs()) {
    SampleRecvChannelsLocked(now);
    last_recv_sample_ms_ = now;
  }
  // This channel's full series triggers the dump of every channel. One created later is logged
  // with fewer values, and all series restart together.
  if (r.series.size() >= SeriesLength()) {
    for (auto& [id, record] : recv_) {
      const std::string line = DumpLine("Recv", record->name, owner_, false, record->series);
      if (!line.empty()) RTC_LOG(LS_INFO) << line;
      record->series.clear();
    }
  }
  return 0;
}

// Expects recv_lock_ held, and last_recv_sample_ms_ still at the previous sample. Playout is
// counted per stream, not per channel, so every snapshot gets the same outfps and outkbps.
void AudioStreamStatistics::SampleRecvChannelsLocked(int64_t now) {
  const int64_t d = std::max<int64_t>(now - last_recv_sample_ms_, 1);
  const uint32_t outfps = PerSecond(static_cast<uint64_t>(played_out_frames_), d);
  const uint32_t outkbps = Kbps(static_cast<uint64_t>(played_out_bytes_), d);
  const int64_t streamRtt = source_ ? source_->StreamRttMs() : 0;
  for (auto& [id, record] : recv_) {
    AudioStatisticsSnapshot s;
    int32_t lost = 0;
    int64_t rtt = 0;
    // On success the levels land directly in the snapshot. On failure the loss is forced to 0, and
    // the channel still gets its entry.
    if (!source_ || !source_->GetRecvChannelFigures(id, &lost, &rtt, s.levels)) lost = 0;
    s.inkbps = Kbps(record->sample.rtpBytes, d);
    s.outfps = outfps;
    s.outkbps = outkbps;
    s.loss = static_cast<float>(lost) / kLossScale;
    s.rtt = static_cast<uint32_t>(streamRtt);
    record->series.push_back(s);
    ClearRecvWindow(&record->sample);
  }
  // Reset only after the loop, so the next period starts from zero for all channels.
  played_out_frames_ = 0;
  played_out_bytes_ = 0;
}

void AudioStreamStatistics::CountPlayout(size_t bytes, const int32_t* mixedChannelIds, size_t count) {
  vesmo::CritScope lock(&recv_lock_);
  ++played_out_frames_;
  played_out_bytes_ += static_cast<int64_t>(bytes);
  for (size_t i = 0; i < count; ++i) {
    auto it = recv_.find(mixedChannelIds[i]);
    // An unknown id is logged and skipped; the playout frame itself is already counted and the
    // other channels still get theirs.
    if (it == recv_.end()) {
      RTC_LOG(LS_VERBOSE) << This("GetRenderData") << ", Can not find channel[" << mixedChannelIds[i] << "]";
      continue;
    }
    ++it->second->report.mixedFrames;
  }
}

int64_t AudioStreamStatistics::PlayedOutFrames() {
  vesmo::CritScope lock(&recv_lock_);
  return played_out_frames_;
}

int64_t AudioStreamStatistics::PlayedOutBytes() {
  vesmo::CritScope lock(&recv_lock_);
  return played_out_bytes_;
}

int32_t AudioStreamStatistics::GetAudioRecvQOSStatistics(int32_t channelId, int32_t fractionLost, int64_t rttMs,
                                                         const int32_t levels[4], AudioQOSStatistics* out) {
  std::memset(out, 0, sizeof(*out));
  vesmo::CritScope lock(&recv_lock_);
  auto it = recv_.find(channelId);
  if (it == recv_.end()) {
    RTC_LOG(LS_INFO) << This("GetAudioRecvQOSStatistics") << ", Can not find channel[" << channelId << "]";
    return -1;
  }
  AudioRecvWindow& w = it->second->report;
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t d = now - w.startMs;
  // No time has passed, so this returns success with the zeroed output and keeps the window; the
  // send-side read returns -1 in the same situation.
  if (d <= 0) return 0;
  AudioQOSStatistics s;
  std::memset(&s, 0, sizeof(s));
  s.firstRate = static_cast<int32_t>(PerSecond(w.rtpPackets, d));
  s.inputBitrate = static_cast<int32_t>(Kbps(w.rtpBytes, d));
  // Rate of playout frames this channel was mixed into, as counted by CountPlayout.
  s.secondRate = static_cast<int32_t>(PerSecond(w.mixedFrames, d));
  w.startMs = now;
  s.quality = AudioRecvQualityGrade(rttMs, fractionLost);
  s.loss = static_cast<float>(fractionLost) / kLossScale;
  if (s.quality == 5) {
    RTC_LOG(LS_INFO) << "GetAudioRecvQOSStatistics - this:" << Address(owner_) << ", loss:" << s.loss;
  }
  s.rtt = static_cast<int32_t>(rttMs);
  CopyLevels(levels, s.levels);
  ClearRecvWindow(&w);
  *out = s;
  return 0;
}

// --------------------------------------------------------------- the lines

std::string AudioStreamStatistics::DumpLine(const char* label, const std::string& name, const void* owner, bool send,
                                            const std::vector<AudioStatisticsSnapshot>& series) {
  if (series.empty()) return std::string();
  std::ostringstream line;
  line << "A-Dump" << label << "Info(" << name << ") - this:" << Address(owner);
  // The title brings the opening bracket and this helper adds the commas and the closing one: ",
  // rtt:[" with 20 and 30 becomes ", rtt:[20,30]".
  auto values = [&](const char* title, auto get) {
    line << title;
    for (size_t i = 0; i < series.size(); ++i) {
      if (i > 0) line << ",";
      get(series[i]);
    }
    line << "]";
  };
  // Two significant digits, not two decimals: 0.0586 prints as 0.059. The setting stays on the
  // stream but does not affect integers.
  auto loss = [&](const AudioStatisticsSnapshot& s) { line << std::setprecision(2) << s.loss; };
  auto rtt = [&](const AudioStatisticsSnapshot& s) { line << s.rtt; };
  auto level = [&](const AudioStatisticsSnapshot& s) { line << s.levels[3]; };
  auto inkbps = [&](const AudioStatisticsSnapshot& s) { line << s.inkbps; };
  if (send) {
    values(", infps:[", [&](const AudioStatisticsSnapshot& s) { line << s.infps; });
    values(", inkbps:[", inkbps);
    values(", outkbps:[", [&](const AudioStatisticsSnapshot& s) { line << s.outkbps; });
    values(", loss:[", loss);
    values(", rtt:[", rtt);
    values(", audioLevel:[", level);
    values(", rtpCnt:[", [&](const AudioStatisticsSnapshot& s) { line << s.rtpCnt; });
    values(", rtcpCnt:[", [&](const AudioStatisticsSnapshot& s) { line << s.rtcpCnt; });
    values(", delay:[", [&](const AudioStatisticsSnapshot& s) { line << s.delay; });
  } else {
    values(", inkbps:[", inkbps);
    values(", outfps(mixed):[", [&](const AudioStatisticsSnapshot& s) { line << s.outfps; });
    values(", outkbps(mixed):[", [&](const AudioStatisticsSnapshot& s) { line << s.outkbps; });
    values(", loss:[", loss);
    values(", rtt:[", rtt);
    values(", audioLevel:[", level);
  }
  return line.str();
}

void AudioStreamStatistics::LogRemainingSeries() {
  {
    // The inner scope releases this lock before the receive lock is taken, so the two are never
    // held together here.
    vesmo::CritScope lock(&send_lock_);
    if (send_) {
      const std::string line = DumpLine("Send", send_->name, owner_, true, send_->series);
      if (!line.empty()) RTC_LOG(LS_INFO) << line;
    }
  }
  vesmo::CritScope lock(&recv_lock_);
  for (auto& [id, record] : recv_) {
    const std::string line = DumpLine("Recv", record->name, owner_, false, record->series);
    if (!line.empty()) RTC_LOG(LS_INFO) << line;
    record->series.clear();
  }
}

// ------------------------------------------------------------ RTCP observer

AudioStreamRtcpObserver::AudioStreamRtcpObserver(FractionLossSink* sink) : sink_(sink) {}

AudioStreamRtcpObserver::~AudioStreamRtcpObserver() = default;

// The interface requires this override; the bitrate estimate is ignored.
void AudioStreamRtcpObserver::OnReceivedEstimatedBitrate(uint32_t /*bitrate_bps*/) {}

void AudioStreamRtcpObserver::OnReceivedRtcpReceiverReport(const vesmo::ReportBlockList& report_blocks,
                                                           int64_t /*rtt_ms*/, int64_t /*now_ms*/) {
  // An empty report says nothing about loss; going on would send the sink a loss of 0.
  if (report_blocks.empty()) return;
  // Computed before the sink check, so baselines advance even without a sink. The observer's lock
  // is already released when the sink is called.
  const uint8_t fraction = WeightedFractionLost(report_blocks);
  if (sink_) sink_->OnIncomingFractionLoss(fraction);
}

// Averages the blocks' loss by packets covered. With 100 new packets at loss 20 and 200 at loss
// 60, sum is 14000 and total 300; adding half of total rounds to nearest, so 14150 / 300 gives 47
// where plain division would give 46.
uint8_t AudioStreamRtcpObserver::WeightedFractionLost(const vesmo::ReportBlockList& report_blocks) {
  vesmo::CritScope lock(&lock_);
  uint64_t sum = 0;
  uint64_t total = 0;
  for (const vesmo::RTCPReportBlock& block : report_blocks) {
    auto it = last_extended_high_seq_.find(block.sourceSSRC);
    // Stays 0 for a source seen for the first time, so its first block sets a baseline but carries
    // no weight.
    uint64_t packets = 0;
    // A sequence that went backwards is a restarted source: no packets, and
    // the new value becomes the baseline.
    if (it != last_extended_high_seq_.end() && block.extendedHighSeqNum > it->second) {
      packets = block.extendedHighSeqNum - it->second;
    }
    sum += packets * block.fractionLost;
    total += packets;
    last_extended_high_seq_[block.sourceSSRC] = block.extendedHighSeqNum;
  }
  // Covers first reports and reports without progress, and avoids dividing by zero.
  if (total == 0) return 0;
  return static_cast<uint8_t>(std::min<uint64_t>((sum + total / 2) / total, 255));
}

}  // namespace ime
