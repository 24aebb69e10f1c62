// Statistics of one audio stream: the send record while a send channel
// exists, one receive record per receive channel, the periodic "A-Dump" lines
// and the two report reads the SDK makes. Also the RTCP observer that turns
// receiver reports into the fraction lost the send side adapts to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
class Clock;
}

namespace ime {

// The values of one sample period. Send and receive snapshots share the
// layout; each side fills its own columns.
struct AudioStatisticsSnapshot {
  uint32_t infps = 0;
  uint32_t inkbps = 0;
  uint32_t outfps = 0;
  uint32_t outkbps = 0;
  uint32_t rtt = 0;
  float loss = 0.0f;
  uint32_t delay = 0;
  uint32_t rtpCnt = 0;
  uint32_t rtcpCnt = 0;
  int32_t levels[4] = {0, 0, 0, 0};
};

// Counts of one window of the send side.
struct AudioSendWindow {
  int64_t startMs = 0;  // report window only
  uint32_t captureFrames = 0;
  uint32_t captureBytes = 0;
  uint32_t rtpBytes = 0;
  uint32_t rtpPackets = 0;
  uint32_t rtcpPackets = 0;
  uint32_t delaySumMs = 0;
  uint32_t delayMaxMs = 0;
  uint32_t delayMinMs = 0;  // 0: none yet
  uint32_t fractionLostSum = 0;
  uint32_t fractionLostCount = 0;
};

struct AudioSendStatisticsRecord {
  int64_t startMs = 0;
  std::string name;
  AudioSendWindow sample;
  AudioSendWindow report;
  std::vector<AudioStatisticsSnapshot> series;
};

struct AudioRecvWindow {
  int64_t startMs = 0;  // report window only
  uint32_t rtpBytes = 0;
  uint32_t rtpPackets = 0;
  uint32_t mixedFrames = 0;  // report window only
};

struct AudioRecvStatisticsRecord {
  int64_t startMs = 0;
  std::string name;
  AudioRecvWindow sample;
  AudioRecvWindow report;
  std::vector<AudioStatisticsSnapshot> series;
};

// Grade 1 (best) to 5 from the RTT (ms) and the mean fraction lost (0-255).
int32_t AudioQualityGrade(int64_t rttMs, int32_t fractionLost);
// As above, but 0 while the RTT is not known (negative).
int32_t AudioRecvQualityGrade(int64_t rttMs, int32_t fractionLost);

// What the statistics read from the stream that owns them. Each call takes
// the stream lock it needs; the statistics never hold their own lock while
// calling the send-side ones.
class AudioStatisticsSource {
 public:
  virtual int64_t StreamRttMs() const = 0;
  // The send channel's four level figures; false, levels untouched, without
  // send channel. Takes the send lock.
  virtual bool GetSendLevels(int32_t levels[4]) = 0;
  // A receive channel's fraction lost (0-255), RTT and four output level
  // figures; false when the channel is gone. Takes the receive channel lock
  // shared.
  virtual bool GetRecvChannelFigures(int32_t channelId, int32_t* fractionLost, int64_t* rttMs, int32_t levels[4]) = 0;
  // Every send sample: mean fraction lost (0-255) and the stream's RTT.
  virtual void ReportStreamQuality(uint8_t fractionLost, int64_t rttMs) = 0;

 protected:
  virtual ~AudioStatisticsSource() = default;
};

class AudioStreamStatistics {
 public:
  // The owner's address names the stream in the log lines.
  AudioStreamStatistics(vesmo::Clock* clock, const void* owner, AudioStatisticsSource* source);
  ~AudioStreamStatistics();
  AudioStreamStatistics(const AudioStreamStatistics&) = delete;
  AudioStreamStatistics& operator=(const AudioStreamStatistics&) = delete;

