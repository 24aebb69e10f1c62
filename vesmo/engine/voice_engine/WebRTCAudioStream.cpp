#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"

namespace ime {

void MixAudioEntry::AddLevel(int32_t level) {
  if (levelCount == kLevelHistory) {
    levelSum -= levels[levelHead];
    levels[levelHead] = level;
    levelHead = (levelHead + 1) % kLevelHistory;
  } else {
    levels[(levelHead + levelCount) % kLevelHistory] = level;
    ++levelCount;
  }
  levelSum += level;
  levelMean = levelSum / static_cast<int32_t>(levelCount);
}

}  // namespace ime
