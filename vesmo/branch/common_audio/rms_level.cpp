/*
 * Sums squares and sample counts over successive calls until Average turns them into one rounded
 * level and clears both. Muted stretches raise only the count, which lowers the mean.
 */
#include "vesmo/branch/common_audio/rms_level.h"

#include <cmath>

namespace vesmo {

namespace {

// A full-scale square wave: 0 dBov.
constexpr double kMaxSquaredLevel = 32768.0 * 32768.0;

}  // namespace

void RmsLevel::Reset() {
  sum_square_ = 0.0;
  sample_count_ = 0;
}

void RmsLevel::Analyze(std::span<const int16_t> data) {
  for (int16_t sample : data) sum_square_ += static_cast<double>(sample) * sample;
  sample_count_ += data.size();
}

void RmsLevel::AnalyzeMuted(size_t length) { sample_count_ += length; }

int RmsLevel::Average() {
  int level = kMinLevelDb;
  // Silence has no logarithm, so it keeps kMinLevelDb.
  if (sample_count_ > 0 && sum_square_ > 0.0) {
    const double mean_square = sum_square_ / static_cast<double>(sample_count_);
    const double db = -10.0 * std::log10(mean_square / kMaxSquaredLevel);
    // Adding 0.5 rounds to nearest: 90.31 becomes 90.
    level = static_cast<int>(db + 0.5);
    if (level < 0) level = 0;
    if (level > kMinLevelDb) level = kMinLevelDb;
  }
  Reset();
  return level;
}

}  // namespace vesmo
