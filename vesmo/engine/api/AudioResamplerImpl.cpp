/*
 * Hands set-up and conversion unchanged to the push resampler it holds, so the caller sees that
 * resampler's own results, including -1 for a refused set-up or block length.
 */
#include "vesmo/engine/api/AudioResamplerImpl.h"

namespace ime {

AudioResamplerImpl::AudioResamplerImpl() = default;
AudioResamplerImpl::~AudioResamplerImpl() = default;

int32_t AudioResamplerImpl::InitializeIfNeeded(int32_t sourceRateHz, int32_t destinationRateHz, size_t channels) {
  return resampler_.InitializeIfNeeded(sourceRateHz, destinationRateHz, channels);
}

int32_t AudioResamplerImpl::Resample(const int16_t* source, size_t sourceLength, int16_t* destination,
                                     size_t destinationCapacity) {
  return resampler_.Resample(source, sourceLength, destination, destinationCapacity);
}

}  // namespace ime
