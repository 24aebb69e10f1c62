#pragma once

// The level of a stretch of audio as RMS in -dBov: 0 for a full-scale square
// wave, 127 for silence (and anything quieter than -127 dBov).

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesmo {

class RmsLevel {
 public:
  static constexpr int kMinLevelDb = 127;

  RmsLevel() = default;

  void Reset();
  // Adds the samples to the measure.
  void Analyze(std::span<const int16_t> data);
  // Adds length samples of silence (a muted frame).
  void AnalyzeMuted(size_t length);
  // The level of everything analysed since the last call (or Reset), 0..127;
  // starts a new measure.
  int Average();

 private:
  double sum_square_ = 0.0;
  size_t sample_count_ = 0;
};

}  // namespace vesmo
