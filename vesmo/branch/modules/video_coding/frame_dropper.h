// Leaky bucket in front of the encoder: every encoded frame fills it with its
// size, every incoming frame lets one frame's share of the target rate leak
// out, and frames are dropped while it holds more than half a second of the
// target. A key frame's size is not poured in at once: its bits are spread
// over the frames that follow it, which are then dropped until they have paid
// it back.
#ifndef VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_DROPPER_H_
#define VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_DROPPER_H_

#include <cstddef>
#include <cstdint>

namespace vesmo {

class FrameDropper {
 public:
  FrameDropper();

  // Back to the initial state (enabled flag kept).
  void Reset();
  // A disabled dropper neither fills, leaks nor drops.
  void Enable(bool enable);
  bool enabled() const { return enabled_; }

  // One frame came out of the encoder.
  void Fill(size_t frame_size_bytes, bool delta_frame);
  // One frame came in at input_frame_rate frames/s.
  void Leak(uint32_t input_frame_rate);
  // Whether the frame just leaked for is to be dropped.
  bool DropFrame();

  // Target in kbit/s; the bucket holds at most half a second of it before
  // frames are dropped. The frame rate is taken from each Leak instead.
  void SetRates(float bitrate_kbps, float incoming_frame_rate);

  // The frame rate left after dropping, for frames coming in at
  // input_frame_rate.
  float ActualFrameRate(uint32_t input_frame_rate) const;

  // Bits in the bucket and its dropping level (kbit), for tests and stats.
  float accumulator_kbits() const { return accumulator_; }
  float accumulator_max_kbits() const { return accumulator_max_; }

  static constexpr float kDefaultTargetBitrateKbps = 300.0f;
  static constexpr float kDefaultIncomingFrameRate = 30.0f;
  static constexpr float kLeakyBucketSizeSeconds = 0.5f;
  // The bucket never holds more than this (a huge frame would otherwise stop
  // the video for many seconds).
  static constexpr float kAccumulatorCapBufferSizeSeconds = 3.0f;
  // A key frame is spread over at least this many frames, otherwise over
  // half a second of frames.
  static constexpr int kMinKeyFrameSpreadFrames = 5;

 private:
  void CapAccumulator();

  bool enabled_ = true;
  float accumulator_ = 0.0f;      // kbit
  float accumulator_max_ = 0.0f;  // kbit
  float target_bitrate_ = 0.0f;   // kbit/s
  // Frames over which a key frame's bits are still being poured in, and the
  // share each of them adds.
  int key_frame_spread_frames_ = 0;
  int key_frame_spread_left_ = 0;
  float key_frame_chunk_kbits_ = 0.0f;
  // Dropped / incoming frames of the recent past (smoothed), for
  // ActualFrameRate.
  float drop_ratio_ = 0.0f;
  bool drop_ = false;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_DROPPER_H_
