// Frames of any shape an application's custom capture can push, in any
// order, through one audio consumer: rate, channel count, length and mute
// are all taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_source/inert_audio_source.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace {

// The rates a capture source hands over, and some it should not.
constexpr int32_t kRates[] = {8000, 16000, 24000, 32000, 44100, 48000, 96000, 192000, 22050, 11025, 0, -48000};

}  // namespace

// Each record: rate selector (1 byte; past the table, the next 4 bytes are
// the rate itself), channels (1 byte, signed), flags (1 byte: bit 0 mute,
// bit 1 detach the output), length (2 bytes, little-endian), then up to that
// many sample bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mervo::logSetLevel(0);
  auto source = std::make_shared<mervo::testing::InertAudioSource>();
  auto consumer = std::make_shared<mervo::MERVOAudioConsumer>(source);
  uint64_t checksum = 0;
  consumer->SetCallback([&checksum](const mervo::AudioFrame* frame) {
    // Touch every byte the frame claims to hold.
    for (int32_t i = 0; i < frame->length_; ++i) checksum += frame->data_[i];
  });
  std::vector<uint8_t> samples;
  size_t at = 0;
  while (at + 5 <= size) {
    const uint8_t selector = data[at];
    const int8_t channels = static_cast<int8_t>(data[at + 1]);
    const uint8_t flags = data[at + 2];
    const size_t length = data[at + 3] | (static_cast<size_t>(data[at + 4]) << 8);
    at += 5;
    int32_t rate = 0;
    if (selector < sizeof(kRates) / sizeof(kRates[0])) {
      rate = kRates[selector];
    } else if (at + 4 <= size) {
      std::memcpy(&rate, data + at, 4);
      at += 4;
    }
    const size_t take = std::min(length, size - at);
    samples.assign(data + at, data + at + take);
    at += take;
    consumer->SetMute((flags & 1) != 0);
    if ((flags & 2) != 0) consumer->SetCallback(nullptr);
    mervo::AudioFrame frame;
    frame.format_ = 1;
    frame.data_ = samples.data();
    frame.length_ = static_cast<int32_t>(take);
    frame.sample_rate_ = rate;
    frame.channels_ = channels;
    consumer->OnAudioFrame(&frame);
  }
  consumer.reset();
  // The fake engine keeps a line per call; one input's lines are enough.
  ime::fake::Instance().Log().Clear();
  static volatile uint64_t sink;
  sink = checksum;
  return 0;
}
