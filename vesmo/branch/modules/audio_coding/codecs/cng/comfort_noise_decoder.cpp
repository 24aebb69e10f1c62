#include "vesmo/branch/modules/audio_coding/codecs/cng/comfort_noise_decoder.h"

#include <cmath>

namespace vesmo {

namespace {

// The quietest level; as RMS it rounds to zero samples.
constexpr int kSilenceDbov = 127;
// 0 dBov: a full-scale square wave, as the level meter measures it.
constexpr double kFullScale = 32768.0;
constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ull;

}  // namespace

ComfortNoiseDecoder::ComfortNoiseDecoder() { Reset(); }

void ComfortNoiseDecoder::Reset() {
  level_dbov_ = kSilenceDbov;
  rms_ = 0.0;
  state_ = kSeed;
  has_spare_ = false;
}

void ComfortNoiseDecoder::UpdateSid(std::span<const uint8_t> sid) {
  if (sid.empty()) return;
  // The top bit is reserved (zero); the level is the low seven.
  level_dbov_ = sid[0] & 0x7f;
  rms_ = level_dbov_ >= kSilenceDbov ? 0.0 : kFullScale * std::pow(10.0, -level_dbov_ / 20.0);
}

bool ComfortNoiseDecoder::Generate(std::span<int16_t> out, bool new_period) {
  (void)new_period;
  for (int16_t& sample : out) {
    const double value = std::round(rms_ * NextGaussian());
    sample = static_cast<int16_t>(value > 32767.0 ? 32767.0 : value < -32768.0 ? -32768.0 : value);
  }
  return true;
}

double ComfortNoiseDecoder::NextGaussian() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // xorshift64*, then Box-Muller: two normal values per pair of uniforms.
  auto uniform = [this]() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const uint64_t bits = (state_ * 0x2545f4914f6cdd1dull) >> 11;
    return (static_cast<double>(bits) + 0.5) / 9007199254740992.0;  // (0, 1)
  };
  const double u1 = uniform();
  const double u2 = uniform();
  const double radius = std::sqrt(-2.0 * std::log(u1));
  spare_ = radius * std::sin(2.0 * M_PI * u2);
  has_spare_ = true;
  return radius * std::cos(2.0 * M_PI * u2);
}

}  // namespace vesmo
