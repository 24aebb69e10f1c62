#pragma once

// Comfort noise on the receive side: a SID payload (RFC 3389: the noise
// level in -dBov, 0..127, then reflection coefficients) sets the level, and
// Generate fills a gap with white noise of that RMS. The spectral shape the
// coefficients describe is not reproduced.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesmo {

class ComfortNoiseDecoder {
 public:
  ComfortNoiseDecoder();

  // Back to silence, with the noise sequence restarted.
  void Reset();
  // Takes the level of a SID payload; an empty payload changes nothing.
  // Octets after the level are not read.
  void UpdateSid(std::span<const uint8_t> sid);
  // Fills out with noise at the last SID's level (silence before the first
  // SID). new_period marks the start of a new comfort-noise period; the
  // level is the SID's either way.
  bool Generate(std::span<int16_t> out, bool new_period);

  // The level in -dBov, 127 before the first SID.
  int level_dbov() const { return level_dbov_; }

 private:
  double NextGaussian();

  int level_dbov_;
  double rms_;
  uint64_t state_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

}  // namespace vesmo
