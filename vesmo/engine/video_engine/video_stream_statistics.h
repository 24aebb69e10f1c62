#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace vesmo {
class Clock;
}

namespace ime {

// One block of video statistics; the same layout serves the send side and
// the receive side. Counts are summed in place and turned into rates and
// means only when the block is sampled or read.
struct VideoStatisticsBlock {
  uint32_t infps = 0;
  uint32_t inkbps = 0;
  uint64_t totalInFrames = 0;
  uint32_t inBytes = 0;
  uint32_t inFrames = 0;
  uint32_t outfps = 0;
  uint32_t outkbps = 0;
  uint32_t targetkbps = 0;
  uint32_t outBytes = 0;
  uint32_t outFrameCnt = 0;
  uint32_t rtt = 0;
  float loss = 0.0f;
  uint32_t qualityLevel = 0;
  uint32_t delay = 0;
  uint32_t rtpCnt = 0;
  uint32_t rtcpCnt = 0;
  uint32_t reportCnt = 0;
  uint32_t frameIntervalSum = 0;
  uint32_t freezeTimeSum = 0;
  uint32_t videoFreezeRate = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  // Clears every word but totalInFrames.
  void Clear();
};

// The fields the SDK sees; videoFreezeRate only for a receive channel.
void CopyToQOSStatistics(const VideoStatisticsBlock& block, bool receive, VideoQOSStatistics* out);

// Level 1 (best) to 5 from the RTT (ms) and the fraction lost (0-255);
// 0 when either is negative.
uint32_t VideoQualityLevel(int64_t rttMs, int32_t fractionLost);

struct VideoSendStatisticsRecord {
  int64_t creationTimeMs = 0;
  VideoStatisticsBlock interval;
  VideoStatisticsBlock report;
  int64_t lastReadTimeMs = 0;
  std::vector<VideoStatisticsBlock> series;
  // 0 until the first captured frame.
  int64_t lastSampleTimeMs = 0;
  std::string name;
};

struct VideoRecvStatisticsRecord {
  VideoStatisticsBlock interval;
  VideoStatisticsBlock report;
  // 0 until the first read.
  int64_t lastReadTimeMs = 0;
  std::vector<VideoStatisticsBlock> series;
  std::string name;
  // 0 while still learning.
  int64_t meanFrameIntervalMs = 0;
  int64_t learningSumMs = 0;
  int64_t learningCount = 0;
  bool hasPreviousFrame = false;
  int64_t previousRenderTimeMs = 0;
};

// What the statistics read from a live receive channel. The stream answers
// under its channel map lock as a reader.
class RecvChannelQualitySource {
 public:
  virtual ~RecvChannelQualitySource() = default;
  // False when no channel has this id. fractionLost is 0-255, or -1 when the
  // channel has no loss figure.
  virtual bool GetRecvChannelQuality(int32_t channelId, int32_t* fractionLost, int64_t* rttMs) = 0;
};

// The statistics of one video stream: the send record while a send channel
// exists, a receive record per receive channel, and the periodic "V-Dump"
// lines. Each method is one counting point of the stream. The send and the
// receive side have a lock each; the sample and report cadence follows the
// process-wide channel counter.
class VideoStreamStatistics {
 public:
  // Mean fraction lost (0-255) and mean RTT (ms) of each send sample that
  // had network reports.
  using StreamQualityCallback = std::function<void(uint8_t fractionLost, int64_t rttMs)>;

  // The owner's address names the stream in the log lines.
  VideoStreamStatistics(vesmo::Clock* clock, const void* owner, RecvChannelQualitySource* channels);
  ~VideoStreamStatistics();
  VideoStreamStatistics(const VideoStreamStatistics&) = delete;
  VideoStreamStatistics& operator=(const VideoStreamStatistics&) = delete;

  void SetStreamQualityCallback(StreamQualityCallback callback);

  // Send side.
  void CreateSendRecord(const std::string& channelName);
  void DeleteSendRecord();
  // A captured frame that got past the mute check; takes a send sample when
  // one is due.
  void CountCapturedFrame();
  void CountCapturedBytes(size_t bytes);
  void CountEncodedFrame(uint32_t width, uint32_t height);
  void CountNetworkReport(uint32_t targetBitrateBps, uint8_t fractionLost, int64_t rttMs);
  // captureTimeMs <= 0 when unknown.
  void CountSentRtp(size_t length, int64_t captureTimeMs);
  void CountSentRtcp();
  int32_t GetVideoQOSStatistics(VideoStatisticsBlock* out);

  // Receive side.
  void CreateRecvRecord(int32_t channelId, const std::string& channelName);
  void DeleteRecvRecord(int32_t channelId);
  // -1 when the channel has no record: the packet is refused.
  int32_t CountIncomingRtp(int32_t channelId, size_t length);
  int32_t OnRenderFrame(int32_t channelId, uint32_t width, uint32_t height, int64_t renderTimeMs, int64_t ntpTimeMs);
  int32_t GetVideoRecvQOSStatistics(int32_t channelId, VideoStatisticsBlock* out);

  // The stream's destruction: logs what remains in every series.
  void LogRemainingSeries();

  static constexpr int64_t kFrameIntervalLearningMs = 2000;
  static constexpr int64_t kFreezeFactor = 4;

 private:
  std::string This(const char* operation) const;
  void TakeSendSampleLocked(int64_t now);
  void SampleRecvChannelsLocked(int64_t now);
  void LogSeries(const char* kind, const std::string& name, const std::vector<VideoStatisticsBlock>& series) const;
  static size_t SeriesLength();

  vesmo::Clock* const clock_;
  const void* const owner_;
  RecvChannelQualitySource* const channels_;

  vesmo::CriticalSection send_lock_;
  std::unique_ptr<VideoSendStatisticsRecord> send_;
  StreamQualityCallback quality_callback_;

  vesmo::CriticalSection recv_lock_;
  std::map<int32_t, std::unique_ptr<VideoRecvStatisticsRecord>> recv_;
  int64_t last_recv_sample_ms_ = 0;
};

}  // namespace ime
