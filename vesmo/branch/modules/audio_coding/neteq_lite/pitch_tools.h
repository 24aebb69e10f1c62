#pragma once

// The signal work of the buffer on interleaved 16-bit audio: the pitch
// period, repeating the last period with a fade while packets are missing,
// cross-fades, and removing or inserting one period.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesmo {
namespace neteq_lite {

// Pitch periods searched, in ms.
constexpr double kMinPitchMs = 2.5;
constexpr double kMaxPitchMs = 15.0;

struct PitchEstimate {
  size_t period = 0;         // samples per channel; 0 when the signal is too short
  double correlation = 0.0;  // normalised, of one period against the next
};

// Working buffers of the searches, kept by the caller so that repeated
// searches reuse them instead of allocating.
struct PitchScratch {
  std::vector<float> mono;
  std::vector<float> coarse;
  std::vector<double> correlations;
  std::vector<int16_t> faded;
};

// The period T maximising the correlation of mono[0, T) with mono[T, 2T),
// for T within the pitch range and 2T <= size.
PitchEstimate EstimatePitch(const std::vector<float>& mono, int sample_rate_hz);
PitchEstimate EstimatePitch(const std::vector<float>& mono, int sample_rate_hz, PitchScratch* scratch);

// The channels of interleaved audio summed, as floats.
std::vector<float> MonoOf(const int16_t* interleaved, size_t samples_per_channel, size_t channels);
void MonoOf(const int16_t* interleaved, size_t samples_per_channel, size_t channels, std::vector<float>* mono);

// Mean square of interleaved samples, on the 16-bit scale.
double MeanSquare(const int16_t* samples, size_t count);

// out[i] = from[i] fading out while to[i] fades in, over n samples per
// channel (interleaved).
void CrossFade(const int16_t* from, const int16_t* to, size_t samples_per_channel, size_t channels, int16_t* out);

// Signals quiet enough to cut or stretch anywhere.
constexpr double kQuietMeanSquare = 200.0 * 200.0;
// One period against the next correlates at least this much in voiced speech.
constexpr double kVoicedCorrelation = 0.8;

// Takes one pitch period out of the block (interleaved). False, and the
// block unchanged, when it is too short or neither voiced nor quiet.
// removed: samples per channel taken out.
bool Accelerate(std::vector<int16_t>& block, size_t channels, int sample_rate_hz, size_t* removed,
                PitchScratch* scratch = nullptr);
// Puts one more pitch period into the block, under the same conditions.
bool PreemptiveExpand(std::vector<int16_t>& block, size_t channels, int sample_rate_hz, size_t* added,
                      PitchScratch* scratch = nullptr);

// Conceals missing audio by repeating the last pitch period of what played
// before, holding the level for a moment and then fading it out.
class PitchExpander {
 public:
  static constexpr int kHoldMs = 10;
  static constexpr int kFadeMs = 70;

  // history: the latest audio (interleaved), oldest first.
  void Start(const std::vector<int16_t>& history, size_t channels, int sample_rate_hz);
  // The next samples_per_channel samples of the concealment.
  void Generate(size_t samples_per_channel, int16_t* out);
  bool faded() const { return gain_ <= 0.0; }
  // Whether the history had sound in it.
  bool was_silent() const { return silent_; }

 private:
  std::vector<int16_t> cycle_;  // one period, interleaved
  PitchScratch scratch_;
  size_t channels_ = 1;
  size_t period_ = 0;
  size_t position_ = 0;
  size_t hold_left_ = 0;
  double gain_ = 0.0;
  double fade_step_ = 0.0;
  bool silent_ = true;
};

}  // namespace neteq_lite
}  // namespace vesmo
