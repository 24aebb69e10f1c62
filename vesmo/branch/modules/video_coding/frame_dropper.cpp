#include "vesmo/branch/modules/video_coding/frame_dropper.h"

#include <algorithm>

namespace vesmo {

namespace {
// Weight of the newest frame in the smoothed drop ratio.
constexpr float kDropRatioWeight = 0.1f;
}  // namespace

FrameDropper::FrameDropper() { Reset(); }

void FrameDropper::Reset() {
  accumulator_ = 0.0f;
  target_bitrate_ = kDefaultTargetBitrateKbps;
  accumulator_max_ = target_bitrate_ * kLeakyBucketSizeSeconds;
  key_frame_spread_frames_ = std::max(static_cast<int>(0.5f * kDefaultIncomingFrameRate + 0.5f),
                                      kMinKeyFrameSpreadFrames);
  key_frame_spread_left_ = 0;
  key_frame_chunk_kbits_ = 0.0f;
  drop_ratio_ = 0.0f;
  drop_ = false;
}

void FrameDropper::Enable(bool enable) { enabled_ = enable; }

void FrameDropper::Fill(size_t frame_size_bytes, bool delta_frame) {
  if (!enabled_) return;
  float frame_size_kbits = 8.0f * static_cast<float>(frame_size_bytes) / 1000.0f;
  if (!delta_frame) {
    // Pour a key frame in over the frames after it, so that the drops it
    // causes are spread out instead of freezing the picture right after it.
    // Whatever an earlier key frame still had to pour in is poured now.
    accumulator_ += key_frame_chunk_kbits_ * static_cast<float>(key_frame_spread_left_);
    key_frame_spread_left_ = key_frame_spread_frames_;
    key_frame_chunk_kbits_ = frame_size_kbits / static_cast<float>(key_frame_spread_left_);
    frame_size_kbits = 0.0f;
  }
  accumulator_ += frame_size_kbits;
  CapAccumulator();
}

void FrameDropper::Leak(uint32_t input_frame_rate) {
  if (!enabled_) return;
  if (input_frame_rate < 1) return;
  key_frame_spread_frames_ =
      std::max(static_cast<int>(0.5f * static_cast<float>(input_frame_rate) + 0.5f), kMinKeyFrameSpreadFrames);
  float leak_kbits = target_bitrate_ / static_cast<float>(input_frame_rate);
  if (key_frame_spread_left_ > 0) {
    leak_kbits -= key_frame_chunk_kbits_;
    --key_frame_spread_left_;
  }
  accumulator_ = std::max(accumulator_ - leak_kbits, 0.0f);
  CapAccumulator();
}

bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  drop_ = accumulator_ > accumulator_max_;
  drop_ratio_ = (1.0f - kDropRatioWeight) * drop_ratio_ + kDropRatioWeight * (drop_ ? 1.0f : 0.0f);
  return drop_;
}

void FrameDropper::SetRates(float bitrate_kbps, float /*incoming_frame_rate*/) {
  bitrate_kbps = std::max(bitrate_kbps, 0.0f);
  const float new_max = bitrate_kbps * kLeakyBucketSizeSeconds;
  if (target_bitrate_ > 0.0f && bitrate_kbps < target_bitrate_ && accumulator_ > new_max) {
    // A lower target: keep the bucket's level relative to its size, so a
    // rate drop does not turn into a long run of drops.
    accumulator_ = bitrate_kbps / target_bitrate_ * accumulator_;
  }
  accumulator_max_ = new_max;
  target_bitrate_ = bitrate_kbps;
  CapAccumulator();
}

float FrameDropper::ActualFrameRate(uint32_t input_frame_rate) const {
  if (!enabled_) return static_cast<float>(input_frame_rate);
  return static_cast<float>(input_frame_rate) * (1.0f - drop_ratio_);
}

void FrameDropper::CapAccumulator() {
  const float cap = target_bitrate_ * kAccumulatorCapBufferSizeSeconds;
  if (accumulator_ > cap) accumulator_ = cap;
}

}  // namespace vesmo
