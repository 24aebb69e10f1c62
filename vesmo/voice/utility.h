#pragma once

// Format conversion of captured audio into a frame of a given rate and
// channel count: down-mix, resample, up-mix.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/branch/modules/include/module_common_types.h"

namespace vesmo {

// Converts samples_per_channel x num_channels interleaved samples at
// sample_rate_hz into dst_frame, whose sample_rate_hz_ and num_channels_ the
// caller has set. On failure the error is logged and dst_frame is left with 0
// samples per channel.
void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst_frame);

// The same on src_frame's samples and format; the RTP timestamp, elapsed
// time and NTP time follow the source.
void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler, AudioFrame* dst_frame);

}  // namespace vesmo
