/*
 * Keeps each decode time twice, in a queue ordered by arrival and in a percentile filter, so that
 * expired samples are found by age and then erased by value.
 */
#include "vesmo/branch/modules/video_coding/codec_timer.h"

namespace vesmo {

VCMCodecTimer::VCMCodecTimer() : filter_(kPercentile) {}

void VCMCodecTimer::AddTiming(int64_t decode_time_ms, int64_t now_ms) {
  history_.push_back({decode_time_ms, now_ms});
  filter_.Insert(decode_time_ms);
  // A sample exactly kTimeLimitMs old stays: taken at 0, it survives 10000 and leaves at 10001.
  while (!history_.empty() && now_ms - history_.front().sample_time_ms > kTimeLimitMs) {
    filter_.Erase(history_.front().decode_time_ms);
    history_.pop_front();
  }
}

int VCMCodecTimer::RequiredDecodeTimeMs() const { return static_cast<int>(filter_.GetPercentileValue()); }

}  // namespace vesmo
