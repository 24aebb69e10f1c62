#pragma once

#include <cstddef>
#include <cstdint>

namespace ime {

// Process-wide counters shared by every engine stream, audio and video: the
// number of live channels, which scales the statistics cadence, and the
// channel id sequence. All lock-free; a reader may briefly see one interval
// of the old setting and one of the new.
class EngineChannelCounter {
 public:
  static constexpr int32_t kDefaultReportIntervalMs = 15000;
  static constexpr int32_t kDefaultSampleIntervalMs = 5000;
  static constexpr int32_t kMediumReportIntervalMs = 30000;
  static constexpr int32_t kMediumSampleIntervalMs = 6000;
  static constexpr int32_t kLargeReportIntervalMs = 50000;
  static constexpr int32_t kLargeSampleIntervalMs = 10000;
  // Live channels up to which the default and the medium cadence apply.
  static constexpr int32_t kDefaultMaxChannels = 20;
  static constexpr int32_t kMediumMaxChannels = 40;

  // One channel created (true) or deleted (false); returns the previous
  // report interval.
  static int32_t Update(bool created);

  static int32_t LiveChannels();
  static int32_t StatisticsReportIntervalMs();
  static int32_t StatisticsSampleIntervalMs();
  // Samples in one report: the report interval over the sample interval, at
  // least 1.
  static size_t StatisticsSeriesLength();

  // The next channel id of the process: 2 for the first channel, never
  // shared by two channels of any kind.
  static int32_t NextChannelId();
};

}  // namespace ime
