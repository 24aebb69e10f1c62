#include "vesmo/engine/voice_engine/audio_stream_statistics.h"

namespace ime {

int32_t AudioQualityGrade(int64_t rttMs, int32_t fractionLost) {
  struct Limit {
    int64_t maxRttMs;
    int32_t lossBelow;
  };
  static constexpr Limit kLimits[] = {{69, 5}, {99, 12}, {149, 25}, {249, 50}};
  int32_t grade = 1;
  for (const Limit& limit : kLimits) {
    if (rttMs <= limit.maxRttMs && fractionLost < limit.lossBelow) return grade;
    ++grade;
  }
  return grade;
}

int32_t AudioRecvQualityGrade(int64_t rttMs, int32_t fractionLost) {
  if (rttMs < 0) return 0;
  return AudioQualityGrade(rttMs, fractionLost);
}

}  // namespace ime
