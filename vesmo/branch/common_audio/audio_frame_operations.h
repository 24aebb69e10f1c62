#pragma once

// Channel and gain operations on interleaved 16-bit audio.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/include/module_common_types.h"

namespace vesmo {

class AudioFrameOperations {
 public:
  // Duplicates every sample into a left and a right one; dst holds
  // 2 x samples_per_channel samples and must not overlap src.
  static void MonoToStereo(const int16_t* src_audio, size_t samples_per_channel, int16_t* dst_audio);
  // A mono frame becomes stereo in place; -1 (frame unchanged) when it is not
  // mono or two channels would not fit.
  static int MonoToStereo(AudioFrame* frame);

  // Each pair becomes its average; dst holds samples_per_channel samples.
  static void StereoToMono(const int16_t* src_audio, size_t samples_per_channel, int16_t* dst_audio);
  // A stereo frame becomes mono in place; -1 (frame unchanged) when it is not
  // stereo.
  static int StereoToMono(AudioFrame* frame);

  // Left and right samples scaled by their own factor, clamped to 16 bits;
  // -1 when the frame is not stereo.
  static int Scale(float left, float right, AudioFrame* frame);
  // Every sample scaled and clamped to 16 bits; -1 for a null frame.
  static int ScaleWithSat(float scale, AudioFrame* frame);
};

}  // namespace vesmo