  // Send side.
  // Creates the record, or clears the existing one with its series.
  void CreateSendRecord(const std::string& channelName);
  // Logs the lifetime line and frees the record.
  void DeleteSendRecord();
  bool HasSendRecord();
  // A captured frame; takes a send sample when one is due.
  void CountCapturedFrame(int32_t samplesPerChannel, int32_t channels);
  // captureTimeMs <= 0 when unknown.
  void CountSentRtp(size_t length, int64_t captureTimeMs);
  void CountSentRtcp();
  void CountFractionLoss(uint8_t fractionLost);
  // levels: the send channel's figures, read by the caller. -1 without
  // record or when no time has passed since the last read.
  int32_t GetAudioSendQOSStatistics(const int32_t levels[4], AudioQOSStatistics* out);

  // Receive side.
  void CreateRecvRecord(int32_t channelId, const std::string& channelName);
  // False when the channel had no record.
  bool DeleteRecvRecord(int32_t channelId);
  // -1 when the channel has no record: the packet is refused.
  int32_t CountIncomingRtp(int32_t channelId, size_t length);
  // One playout frame of `bytes` with a frame of each listed channel mixed in.
  void CountPlayout(size_t bytes, const int32_t* mixedChannelIds, size_t count);
  // fractionLost, rttMs and levels: the channel's figures, read by the caller.
  int32_t GetAudioRecvQOSStatistics(int32_t channelId, int32_t fractionLost, int64_t rttMs, const int32_t levels[4],
                                    AudioQOSStatistics* out);

  // The stream's playout since the last receive sample.
  int64_t PlayedOutFrames();
  int64_t PlayedOutBytes();

  // The stream's destruction: logs what remains in every series and clears
  // the receive ones.
  void LogRemainingSeries();

  // Snapshots a series holds before it is logged.
  static size_t SeriesLength();
  // Room for the longest series (5 samples), so sampling allocates nothing.
  static constexpr size_t kSeriesReserve = 8;
  // The "A-Dump" line of one series; empty for an empty series.
  static std::string DumpLine(const char* label, const std::string& name, const void* owner, bool send,
                              const std::vector<AudioStatisticsSnapshot>& series);

 private:
  std::string This(const char* operation) const;
  void TakeSendSampleLocked(int64_t now, const int32_t* levels);
  void SampleRecvChannelsLocked(int64_t now);

  vesmo::Clock* const clock_;
  const void* const owner_;
  AudioStatisticsSource* const source_;

  vesmo::CriticalSection send_lock_;
  std::unique_ptr<AudioSendStatisticsRecord> send_;
  int64_t last_send_sample_ms_ = 0;

  vesmo::CriticalSection recv_lock_;
  std::map<int32_t, std::unique_ptr<AudioRecvStatisticsRecord>> recv_;
  int64_t last_recv_sample_ms_ = 0;
  int64_t played_out_frames_ = 0;
  int64_t played_out_bytes_ = 0;
};

// Where the observer's weighted fraction lost goes.
class FractionLossSink {
 public:
  virtual void OnIncomingFractionLoss(uint8_t fractionLost) = 0;

 protected:
  virtual ~FractionLossSink() = default;
};

// The bandwidth observer of a stream's module: every receiver report becomes
// one fraction lost, weighted by the packets each block covers since the
// previous report of the same source.
class AudioStreamRtcpObserver : public vesmo::RtcpBandwidthObserver {
 public:
  explicit AudioStreamRtcpObserver(FractionLossSink* sink);
  ~AudioStreamRtcpObserver() override;

  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override;
  void OnReceivedRtcpReceiverReport(const vesmo::ReportBlockList& report_blocks, int64_t rtt_ms,
                                    int64_t now_ms) override;

  // The weighted fraction lost of a report, updating the baselines.
  uint8_t WeightedFractionLost(const vesmo::ReportBlockList& report_blocks);

 private:
  FractionLossSink* const sink_;
  vesmo::CriticalSection lock_;
  std::map<uint32_t, uint32_t> last_extended_high_seq_;
};

}  // namespace ime
