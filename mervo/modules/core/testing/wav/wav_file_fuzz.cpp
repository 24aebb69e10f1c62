#include "mervo/modules/core/testing/wav/wav_file.h"

#include <cstddef>
#include <cstdint>

// Any bytes as a WAV file: the reader either refuses them with a reason or
// returns audio of a shape it promises, never reading past the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mervo::testing::WavReader;
  const mervo::testing::WavReadResult result = WavReader::parse(data, size);
  if (!result.ok()) {
    if (result.error.empty()) __builtin_trap();
    return 0;
  }
  const mervo::testing::WavAudio& audio = *result.audio;
  if (!result.error.empty()) __builtin_trap();
  if (audio.channels < 1 || audio.channels > WavReader::kMaxChannels) __builtin_trap();
  if (audio.sampleRate < WavReader::kMinSampleRate || audio.sampleRate > WavReader::kMaxSampleRate ||
      audio.sampleRate % 100 != 0)
    __builtin_trap();
  if (audio.samples.empty() || audio.samples.size() % static_cast<size_t>(audio.channels) != 0) __builtin_trap();
  // Two bytes per sample, all of them inside the input.
  if (audio.samples.size() * 2 > size) __builtin_trap();
  return 0;
}
