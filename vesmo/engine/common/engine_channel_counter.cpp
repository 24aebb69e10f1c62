#include "vesmo/engine/common/engine_channel_counter.h"

#include <algorithm>
#include <atomic>

namespace ime {
namespace {

// Constant-initialised, so they hold their values before any stream exists.
std::atomic<int32_t> g_live_channels{0};
std::atomic<int32_t> g_report_interval_ms{EngineChannelCounter::kDefaultReportIntervalMs};
std::atomic<int32_t> g_sample_interval_ms{EngineChannelCounter::kDefaultSampleIntervalMs};
// The last id handed out.
std::atomic<int32_t> g_channel_id{1};

}  // namespace

int32_t EngineChannelCounter::Update(bool created) {
  const int32_t count = g_live_channels.fetch_add(created ? 1 : -1) + (created ? 1 : -1);
  int32_t report = kDefaultReportIntervalMs;
  int32_t sample = kDefaultSampleIntervalMs;
  if (count > kMediumMaxChannels) {
    report = kLargeReportIntervalMs;
    sample = kLargeSampleIntervalMs;
  } else if (count > kDefaultMaxChannels) {
    report = kMediumReportIntervalMs;
    sample = kMediumSampleIntervalMs;
  }
  const int32_t previous = g_report_interval_ms.exchange(report);
  g_sample_interval_ms.store(sample);
  return previous;
}

int32_t EngineChannelCounter::LiveChannels() { return g_live_channels.load(); }

int32_t EngineChannelCounter::StatisticsReportIntervalMs() { return g_report_interval_ms.load(); }

int32_t EngineChannelCounter::StatisticsSampleIntervalMs() { return g_sample_interval_ms.load(); }

size_t EngineChannelCounter::StatisticsSeriesLength() {
  const int32_t sample = StatisticsSampleIntervalMs();
  const int32_t report = StatisticsReportIntervalMs();
  return sample > 0 ? static_cast<size_t>(std::max(report / sample, 1)) : 1;
}

int32_t EngineChannelCounter::NextChannelId() { return g_channel_id.fetch_add(1) + 1; }

}  // namespace ime
