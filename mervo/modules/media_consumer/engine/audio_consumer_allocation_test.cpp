// Once the rate is stable the consumer allocates nothing per frame, with
// the engine's own resampler behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "mervo/modules/media_consumer/audio_consumer_test_support.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "vesmo/testing/counting_new.h"

namespace mervo {
namespace {

TEST(AudioConsumerAllocationTest, TheSteadyStateAllocatesNothing) {
  struct Row {
    const char* name;
    int32_t rate, channels, samplesPerChannel;
  };
  // The first three rows are 10 ms of sound per call; 480 samples per channel at 96 kHz are only 5
  // ms.
  for (const Row& row : {
           Row{"44.1 kHz stereo, resampled", 44100, 2, 441},
           Row{"16 kHz mono, resampled and upmixed", 16000, 1, 160},
           Row{"48 kHz stereo, passed through", 48000, 2, 480},
           Row{"96 kHz stereo in 5 ms frames", 96000, 2, 480},
       }) {
    SCOPED_TRACE(row.name);
    auto source = std::make_shared<test::TestAudioSource>();
    auto consumer = std::make_shared<MERVOAudioConsumer>(source);
    int64_t sum = 0;
    int64_t frames = 0;
    consumer->SetCallback([&](const AudioFrame* frame) {
      sum += reinterpret_cast<const int16_t*>(frame->data_)[100];
      ++frames;
    });
    std::vector<int16_t> samples(static_cast<size_t>(row.samplesPerChannel) * row.channels);
    // A repeating ramp from -10000 to 9999, so the frames are not silence.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 131) % 20000 - 10000);
    AudioFrame frame;
    frame.format_ = 1;
    frame.data_ = reinterpret_cast<uint8_t*>(samples.data());
    frame.length_ = static_cast<int32_t>(samples.size() * sizeof(int16_t));
    frame.sample_rate_ = row.rate;
    frame.channels_ = row.channels;
    for (int i = 0; i < 10; ++i) consumer->OnAudioFrame(&frame);  // the first frame sets the rate up
    const int64_t warm = frames;
    int64_t allocations = 0;
    {
      // Counts only inside this scope: the set-up, the warm-up frames and the test macros may
      // allocate, and the value is taken before the scope closes.
      vesmo::test::AllocationCount count;
      for (int i = 0; i < 1000; ++i) consumer->OnAudioFrame(&frame);
      allocations = count.value();
    }
    EXPECT_EQ(allocations, 0);
    // A consumer that had stopped delivering would allocate nothing either, so zero counts only if
    // frames came out. The bound of 400 lets a row pass that needs two inputs for one output, 500
    // frames from 1000 calls.
    EXPECT_GT(frames, warm + 400) << "frames came out while counting";
    (void)sum;
  }
}

}  // namespace
}  // namespace mervo
