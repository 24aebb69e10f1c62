#pragma once

// Sample-rate conversion of 10 ms blocks of interleaved audio (mono or
// stereo) over speexdsp. One block in gives exactly one block out at the
// destination rate; the filter state carries across blocks.

#include <cstddef>
#include <cstdint>

namespace vesmo {

template <typename T>
class PushResampler {
 public:
  // speexdsp quality levels (0 fastest .. 10 best).
  static constexpr int kDefaultQuality = 5;
  // The send channel's local audio cache trades quality for speed.
  static constexpr int kLocalCacheQuality = 3;

  PushResampler();
  explicit PushResampler(int quality);
  ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // Sets up the conversion; -1 (and the previous set-up kept) unless both
  // rates are positive multiples of 100 Hz and there are 1 or 2 channels.
  // Nothing is rebuilt while the values stay the same.
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels);

  // Converts one 10 ms block: src_length must be src rate / 100 x channels
  // and dst_capacity at least dst rate / 100 x channels. The number of
  // samples written (exactly that block), or -1. src and dst must not
  // overlap unless the rates are equal.
  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity);

  int src_sample_rate_hz() const { return src_sample_rate_hz_; }
  int dst_sample_rate_hz() const { return dst_sample_rate_hz_; }
  size_t num_channels() const { return num_channels_; }
  int quality() const { return quality_; }

 private:
  struct State;

  const int quality_;
  int src_sample_rate_hz_ = 0;
  int dst_sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  State* state_ = nullptr;
};

extern template class PushResampler<int16_t>;

}  // namespace vesmo
