/*
 * Converts 16-bit interleaved audio between mono and stereo and scales its volume, working on raw
 * buffers or in place on an AudioFrame. The frame versions return -1 for a null frame or an
 * unsuitable channel count, and 0 otherwise. For a muted frame they leave the samples alone and
 * change at most the channel count.
 */
#include "vesmo/branch/common_audio/audio_frame_operations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesmo {

namespace {

int16_t ScaleSample(float scale, int16_t sample) {
  // Clamped before the conversion: a float outside 16 bits has no defined
  // integer value.
  const float scaled = scale * static_cast<float>(sample);
  // Written as a negation so that NaN, which fails every comparison, also enters this branch and
  // becomes silence.
  if (!(scaled > std::numeric_limits<int16_t>::min())) {
    return std::isnan(scaled) ? 0 : std::numeric_limits<int16_t>::min();
  }
  if (scaled >= std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  // The cast drops the fraction: 0.5 times -3 is -1.5 and becomes -1.
  return static_cast<int16_t>(scaled);
}

}  // namespace

// The destination needs room for twice samples_per_channel and must not overlap the source, since
// writing forwards would overwrite samples not yet read.
void AudioFrameOperations::MonoToStereo(const int16_t* src_audio, size_t samples_per_channel, int16_t* dst_audio) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    dst_audio[2 * i] = src_audio[i];
    dst_audio[2 * i + 1] = src_audio[i];
  }
}

int AudioFrameOperations::MonoToStereo(AudioFrame* frame) {
  if (frame == nullptr || frame->num_channels_ != 1) return -1;
  // Doubling must fit the frame's fixed buffer; this is checked before anything is changed.
  if (2 * frame->samples_per_channel_ > AudioFrame::kMaxDataSizeSamples) return -1;
  if (!frame->muted()) {
    // Backwards, so every mono sample is read before its place is written.
    int16_t* data = frame->mutable_data();
    for (size_t i = frame->samples_per_channel_; i-- > 0;) {
      data[2 * i + 1] = data[i];
      data[2 * i] = data[i];
    }
  }
  frame->num_channels_ = 2;
  return 0;
}

void AudioFrameOperations::StereoToMono(const int16_t* src_audio, size_t samples_per_channel, int16_t* dst_audio) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    // Added in 32 bits, because 30000 + 30000 would overflow 16; the average is 30000 again.
    dst_audio[i] = static_cast<int16_t>((static_cast<int32_t>(src_audio[2 * i]) + src_audio[2 * i + 1]) >> 1);
  }
}

int AudioFrameOperations::StereoToMono(AudioFrame* frame) {
  if (frame == nullptr || frame->num_channels_ != 2) return -1;
  if (!frame->muted()) {
    int16_t* data = frame->mutable_data();
    // Working in place is fine here: sample i is written after 2i and 2i+1 are read, and later
    // reads lie further on.
    StereoToMono(data, frame->samples_per_channel_, data);
  }
  frame->num_channels_ = 1;
  return 0;
}

int AudioFrameOperations::Scale(float left, float right, AudioFrame* frame) {
  if (frame == nullptr || frame->num_channels_ != 2) return -1;
  if (frame->muted()) return 0;
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_; ++i) {
    data[2 * i] = ScaleSample(left, data[2 * i]);
    data[2 * i + 1] = ScaleSample(right, data[2 * i + 1]);
  }
  return 0;
}

int AudioFrameOperations::ScaleWithSat(float scale, AudioFrame* frame) {
  if (frame == nullptr) return -1;
  if (frame->muted()) return 0;
  int16_t* data = frame->mutable_data();
  // Capped at the buffer's capacity, whatever the frame's two counts multiply to.
  const size_t length = std::min(frame->samples_per_channel_ * frame->num_channels_, AudioFrame::kMaxDataSizeSamples);
  for (size_t i = 0; i < length; ++i) data[i] = ScaleSample(scale, data[i]);
  return 0;
}

}  // namespace vesmo
