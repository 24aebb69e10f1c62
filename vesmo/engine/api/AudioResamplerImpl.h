// ime::IAudioResampler over the branch's push resampler for 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {

class AudioResamplerImpl : public IAudioResampler {
 public:
  AudioResamplerImpl();
  ~AudioResamplerImpl() override;
  AudioResamplerImpl(const AudioResamplerImpl&) = delete;
  AudioResamplerImpl& operator=(const AudioResamplerImpl&) = delete;

  // Has to succeed before Resample, which takes no rates or channel count itself. The lengths
  // there count samples over all channels: 10 ms of 44100 Hz stereo is 882.
  int32_t InitializeIfNeeded(int32_t sourceRateHz, int32_t destinationRateHz, size_t channels) override;
  int32_t Resample(const int16_t* source, size_t sourceLength, int16_t* destination,
                   size_t destinationCapacity) override;

 private:
  // Held by value, so each object converts one stream independently.
  vesmo::PushResampler<int16_t> resampler_;
};

}  // namespace ime
