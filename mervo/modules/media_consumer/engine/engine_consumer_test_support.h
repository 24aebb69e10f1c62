// Runs audio through a consumer whose resampler is the engine's own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mervo/modules/media_consumer/audio_consumer_test_support.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"

namespace mervo {
namespace test {

// The interleaved input, in 10 ms frames, through a consumer connected to
// a source; the consumer's 48 kHz stereo output, concatenated.
inline std::vector<int16_t> RunThroughConsumer(const std::vector<int16_t>& input, int32_t rate, int32_t channels) {
  auto source = std::make_shared<TestAudioSource>();
  auto consumer = std::make_shared<MERVOAudioConsumer>(source);
  std::vector<int16_t> output;
  consumer->SetCallback([&output](const AudioFrame* frame) {
    const int16_t* samples = reinterpret_cast<const int16_t*>(frame->data_);
    output.insert(output.end(), samples, samples + frame->length_ / 2);
  });
  consumer->ConnectSource();
  const size_t block = static_cast<size_t>(rate / 100) * static_cast<size_t>(channels);
  std::vector<int16_t> samples(block);
  for (size_t at = 0; at + block <= input.size(); at += block) {
    samples.assign(input.begin() + at, input.begin() + at + block);
    AudioFrame frame;
    frame.format_ = 1;
    frame.data_ = reinterpret_cast<uint8_t*>(samples.data());
    frame.length_ = static_cast<int32_t>(block * sizeof(int16_t));
    frame.sample_rate_ = rate;
    frame.channels_ = channels;
    source->Deliver(frame);
  }
  consumer->SetCallback(nullptr);
  return output;
}

}  // namespace test
}  // namespace mervo
